// Live outputs against a local ffmpeg receiver: a stream over TCP (MPEG-TS) and RTMP (FLV)
// arrives with its pictures and sound, paced in real time when asked; a receiver that goes away
// or was never there is one message; and secrets in an output URL never reach a message.
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstring>
#include <sstream>

#include "host/output/sink.h"
#include "tests/host/live_support.h"

extern "C" {
#include <libavutil/frame.h>
}

namespace orvel {
namespace {

// A port on 127.0.0.1 that was free a moment ago.
int FreePort() {
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof address;
    bind(fd, reinterpret_cast<sockaddr*>(&address), size);
    getsockname(fd, reinterpret_cast<sockaddr*>(&address), &size);
    close(fd);
    return ntohs(address.sin_port);
}

constexpr int kWidth = 160, kHeight = 90, kFps = 30;

FramePtr GreyPicture() {
    FramePtr frame(av_frame_alloc());
    frame->format = AV_PIX_FMT_YUV420P;
    frame->width = kWidth;
    frame->height = kHeight;
    av_frame_get_buffer(frame.get(), 0);
    for (int plane = 0; plane < 3; ++plane)
        std::memset(frame->data[plane], 128,
                    static_cast<size_t>(frame->linesize[plane]) * (plane ? kHeight / 2 : kHeight));
    return frame;
}

// Sends `frames` pictures with a tone, as the pipeline does: each frame's sound ahead of it.
Status Send(FrameSink& sink, int frames) {
    std::vector<float> sound;
    size_t given = 0;
    for (int n = 0; n < frames; ++n) {
        const size_t end = static_cast<size_t>(n + 1) * kAnalysisRate / kFps;
        sound.clear();
        for (size_t i = given; i < end; ++i) {
            const float v = 0.3f * std::sin(2 * 3.14159265f * 440.0f * i / kAnalysisRate);
            sound.push_back(v);
            sound.push_back(v);
        }
        if (Status s = sink.WriteSound(sound.data(), end - given); !s) return s;
        given = end;
        if (Status s = sink.Write(n, GreyPicture()); !s) return s;
    }
    return sink.Finish();
}

// Opens the live sink, retrying while the receiver starts listening.
Result<std::unique_ptr<FrameSink>> Connect(const std::string& url, bool realTime = false) {
    VideoSettings settings{kWidth, kHeight, FrameRate{kFps, 1}, 30, "ultrafast", realTime};
    Result<std::unique_ptr<FrameSink>> sink = OpenLiveSink(url, settings);
    for (int attempt = 0; attempt < 100 && !sink; ++attempt) {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        sink = OpenLiveSink(url, settings);
    }
    return sink;
}

struct Receiver {
    const char* name;
    const char* format;  // what the receiver reads
    const char* file;    // what it writes
    std::string (*url)(int port);
    std::vector<std::string> (*listen)(const std::string& url);
};

void PrintTo(const Receiver& r, std::ostream* os) {
    *os << r.name;
}

const Receiver kReceivers[] = {
    {"tcp", "mpegts", "got.ts", [](int port) { return "tcp://127.0.0.1:" + std::to_string(port); },
     [](const std::string& url) {
         return std::vector<std::string>{"-i", url + "?listen=1"};
     }},
    // SRT closes a live connection at once unless told to wait for the far end to have it all.
    {"srt", "mpegts", "got.ts", [](int port) { return "srt://127.0.0.1:" + std::to_string(port); },
     [](const std::string& url) {
         return std::vector<std::string>{"-i", url + "?mode=listener"};
     }},
    {"rtmp", "flv", "got.flv",
     [](int port) { return "rtmp://127.0.0.1:" + std::to_string(port) + "/live/secret-key"; },
     [](const std::string& url) {
         return std::vector<std::string>{"-listen", "1", "-i", url};
     }},
};

class LiveOutputTest : public ::testing::TestWithParam<Receiver> {};

TEST_P(LiveOutputTest, ReceiverGetsThePicturesAndTheSound) {
    const Receiver& r = GetParam();
    test::TempDir dir;
    const std::string url = r.url(FreePort()), got = dir / r.file;
    std::vector<std::string> args = {"ffmpeg", "-nostdin", "-v", "error", "-y", "-f", r.format};
    for (const std::string& a : r.listen(url)) args.push_back(a);
    for (const char* a : {"-c", "copy"}) args.emplace_back(a);
    args.push_back(got);
    test::Background receiver(args, {}, dir / "receiver.log");

    Result<std::unique_ptr<FrameSink>> sink = Connect(url);
    ASSERT_TRUE(sink) << sink.message();
    EXPECT_TRUE((*sink)->takesSound());
    ASSERT_TRUE(Send(**sink, 60));
    sink->reset();
    EXPECT_EQ(receiver.Wait(), 0) << test::ReadFile(dir / "receiver.log");

    const test::RunResult probe =
        test::Run({"ffprobe", "-v", "error", "-count_frames", "-show_entries",
                   "stream=codec_name,nb_read_frames", "-of", "csv=p=0", got});
    EXPECT_NE(probe.out.find("h264,60"), std::string::npos) << probe.out;
    EXPECT_NE(probe.out.find("aac,"), std::string::npos) << probe.out;
}

INSTANTIATE_TEST_SUITE_P(Protocols, LiveOutputTest, ::testing::ValuesIn(kReceivers),
                         [](const auto& info) { return std::string(info.param.name); });

// What streaming services want, without asking: a key frame every 2 s and no others (x264 put
// one at scene cuts, 33 in 15 s), and a bounded rate (1 Mbit/s at 160x90 and 30 frames a second).
// Pictures that change every third of a second, noise that costs bits.
TEST(LiveOutputDefaultsTest, AKeyFrameEveryTwoSecondsAndABoundedRate) {
    test::TempDir dir;
    const std::string url = kReceivers[0].url(FreePort()), got = dir / "got.ts";
    test::Background receiver({"ffmpeg", "-nostdin", "-v", "error", "-y", "-f", "mpegts", "-i",
                               url + "?listen=1", "-c", "copy", got});
    Result<std::unique_ptr<FrameSink>> sink = Connect(url);
    ASSERT_TRUE(sink) << sink.message();
    const std::vector<float> sound(kAnalysisRate / kFps * 2, 0.0f);
    uint32_t seed = 2463534242u;
    for (int n = 0; n < 6 * kFps; ++n) {
        FramePtr picture = GreyPicture();
        if (n / 10 % 2)
            for (int plane = 0; plane < 3; ++plane)
                for (int i = 0; i < picture->linesize[plane] * (plane ? kHeight / 2 : kHeight);
                     ++i) {
                    seed ^= seed << 13, seed ^= seed >> 17, seed ^= seed << 5;
                    picture->data[plane][i] = static_cast<uint8_t>(seed);
                }
        ASSERT_TRUE((*sink)->WriteSound(sound.data(), sound.size() / 2));
        ASSERT_TRUE((*sink)->Write(n, std::move(picture)));
    }
    ASSERT_TRUE((*sink)->Finish());
    sink->reset();
    EXPECT_EQ(receiver.Wait(), 0);
    const test::RunResult packets =
        test::Run({"ffprobe", "-v", "error", "-select_streams", "v", "-show_entries",
                   "packet=pts,size,flags", "-of", "csv=p=0", got});
    std::vector<int64_t> keys;
    int64_t bits = 0, first = -1, last = 0;
    std::istringstream lines(packets.out);
    for (std::string line; std::getline(lines, line);) {
        int64_t pts = 0, size = 0;
        char flags[8] = {};
        if (std::sscanf(line.c_str(), "%ld,%ld,%7s", &pts, &size, flags) != 3) continue;
        if (first < 0) first = pts;
        last = pts;
        bits += size * 8;
        if (flags[0] == 'K') keys.push_back((pts - first) / 90);  // milliseconds
    }
    EXPECT_EQ(keys, (std::vector<int64_t>{0, 2000, 4000})) << packets.out.substr(0, 400);
    const double seconds = static_cast<double>(last - first) / 90000 + 1.0 / kFps;
    EXPECT_LT(bits / seconds, 1.1 * StreamingBitRate(kWidth, kHeight, kFps))
        << bits / seconds << " bits a second";
}

TEST(LiveOutputPacingTest, RealTimeHoldsEachFrameUntilItsTime) {
    test::TempDir dir;
    const std::string url = kReceivers[0].url(FreePort());
    test::Background receiver({"ffmpeg", "-nostdin", "-v", "error", "-f", "mpegts", "-i",
                               url + "?listen=1", "-f", "null", "-"});
    Result<std::unique_ptr<FrameSink>> sink = Connect(url, true);
    ASSERT_TRUE(sink) << sink.message();
    const auto start = std::chrono::steady_clock::now();
    ASSERT_TRUE(Send(**sink, kFps));  // one second of pictures: the last is due at 29/30 s
    EXPECT_GE(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count(),
              0.95);
}

TEST(LiveOutputErrorTest, AReceiverThatGoesAwayOrIsNotThereIsOneMessage) {
    const std::string url = kReceivers[0].url(FreePort());
    {
        test::Background receiver({"ffmpeg", "-nostdin", "-v", "error", "-f", "mpegts", "-i",
                                   url + "?listen=1", "-f", "null", "-"});
        Result<std::unique_ptr<FrameSink>> sink = Connect(url);
        ASSERT_TRUE(sink) << sink.message();
        // Pictures and silence, with the receiver killed after the first few.
        Status status;
        const std::vector<float> sound(kAnalysisRate / kFps * 2, 0.0f);
        for (int n = 0; n < 3000 && status; ++n) {
            if (n == 5) {
                receiver.Signal(SIGKILL);
                receiver.Wait();
            }
            status = (*sink)->WriteSound(sound.data(), sound.size() / 2);
            if (status) status = (*sink)->Write(n, GreyPicture());
        }
        ASSERT_FALSE(status);
        EXPECT_EQ(status.message().rfind(url + ": the connection was lost: ", 0), 0)
            << status.message();
    }
    VideoSettings settings{kWidth, kHeight, FrameRate{kFps, 1}, 30, "ultrafast", false};
    Result<std::unique_ptr<FrameSink>> refused = OpenLiveSink(url, settings);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.message(), url + ": cannot connect: Connection refused");
}

// A host that does not exist, and an SRT far end that never answers: said as such, not as
// FFmpeg's "Input/output error".
TEST(LiveOutputErrorTest, NoSuchHostAndNoSrtListenerAreSaidSo) {
    VideoSettings settings{kWidth, kHeight, FrameRate{kFps, 1}, 30, "ultrafast", false};
    Result<std::unique_ptr<FrameSink>> nowhere =
        OpenLiveSink("rtmp://no-such-host.invalid/app/key", settings);
    ASSERT_FALSE(nowhere);
    // Without a name server to ask, the lookup itself fails, and is worth another try.
    const std::string& said = nowhere.message();
    EXPECT_TRUE(said ==
                    "rtmp://no-such-host.invalid/app/***: cannot connect: no host named "
                    "no-such-host.invalid" ||
                said.rfind("rtmp://no-such-host.invalid/app/***: cannot connect: cannot look up "
                           "no-such-host.invalid",
                           0) == 0)
        << said;
    const std::string srt = "srt://127.0.0.1:" + std::to_string(FreePort());
    Result<std::unique_ptr<FrameSink>> silent = OpenLiveSink(srt, settings);
    ASSERT_FALSE(silent);
    EXPECT_EQ(silent.message(), srt + ": cannot connect: no SRT listener answered at " +
                                    srt.substr(6) + " (refused, or nothing listening there)");
    EXPECT_EQ(silent.error().kind, Failure::Temporary);
}

TEST(LiveOutputErrorTest, LiveUrlsAreToldFromFiles) {
    for (const char* url : {"rtmp://", "srt://", "udp://", "tcp://", "rtmps://"})
        EXPECT_TRUE(IsLiveOutput(std::string(url) + "host:1/a"));
    for (const char* out : {"x.mp4", "http://host/x.flv", "-", "rtmp.mp4"})
        EXPECT_FALSE(IsLiveOutput(out));
}

}  // namespace
}  // namespace orvel
