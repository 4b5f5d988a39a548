// `orvel` with streamed and live sound, run as users run it: a long file's picture and excerpt by
// seeking, standard input and a URL rendered to their end, capture from a PulseAudio daemon the
// test starts (finished by --duration or Ctrl-C, or cut short by a source that vanishes), live
// output to a local ffmpeg receiver, and the errors: no sound server, an unknown source, no
// display for the window.
#include <gtest/gtest.h>
#include <sched.h>

#include <algorithm>
#include <filesystem>
#include <sstream>

#include "host/output/sink.h"
#include "tests/host/live_support.h"

namespace orvel {
namespace {

namespace fs = std::filesystem;
using test::RunResult;

const std::string kOrvel = ORVEL_PROGRAM;
const std::string kModule = ORVEL_BUILT_MODULE;

// orvel with a small picture, and for a video the fastest encoder.
std::vector<std::string> OrvelArgs(std::vector<std::string> args) {
    const auto out = std::find(args.begin(), args.end(), "-o");
    const bool picture = out != args.end() && out + 1 != args.end() && out[1].ends_with(".png");
    args.insert(args.begin(), kOrvel);
    args.insert(args.end(), {"--module", kModule, "--size", "160x90"});
    if (!picture) args.insert(args.end(), {"--preset", "ultrafast"});
    return args;
}

// Runs with standard input read from `input`.
RunResult RunFrom(const std::string& input, const std::vector<std::string>& args) {
    std::vector<std::string> shell = {"sh", "-c", "exec \"$@\" < \"$0\"", input};
    shell.insert(shell.end(), args.begin(), args.end());
    return test::Run(shell);
}

// ffprobe's stream codecs ("h264,aac") and the container's duration in seconds.
struct Probe {
    std::string codecs;
    double seconds = 0;
    explicit Probe(const std::string& path) {
        const RunResult streams = test::Run({"ffprobe", "-v", "error", "-show_entries",
                                             "stream=codec_name", "-of", "csv=p=0", path});
        // Each stream once (MPEG-TS lists them again under its program), in order.
        std::istringstream lines(streams.out);
        std::vector<std::string> seen;
        for (std::string line; std::getline(lines, line);)
            if (!line.empty() && std::find(seen.begin(), seen.end(), line) == seen.end())
                seen.push_back(line);
        for (const std::string& c : seen) codecs += (codecs.empty() ? "" : ",") + c;
        const RunResult format = test::Run(
            {"ffprobe", "-v", "error", "-show_entries", "format=duration", "-of", "csv=p=0", path});
        seconds = std::atof(format.out.c_str());
    }
};

// The line count of a message (one line, ending in a newline).
int Lines(const std::string& text) {
    return static_cast<int>(std::count(text.begin(), text.end(), '\n'));
}

class StreamCliTest : public ::testing::Test {
  protected:
    test::TempDir dir;
    // A tone of `seconds` as Opus: a container the demuxer seeks in by bisection.
    std::string Opus(const std::string& name, double seconds) {
        const std::string path = dir / name;
        EXPECT_TRUE(test::MakeAudio(
            path,
            "aevalsrc=0.4*sin(2*PI*220*t)|0.4*sin(2*PI*330*t):s=48000:d=" + std::to_string(seconds),
            {"-c:a", "libopus"}));
        return path;
    }
};

TEST_F(StreamCliTest, PictureAndExcerptLateInALongFileSeek) {
    const std::string audio = Opus("long.opus", 240);
    const std::string png = dir / "late.png", mp4 = dir / "late.mp4";
    RunResult r = test::Run(OrvelArgs({"render", audio, "--at", "3:30", "-o", png}));
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_NE(r.err.find("the frame at 210.00 s"), std::string::npos) << r.err;
    EXPECT_TRUE(fs::exists(png));
    r = test::Run(OrvelArgs({"render", audio, "--start", "3:50", "--duration", "2", "-o", mp4}));
    ASSERT_EQ(r.exitCode, 0) << r.err;
    const Probe probe(mp4);
    EXPECT_EQ(probe.codecs, "h264,aac");
    EXPECT_NEAR(probe.seconds, 2.0, 0.05);
    // Past the end, as the container tells.
    r = test::Run(OrvelArgs({"render", audio, "--start", "5:00", "-o", mp4}));
    EXPECT_EQ(r.exitCode, 2);
    EXPECT_EQ(r.err.rfind("orvel: --start '5:00': " + audio + " is only 240.0", 0), 0) << r.err;
    EXPECT_EQ(Lines(r.err), 1);
}

TEST_F(StreamCliTest, StandardInputAndAUrlRenderToTheirEnd) {
    const std::string audio = Opus("tone.opus", 3);
    const std::string fromStdin = dir / "stdin.mp4", fromUrl = dir / "url.mp4";
    RunResult r = RunFrom(audio, OrvelArgs({"render", "-", "-o", fromStdin}));
    ASSERT_EQ(r.exitCode, 0) << r.err;
    test::HttpServer server(test::ReadFile(audio), false);  // chunked: no length known
    r = test::Run(OrvelArgs({"render", server.url("tone.opus"), "-o", fromUrl}));
    ASSERT_EQ(r.exitCode, 0) << r.err;
    for (const std::string& out : {fromStdin, fromUrl}) {
        const Probe probe(out);
        EXPECT_EQ(probe.codecs, "h264,aac") << out;
        EXPECT_NEAR(probe.seconds, 3.0, 0.05) << out;
    }
}

// A stream that stalls or breaks off part way: one line naming the cause, a non-zero exit, and
// the video finished with the sound that came before.
TEST_F(StreamCliTest, AStreamThatStallsOrBreaksOffKeepsWhatCameBefore) {
    const std::string audio = Opus("tone.opus", 6);
    const std::string bytes = test::ReadFile(audio);
    struct Case {
        bool hangUp;
        std::string cause;
    };
    for (const Case& c : {Case{false, "the stream stalled: no data for 10 s (--timeout)"},
                          Case{true, "the stream broke off: Input/output error"}}) {
        test::HttpServer server(bytes, true, bytes.size() / 2, c.hangUp);
        const std::string url = server.url("tone.opus"), out = dir / "cut.mp4";
        const RunResult r = test::Run(OrvelArgs({"render", url, "-o", out}));
        EXPECT_EQ(r.exitCode, 75) << "worth another try:\n" << r.err;
        const auto last = r.err.rfind("orvel: ");
        ASSERT_NE(last, std::string::npos) << r.err;
        EXPECT_EQ(r.err.substr(last),
                  "orvel: " + url + ": " + c.cause + " (" + out + " holds what came before)\n");
        const Probe probe(out);
        EXPECT_EQ(probe.codecs, "h264,aac");
        EXPECT_GT(probe.seconds, 1.5);
        EXPECT_LT(probe.seconds, 4.5);
    }
}

TEST_F(StreamCliTest, LiveOutputToAReceiverIsPacedInRealTime) {
    const std::string audio = Opus("tone.opus", 2);
    const std::string got = dir / "got.ts";
    const int port = [] {
        test::HttpServer probe("", true);  // a port that was free a moment ago
        const std::string url = probe.url("");
        return std::stoi(url.substr(url.rfind(':') + 1));
    }();
    const std::string url = "tcp://127.0.0.1:" + std::to_string(port);
    test::Background receiver({"ffmpeg", "-nostdin", "-v", "error", "-y", "-f", "mpegts", "-i",
                               url + "?listen=1", "-c", "copy", got});
    RunResult r;
    const auto start = std::chrono::steady_clock::now();
    for (int attempt = 0; attempt < 50; ++attempt) {  // until the receiver listens
        r = test::Run(OrvelArgs({"render", audio, "-o", url}));
        if (r.err.find("Connection refused") == std::string::npos) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    const double took =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_NE(r.err.find("streamed to " + url), std::string::npos) << r.err;
    EXPECT_EQ(receiver.Wait(), 0);
    EXPECT_GE(took, 1.9) << "two seconds of sound went out faster than they play";
    const Probe probe(got);
    EXPECT_EQ(probe.codecs, "h264,aac");
    EXPECT_NEAR(probe.seconds, 2.0, 0.1);
}

class CaptureCliTest : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_TRUE(pulse.ready()) << "the test's PulseAudio did not start:\n" << pulse.log();
    }
    // Plays a tone into the null sink until the object is destroyed, with a small buffer so that
    // the sink is already running at a small latency when the capture starts.
    std::unique_ptr<test::Background> PlayTone() {
        const std::string tone = dir / "tone.wav";
        EXPECT_TRUE(test::MakeAudio(tone, "aevalsrc=0.5*sin(2*PI*440*t):s=48000:c=stereo:d=30"));
        return std::make_unique<test::Background>(
            std::vector<std::string>{"paplay", "--latency-msec=20",
                                     "--device=" + std::string(test::PrivatePulse::kSink), tone},
            pulse.env(), dir / "player.log");
    }
    RunResult Orvel(const std::vector<std::string>& args) {
        return test::Run(OrvelArgs(args), pulse.env());
    }
    // Whether orvel records: the daemon lists its stream. A signal meant to come so long into
    // the sound waits for this, however long the start takes on a busy machine.
    bool Recording() const { return !pulse.Pactl({"list", "short", "source-outputs"}).out.empty(); }

