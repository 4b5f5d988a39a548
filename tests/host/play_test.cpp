// `orvel play` in a real window: under a private Xvfb display with SDL's dummy sound driver it
// shows the flower while the track plays, closes by itself at the end of the track, holds on
// space and quits on q; with --capture it shows what a private PulseAudio daemon is playing and
// plays nothing back.
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <stb/stb_image.h>
#include <sys/wait.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstring>
#include <fstream>
#include <thread>

#include "tests/host/live_support.h"
#include "tests/support/xvfb.h"

namespace orvel {
namespace {

using testing::Xvfb;

// A screenshot's brightness: its mean, its centre of brightness and the mean of its corners.
struct Shot {
    double mean = 0, cx = 0, cy = 0, corners = 0;
    int width = 0, height = 0;
    Shot() = default;
    explicit Shot(const std::string& path) {
        int channels = 0;
        uint8_t* rgb = stbi_load(path.c_str(), &width, &height, &channels, 3);
        if (!rgb) return;
        double sum = 0, sx = 0, sy = 0;
        for (int y = 0; y < height; ++y)
            for (int x = 0; x < width; ++x) {
                const uint8_t* p = rgb + (static_cast<size_t>(y) * width + x) * 3;
                const int b = p[0] + p[1] + p[2];
                sum += b;
                sx += static_cast<double>(b) * x;
                sy += static_cast<double>(b) * y;
                if ((x < 20 || x >= width - 20) && (y < 20 || y >= height - 20)) corners += b;
            }
        stbi_image_free(rgb);
        mean = sum / (width * height);
        cx = sum > 0 ? sx / sum : 0;
        cy = sum > 0 ? sy / sum : 0;
        corners /= 4 * 20 * 20;
    }
    // Something bright in the middle of the window and dark corners.
    bool ShowsFlower() const {
        return width > 0 && mean > 5 && std::abs(cx - width / 2.0) < 4 &&
               std::abs(cy - height / 2.0) < 4 && corners < 5;
    }
};

// Screenshots of the display's top-left width x height into `path`, one every 250 ms, at most
// `attempts` of them, until `accept` takes one (a slow machine may take a while to open the
// window) or `gone` says the program has ended.
template <class Accept>
void WatchScreen(const std::string& display, int width, int height, const std::string& path,
                 int attempts, const std::atomic<bool>& gone, Accept accept) {
    const std::string size = std::to_string(width) + "x" + std::to_string(height);
    for (int attempt = 0; attempt < attempts && !gone; ++attempt) {
        std::this_thread::sleep_for(std::chrono::milliseconds(250));
        if (test::Run({"ffmpeg", "-nostdin", "-v", "error", "-y", "-f", "x11grab", "-draw_mouse",
                       "0", "-video_size", size, "-i", display, "-frames:v", "1", path})
                    .exitCode == 0 &&
            accept(path))
            return;
    }
}

// Plays with `args` on a thread of its own and takes screenshots of the window while it plays
// until one shows the flower (a slow machine may take a while to open the window); returns
// when the track has ended.
struct Played {
    test::RunResult run;
    Shot best;
};
Played PlayAndWatch(const std::string& display, const std::vector<std::string>& args,
                    const std::vector<std::string>& env, const std::string& shot) {
    Played played;
    std::atomic<bool> done{false};
    std::thread player([&] {
        played.run = test::Run(args, env);
        done = true;
    });
    WatchScreen(display, 480, 270, shot, 40, done, [&](const std::string& path) {
        played.best = Shot(path);
        return played.best.ShowsFlower();
    });
    player.join();
    return played;
}

TEST(PlayTest, WindowShowsTheFlowerAndClosesAtTheEndOfTheTrack) {
    test::TempDir dir;
    const std::string audio = dir / "four seconds.wav";
    ASSERT_TRUE(test::MakeAudio(audio,
                                "aevalsrc=0.3*sin(2*PI*110*t)+0.2*sin(2*PI*2500*t)|"
                                "0.3*sin(2*PI*220*t):s=44100:d=4"));
    Xvfb x(480, 270);
    ASSERT_FALSE(x.display().empty()) << "Xvfb did not start";

    const auto [play, best] = PlayAndWatch(
        x.display(),
        {ORVEL_PROGRAM, "play", audio, "--size", "480x270", "--module", ORVEL_BUILT_MODULE},
        {"DISPLAY=" + x.display(), "SDL_AUDIODRIVER=dummy"}, dir / "shot.png");
    EXPECT_EQ(play.exitCode, 0) << play.err;
    EXPECT_TRUE(best.ShowsFlower()) << "mean " << best.mean << ", centre " << best.cx << ","
                                    << best.cy << ", corners " << best.corners;
}

// Without a sound device: one line that says what to do (ALSA printed eight lines of its own),
// and --silent plays the pictures at the sound's pace, nothing heard, to the end.
TEST(PlayTest, WithoutASoundDeviceSaysSoAndSilentPlaysThePictures) {
    test::TempDir dir;
    const std::string audio = dir / "tone.wav";
    ASSERT_TRUE(test::MakeAudio(audio, "aevalsrc=0.4*sin(2*PI*110*t):s=48000:d=2"));
    Xvfb x(480, 270);
    ASSERT_FALSE(x.display().empty()) << "Xvfb did not start";
    // ALSA with no card to open (the test's own configuration names one that is not there).
    const std::string alsa = dir / "asound.conf";
    std::ofstream(alsa) << "pcm.!default { type hw card 99 }\n";
    const std::vector<std::string> env = {"DISPLAY=" + x.display(), "SDL_AUDIODRIVER=alsa",
                                          "ALSA_CONFIG_PATH=" + alsa};
    const test::RunResult none = test::Run(
        {ORVEL_PROGRAM, "play", audio, "--size", "480x270", "--module", ORVEL_BUILT_MODULE}, env);
    EXPECT_EQ(none.exitCode, 1);
    EXPECT_EQ(std::count(none.err.begin(), none.err.end(), '\n'), 1) << none.err;
    EXPECT_EQ(none.err.rfind("orvel: cannot open the sound device (", 0), 0u) << none.err;
    EXPECT_NE(none.err.find("orvel play --silent shows the pictures without sound"),
              std::string::npos)
        << none.err;

    const auto [silent, best] = PlayAndWatch(x.display(),
                                             {ORVEL_PROGRAM, "play", audio, "--silent", "--size",
                                              "480x270", "--module", ORVEL_BUILT_MODULE},
                                             env, dir / "shot.png");
    EXPECT_EQ(silent.exitCode, 0) << silent.err;
    EXPECT_EQ(silent.err, "");
    EXPECT_TRUE(best.ShowsFlower()) << "mean " << best.mean;
}

// With a background the window shows the flower added over it, scaled to the window's size.
TEST(PlayTest, WindowShowsTheFlowerOverABackground) {
    test::TempDir dir;
    const std::string audio = dir / "tone.wav";
    ASSERT_TRUE(test::MakeAudio(audio,
                                "aevalsrc=0.3*sin(2*PI*110*t)+0.2*sin(2*PI*2500*t)|"
                                "0.3*sin(2*PI*220*t):s=44100:d=4"));
    Xvfb x(480, 270);
    ASSERT_FALSE(x.display().empty()) << "Xvfb did not start";
    test::RunResult play;
    std::atomic<bool> done{false};
    std::thread player([&] {
        play = test::Run({ORVEL_PROGRAM, "play", audio, "--size", "480x270", "--zoom", "1",
                          "--background", "navy", "--module", ORVEL_BUILT_MODULE},
                         {"DISPLAY=" + x.display(), "SDL_AUDIODRIVER=dummy"});
        done = true;
    });
    // The corner navy (0, 0, 128), and bright light near the middle (the flower is a ring).
    auto overNavy = [](const std::string& path) {
        int width = 0, height = 0, channels = 0;
        uint8_t* rgb = stbi_load(path.c_str(), &width, &height, &channels, 3);
        if (!rgb) return false;
        const bool navy = rgb[0] < 8 && rgb[1] < 8 && std::abs(rgb[2] - 128) < 8;
        int bright = 0;
        for (int y = height / 2 - 60; y < height / 2 + 60; ++y)
            for (int x = width / 2 - 60; x < width / 2 + 60; ++x) {
                const uint8_t* p = rgb + (static_cast<size_t>(y) * width + x) * 3;
                bright += p[0] + p[1] + p[2] > 500;
            }
        stbi_image_free(rgb);
        return navy && bright > 50;
    };
    bool seen = false;
    WatchScreen(x.display(), 480, 270, dir / "shot.png", 40, done,
                [&](const std::string& path) { return seen = overNavy(path); });
    player.join();
    EXPECT_EQ(play.exitCode, 0) << play.err;
    EXPECT_TRUE(seen) << "no screenshot showed the flower over navy";
}

// Keys reach the window under the pointer (Xvfb has no window manager to give it focus).
test::RunResult Key(const std::string& display, const std::string& key) {
    test::Run({"xdotool", "mousemove", "240", "135"}, {"DISPLAY=" + display});
    return test::Run({"xdotool", "key", key}, {"DISPLAY=" + display});
}

TEST(PlayTest, SpaceHoldsThePlaybackTheWindowResizesAndQQuits) {
    test::TempDir dir;
    const std::string audio = dir / "tone.wav";
    ASSERT_TRUE(test::MakeAudio(audio, "sine=f=300:r=44100:d=2"));
    Xvfb x(480, 270);
    ASSERT_FALSE(x.display().empty()) << "Xvfb did not start";
    test::RunResult play;
    std::atomic<bool> done{false};
    std::thread player([&] {
        play = test::Run(
            {ORVEL_PROGRAM, "play", audio, "--size", "480x270", "--module", ORVEL_BUILT_MODULE},
            {"DISPLAY=" + x.display(), "SDL_AUDIODRIVER=dummy"});
        done = true;
    });
    // Wait for the window, then pause at once.
    const test::RunResult found = test::Run(
        {"timeout", "60", "xdotool", "search", "--sync", "--onlyvisible", "--name", "orvel"},
        {"DISPLAY=" + x.display()});
    if (found.exitCode != 0) {
        ADD_FAILURE() << "no window appeared: " << found.err;
        player.join();  // the track ends by itself
        return;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_EQ(Key(x.display(), "space").exitCode, 0);
    // Paused, the program outlives its two-second track.
    std::this_thread::sleep_for(std::chrono::seconds(4));
    EXPECT_FALSE(done) << "still playing: the pause held. " << found.err << play.err;
    // A smaller window: the picture follows it, the flower in the middle of the new size.
    test::Run({"xdotool", "search", "--name", "orvel", "windowsize", "240", "136"},
              {"DISPLAY=" + x.display()});
    Shot small;
    WatchScreen(x.display(), 240, 136, dir / "small.png", 20, done, [&](const std::string& path) {
        small = Shot(path);
        return small.ShowsFlower();
    });
    EXPECT_TRUE(small.ShowsFlower()) << "mean " << small.mean << ", centre " << small.cx << ","
                                     << small.cy << ", corners " << small.corners;
    EXPECT_EQ(Key(x.display(), "q").exitCode, 0);
    player.join();
    EXPECT_EQ(play.exitCode, 0) << play.err;
}

TEST(PlayTest, CaptureShowsWhatIsPlayingAndPlaysNothingBack) {
    test::TempDir dir;
    test::PrivatePulse pulse;
    ASSERT_TRUE(pulse.ready()) << pulse.log();
    const std::string tone = dir / "tone.wav";
    ASSERT_TRUE(test::MakeAudio(tone,
                                "aevalsrc=0.4*sin(2*PI*220*t)+0.3*sin(2*PI*2500*t):s=48000:"
                                "c=stereo:d=30"));
    test::Background player(
        {"paplay", "--latency-msec=20", "--device=" + std::string(test::PrivatePulse::kSink), tone},
        pulse.env());
    Xvfb x(480, 270);
    ASSERT_FALSE(x.display().empty()) << "Xvfb did not start";
    std::vector<std::string> env = pulse.env();
    env.push_back("DISPLAY=" + x.display());
    test::RunResult play;
    std::thread viewer([&] {
        play = test::Run({ORVEL_PROGRAM, "play", "--capture", "--size", "480x270", "--module",
                          ORVEL_BUILT_MODULE},
                         env);
    });
    Shot best;
    const std::atomic<bool> never{false};  // a capture plays until q
    WatchScreen(x.display(), 480, 270, dir / "shot.png", 40, never, [&](const std::string& path) {
        best = Shot(path);
        return best.ShowsFlower();
    });
    // The only stream playing into the server is the test's own.
    const test::RunResult inputs = pulse.Pactl({"list", "short", "sink-inputs"});
    EXPECT_EQ(std::count(inputs.out.begin(), inputs.out.end(), '\n'), 1) << inputs.out;
    EXPECT_EQ(Key(x.display(), "q").exitCode, 0);
    viewer.join();
    EXPECT_EQ(play.exitCode, 0) << play.err;
    EXPECT_TRUE(best.ShowsFlower()) << "mean " << best.mean << ", centre " << best.cx << ","
                                    << best.cy << ", corners " << best.corners;
}

// Sound whose channels or rate change part way (a chained Ogg, MP3s or ADTS AAC one after
// another) is played whole through a PulseAudio sink, as long as it is and at its pitch after the
// change as before (a rate change once played the rest at double speed).
TEST(PlayTest, SoundThatChangesMidStreamIsPlayedWholeAtItsPitch) {
    test::TempDir dir;
    const auto files = test::ChangingSoundFiles(dir);
    ASSERT_FALSE(files.empty());
    test::PrivatePulse pulse;
    ASSERT_TRUE(pulse.ready()) << pulse.log();
    Xvfb x(160, 90);
    ASSERT_FALSE(x.display().empty()) << "Xvfb did not start";
    std::vector<std::string> env = pulse.env();
    env.push_back("DISPLAY=" + x.display());
    env.push_back("SDL_AUDIODRIVER=pulseaudio");
    for (const auto& [name, file] : files) {
        const std::string recording = dir / (name + ".f32");
        test::Background recorder(
            {"sh", "-c",
             "exec parec --raw --format=float32le --rate=48000 --channels=1 --device=" +
                 std::string(test::PrivatePulse::kSink) + ".monitor 2>/dev/null"},
            pulse.env(), recording);
        ASSERT_TRUE(test::WaitFor(
            [&] {
                return pulse.Pactl({"list", "short", "source-outputs"}).out.find('\n') !=
                       std::string::npos;
            },
            10))
            << name;
        const test::RunResult play = test::Run(
            {ORVEL_PROGRAM, "play", file, "--size", "160x90", "--module", ORVEL_BUILT_MODULE}, env);
        recorder.Signal(SIGINT);
        recorder.Wait();
        EXPECT_EQ(play.exitCode, 0) << name << ": " << play.err;
        EXPECT_EQ(play.err, "") << name;
        const test::Tone tone = test::ToneIn(test::ReadFile(recording), 48000);
        EXPECT_NEAR(tone.seconds, 4, 0.25) << name;
        EXPECT_NEAR(tone.firstHz, 440, 10) << name;
        EXPECT_NEAR(tone.lastHz, 440, 10) << name;
    }
}

// A signal (Ctrl-C, kill, a closed terminal, Ctrl-\\) stops the playback as an interruption,
// exit 130 as every command gives it, where q gives 0 (SpaceHoldsThePlayback...).
TEST(PlayTest, AStopSignalExits130) {
    test::TempDir dir;
    const std::string audio = dir / "long.wav";
    ASSERT_TRUE(test::MakeAudio(audio, "sine=f=220:d=60"));
    Xvfb x(480, 270);
    ASSERT_FALSE(x.display().empty()) << "Xvfb did not start";
    for (const int signal : {SIGINT, SIGTERM, SIGHUP, SIGQUIT}) {
        test::Background play(
            {ORVEL_PROGRAM, "play", audio, "--size", "480x270", "--module", ORVEL_BUILT_MODULE},
            {"DISPLAY=" + x.display(), "SDL_AUDIODRIVER=dummy"}, dir / "play.log");
        ASSERT_TRUE(play.started());
        Shot best;
        const std::atomic<bool> never{false};
        WatchScreen(x.display(), 480, 270, dir / "shot.png", 40, never,
                    [&](const std::string& path) {
                        best = Shot(path);
                        return best.ShowsFlower();
                    });
        play.Signal(signal);
        EXPECT_EQ(play.Wait(), 130)
            << strsignal(signal) << ": " << test::ReadFile(dir / "play.log");
        EXPECT_NE(test::ReadFile(dir / "play.log").find("interrupted"), std::string::npos)
            << strsignal(signal);
    }
}

}  // namespace
}  // namespace orvel