    test::TempDir dir;
    test::PrivatePulse pulse;
};

TEST_F(CaptureCliTest, SourcesListsTheMonitorAndTheMicrophone) {
    const RunResult r = test::Run({kOrvel, "sources"}, pulse.env());
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_NE(r.out.find("monitor     " + std::string(test::PrivatePulse::kSink) + ".monitor"),
              std::string::npos)
        << r.out;
    EXPECT_NE(r.out.find("[default output: what --capture takes]"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("microphone  " + std::string(test::PrivatePulse::kMicrophone)),
              std::string::npos)
        << r.out;
}

TEST_F(CaptureCliTest, RecordsForTheDurationOrUntilCtrlC) {
    const auto player = PlayTone();
    const std::string timed = dir / "timed.mp4", stopped = dir / "stopped.mp4";
    const RunResult r = Orvel({"render", "--capture", "--duration", "1.5", "-o", timed});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    Probe probe(timed);
    EXPECT_EQ(probe.codecs, "h264,aac");
    EXPECT_NEAR(probe.seconds, 1.5, 0.05);
    // The sound is the tone, not silence.
    const RunResult level =
        test::Run({"ffmpeg", "-nostdin", "-i", timed, "-af", "volumedetect", "-f", "null", "-"});
    const auto mean = level.err.find("mean_volume: ");
    ASSERT_NE(mean, std::string::npos) << level.err;
    EXPECT_GT(std::atof(level.err.c_str() + mean + 13), -20)
        << level.err.substr(mean) << test::ReadFile(dir / "player.log") << r.err;

    test::Background recorder(OrvelArgs({"render", "--capture", "-o", stopped}), pulse.env(),
                              dir / "recorder.log");
    ASSERT_TRUE(test::WaitFor([&] { return Recording(); }, 60))
        << test::ReadFile(dir / "recorder.log");
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));
    recorder.Signal(SIGINT);
    EXPECT_EQ(recorder.Wait(), 0) << test::ReadFile(dir / "recorder.log");
    probe = Probe(stopped);
    EXPECT_EQ(probe.codecs, "h264,aac");
    EXPECT_GT(probe.seconds, 0.5);
}

// The first CPU this process may run on, as taskset takes it: CPU 0 may not be among them (a
// container given CPUs 4 and 5).
std::string FirstCpu() {
    cpu_set_t set;
    CPU_ZERO(&set);
    sched_getaffinity(0, sizeof set, &set);
    for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu)
        if (CPU_ISSET(cpu, &set)) return std::to_string(cpu);
    return "0";
}

// An encoder far slower than the sound (the slowest preset on one CPU, a few pictures a second):
// the recording says so while it runs, drops pictures rather than sound, and ends on time, whether
// by --duration or by a signal (at this speed the 180 pictures would take about a minute).
TEST_F(CaptureCliTest, ASlowEncoderEndsOnTimeKeepingTheSound) {
    const auto player = PlayTone();
    struct Case {
        const char* name;
        std::vector<std::string> until;  // --duration, or nothing and a SIGTERM 3 s into the sound
    };
    for (const Case& c : {Case{"duration", {"--duration", "3"}}, Case{"signal", {}}}) {
        const std::string out = dir / (std::string(c.name) + ".mp4");
        const std::string log = dir / (std::string(c.name) + ".log");
        std::vector<std::string> args = {"taskset",   "-c",     FirstCpu(),  kOrvel,     "render",
                                         "--capture", "--size", "1920x1080", "--preset", "veryslow",
                                         "--module",  kModule,  "-o",        out};
        args.insert(args.end(), c.until.begin(), c.until.end());
        const auto start = std::chrono::steady_clock::now();
        test::Background recorder(args, pulse.env(), log);
        auto since = [&] {
            return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        };
        double signalled = 0;
        if (c.until.empty()) {
            ASSERT_TRUE(test::WaitFor([&] { return Recording(); }, 60)) << test::ReadFile(log);
            std::this_thread::sleep_for(std::chrono::seconds(3));
            signalled = since();
            recorder.Signal(SIGTERM);
        }
        EXPECT_EQ(recorder.Wait(), 0) << test::ReadFile(log);
        // The start, the sound's 3 s, the encoder's last seconds and the trailer, on a CPU that
        // other tests share: far from the minute the 180 pictures would take.
        EXPECT_LT(since(), 3 + kLiveFinishSeconds + 12) << c.name;
        // Said while it runs, long before the count at the end.
        const std::string err = test::ReadFile(log);
        const auto early = err.find("pictures are being dropped"),
                   count = err.find("pictures were dropped, the sound kept whole");
        EXPECT_NE(count, std::string::npos) << err;
        EXPECT_LT(early, count) << c.name << ": not said while it runs:\n" << err;
        EXPECT_EQ(err.find("s of it were dropped"), std::string::npos) << "sound was lost:\n"
                                                                       << err;
        const test::RunResult sound =
            test::Run({"ffprobe", "-v", "error", "-select_streams", "a", "-show_entries",
                       "stream=duration", "-of", "csv=p=0", out});
        // All of it: --duration's 3 s, or the 3 s heard before the signal, less what the server
        // still held (and no more than the run lasted until the signal).
        const double seconds = std::atof(sound.out.c_str());
        if (c.until.empty()) {
            EXPECT_GT(seconds, 2.1) << c.name;
            EXPECT_LT(seconds, signalled + 0.05) << c.name;
        } else {
            EXPECT_NEAR(seconds, 3.0, 0.1) << c.name;
        }
        EXPECT_EQ(Probe(out).codecs, "h264,aac") << c.name;
    }
}

TEST_F(CaptureCliTest, ASourceThatVanishesEndsTheRecordingWithTheCause) {
    const std::string out = dir / "cut.mp4";
    test::Background recorder(
        OrvelArgs(
            {"render", "--capture=" + std::string(test::PrivatePulse::kMicrophone), "-o", out}),
        pulse.env(), dir / "recorder.log");
    ASSERT_TRUE(test::WaitFor([&] { return Recording(); }, 60))
        << test::ReadFile(dir / "recorder.log");
    std::this_thread::sleep_for(std::chrono::milliseconds(1000));
    ASSERT_EQ(pulse.Pactl({"unload-module", "module-null-source"}).exitCode, 0);
    EXPECT_EQ(recorder.Wait(), 75);
    const std::string err = test::ReadFile(dir / "recorder.log");
    EXPECT_NE(err.find("orvel: capture source '" + std::string(test::PrivatePulse::kMicrophone) +
                       "': the source went away (" + out + " holds what came before)\n"),
              std::string::npos)
        << err;
    EXPECT_EQ(Probe(out).codecs, "h264,aac");
}

TEST_F(CaptureCliTest, ErrorsAreOneLineWithNoOutput) {
    const std::string out = dir / "x.mp4";
    struct Case {
        std::vector<std::string> args, env;
        std::string message;
        int exit;  // 1: will fail again alike; 2: the command line; 75: may pass another time
    };
    const std::vector<Case> cases = {
        {{"render", "--capture=nothing-by-this-name", "-o", out},
         pulse.env(),
         "orvel: capture source 'nothing-by-this-name': no such source (orvel sources lists "
         "them)\n",
         1},
        // An output's name, where its monitor was meant.
        {{"render", "--capture=" + std::string(test::PrivatePulse::kSink), "-o", out},
         pulse.env(),
         "orvel: capture source '" + std::string(test::PrivatePulse::kSink) +
             "': no such source; that is an output, and what it plays is --capture=" +
             test::PrivatePulse::kSink + ".monitor\n",
         1},
        {{"render", "--capture", "-o", out},
         {"PULSE_SERVER=unix:" + (dir / "nobody")},
         "orvel: cannot capture: no sound server (Connection refused); start PulseAudio or "
         "PipeWire, or set PULSE_SERVER\n",
         75},
        {{"render", "--capture", "--start", "5", "-o", out},
         pulse.env(),
         "orvel: --start: live capture starts now; leave --start out\n",
         2},
        {{"render", "song.wav", "--capture", "-o", out},
         pulse.env(),
         "orvel: --capture: give either AUDIO or --capture, not both ('song.wav')\n",
         2},
        {{"play", "--capture"},
         {pulse.env()[0], "DISPLAY=", "WAYLAND_DISPLAY="},
         "orvel: no display to open a window on (DISPLAY and WAYLAND_DISPLAY are not set); "
         "orvel render writes a video instead\n",
         1},
    };
    for (const Case& c : cases) {
        std::vector<std::string> args = c.args;
        args.insert(args.begin(), kOrvel);
        args.insert(args.end(), {"--module", kModule});
        const RunResult r = test::Run(args, c.env);
        EXPECT_EQ(r.exitCode, c.exit) << c.args[1];
        EXPECT_EQ(r.err, c.message);
        EXPECT_FALSE(fs::exists(out));
    }
}

}  // namespace
}  // namespace orvel
