// Capture from a PulseAudio daemon the test starts itself: the sources are listed with their kinds,
// a tone played into the null sink is heard at its frequency on the sink's monitor, a burst reaches
// the reader within the latency target, and a source or server that goes away, an unknown source
// and no server at all each give one message naming the cause.
#include "host/input/capture.h"

#include <gtest/gtest.h>
#include <pulse/error.h>
#include <pulse/simple.h>

#include <algorithm>
#include <chrono>
#include <cmath>

#include "tests/host/live_support.h"

namespace orvel {
namespace {

using Clock = std::chrono::steady_clock;

class CaptureTest : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_TRUE(pulse_.ready()) << "the test's PulseAudio did not start:\n" << pulse_.log();
        pulse_.Use();
    }
    void TearDown() override { unsetenv("PULSE_SERVER"); }

    test::PrivatePulse pulse_;
};

// Reads until a sample louder than `level` arrives or `seconds` pass; the frames read from that
// sample on (up to `frames`), empty if none came.
std::vector<float> ReadFromFirstSound(AudioSource& source, size_t frames, double seconds,
                                      float level = 0.1f) {
    std::vector<float> heard, chunk(1024 * 2);
    const auto until = Clock::now() + std::chrono::duration<double>(seconds);
    while (Clock::now() < until && heard.size() < frames * 2) {
        Result<size_t> n = source.Read(chunk.data(), 1024);
        if (!n || *n == 0) break;
        size_t from = 0;
        if (heard.empty()) {
            while (from < *n * 2 && std::abs(chunk[from]) < level) ++from;
            from &= ~size_t{1};
        }
        heard.insert(heard.end(), chunk.begin() + static_cast<ptrdiff_t>(from),
                     chunk.begin() + static_cast<ptrdiff_t>(*n * 2));
    }
    heard.resize(std::min(heard.size(), frames * 2));
    return heard;
}

// The left channel's frequency from its zero crossings.
double FrequencyOf(const std::vector<float>& stereo) {
    int crossings = 0;
    for (size_t i = 2; i < stereo.size(); i += 2)
        if ((stereo[i - 2] < 0) != (stereo[i] < 0)) ++crossings;
    return crossings / 2.0 / (static_cast<double>(stereo.size() / 2) / kAnalysisRate);
}

TEST_F(CaptureTest, ListsMonitorsAndMicrophonesWithTheDefaults) {
    Result<std::vector<CaptureSource>> sources = ListCaptureSources();
    ASSERT_TRUE(sources) << sources.message();
    const std::string monitor = std::string(test::PrivatePulse::kSink) + ".monitor";
    const auto find = [&](const std::string& name) {
        return std::find_if(sources->begin(), sources->end(),
                            [&](const CaptureSource& s) { return s.name == name; });
    };
    const auto out = find(monitor), mic = find(test::PrivatePulse::kMicrophone);
    ASSERT_NE(out, sources->end());
    ASSERT_NE(mic, sources->end());
    EXPECT_TRUE(out->monitor);
    EXPECT_TRUE(out->defaultOutput);
    EXPECT_FALSE(mic->monitor);
    EXPECT_FALSE(mic->defaultOutput);
    EXPECT_EQ(std::count_if(sources->begin(), sources->end(),
                            [](const CaptureSource& s) { return s.isDefault; }),
              1);
}

TEST_F(CaptureTest, HearsAToneThatIsPlayedAtItsFrequency) {
    test::TempDir dir;
    const std::string tone = dir / "tone.wav";
    ASSERT_TRUE(test::MakeAudio(tone, "aevalsrc=0.5*sin(2*PI*1000*t):s=48000:c=stereo:d=3"));
    Result<std::unique_ptr<AudioSource>> capture = OpenCapture("");  // the default output
    ASSERT_TRUE(capture) << capture.message();
    EXPECT_TRUE((*capture)->live());
    EXPECT_EQ((*capture)->name(), std::string(test::PrivatePulse::kSink) + ".monitor");
    test::Background player({"paplay", "--device=" + std::string(test::PrivatePulse::kSink), tone},
                            pulse_.env());
    const std::vector<float> heard = ReadFromFirstSound(**capture, kAnalysisRate / 2, 5);
    ASSERT_EQ(heard.size(), size_t{kAnalysisRate}) << "the capture heard no tone";
    // Past the first fragment, where the tone may fade in.
    const std::vector<float> steady(heard.begin() + kAnalysisRate / 4, heard.end());
    EXPECT_NEAR(FrequencyOf(steady), 1000, 10);
}

// A playback stream of our own with a small buffer: the burst's samples reach the sink at the
// moment of the write plus the latency the stream reports.
TEST_F(CaptureTest, ABurstReachesTheReaderWithinFiftyMilliseconds) {
    Result<std::unique_ptr<AudioSource>> capture = OpenCapture("");
    ASSERT_TRUE(capture) << capture.message();
    const pa_sample_spec format{PA_SAMPLE_FLOAT32NE, kAnalysisRate, 2};
    pa_buffer_attr attr{};
    attr.maxlength = attr.prebuf = attr.minreq = static_cast<uint32_t>(-1);
    attr.tlength = static_cast<uint32_t>(kAnalysisRate / 100 * 2 * sizeof(float));  // 10 ms
    int error = 0;
    pa_simple* playback =
        pa_simple_new(nullptr, "orvel-test", PA_STREAM_PLAYBACK, test::PrivatePulse::kSink, "burst",
                      &format, nullptr, &attr, &error);
    ASSERT_NE(playback, nullptr) << pa_strerror(error);

    // Three full-scale bursts, each after 0.3 s of silence; the reader runs beside them and
    // notes when the first loud sample of each comes out. The best of the three is the
    // capture's own latency, whatever else the machine is doing.
    constexpr int kBursts = 3;
    std::vector<Clock::time_point> heardAt;
    std::thread reader([&] {
        std::vector<float> chunk(256 * 2);
        const auto until = Clock::now() + std::chrono::seconds(10);
        size_t quiet = 0;  // frames since the last loud one
        while (heardAt.size() < kBursts && Clock::now() < until) {
            Result<size_t> n = (*capture)->Read(chunk.data(), 256);
            if (!n || *n == 0) return;
            for (size_t i = 0; i < *n; ++i) {
                const bool loud = std::abs(chunk[2 * i]) > 0.5f;
                if (loud && quiet > kAnalysisRate / 10) heardAt.push_back(Clock::now());
                quiet = loud ? 0 : quiet + 1;
            }
        }
    });
    const std::vector<float> silence(kAnalysisRate / 200 * 2, 0.0f);  // 5 ms
    std::vector<float> burst(kAnalysisRate / 10 * 2);
    for (size_t i = 0; i < burst.size(); ++i) burst[i] = (i / 2) % 24 < 12 ? 0.9f : -0.9f;
    std::vector<Clock::time_point> written;
    std::vector<double> queuedMs;
    for (int k = 0; k < kBursts; ++k) {
        for (int i = 0; i < 60; ++i)
            pa_simple_write(playback, silence.data(), silence.size() * 4, &error);
        queuedMs.push_back(static_cast<double>(pa_simple_get_latency(playback, &error)) / 1000);
        written.push_back(Clock::now());
        pa_simple_write(playback, burst.data(), burst.size() * 4, &error);
    }
    for (int i = 0; i < 60; ++i)
        pa_simple_write(playback, silence.data(), silence.size() * 4, &error);
    reader.join();
    pa_simple_free(playback);

    ASSERT_EQ(heardAt.size(), size_t{kBursts}) << "not every burst reached the reader";
    double best = 1e9;
    for (int k = 0; k < kBursts; ++k) {
        const double total =
            std::chrono::duration<double, std::milli>(heardAt[k] - written[k]).count();
        const double latency = total - queuedMs[k];
        std::printf(
            "burst %d: %.1f ms from the write, %.1f ms of it queued for playback: %.1f ms from "
            "the sink to the reader\n",
            k + 1, total, queuedMs[k], latency);
        best = std::min(best, latency);
    }
    EXPECT_LE(best, 50);
}

TEST_F(CaptureTest, ASourceOrServerThatGoesAwayEndsTheReadWithTheCause) {
    Result<std::unique_ptr<AudioSource>> mic = OpenCapture(test::PrivatePulse::kMicrophone);
    ASSERT_TRUE(mic) << mic.message();
    std::vector<float> chunk(1024 * 2);
    ASSERT_TRUE((*mic)->Read(chunk.data(), 1024));
    ASSERT_EQ(pulse_.Pactl({"unload-module", "module-null-source"}).exitCode, 0);
    Result<size_t> n = 0;
    for (int i = 0; i < 500 && n; ++i) n = (*mic)->Read(chunk.data(), 1024);
    ASSERT_FALSE(n);
    EXPECT_EQ(n.message(), "capture source '" + std::string(test::PrivatePulse::kMicrophone) +
                               "': the source went away");

    Result<std::unique_ptr<AudioSource>> monitor = OpenCapture("");
    ASSERT_TRUE(monitor) << monitor.message();
    pulse_.Kill();
    n = 0;
    for (int i = 0; i < 500 && n; ++i) n = (*monitor)->Read(chunk.data(), 1024);
    ASSERT_FALSE(n);
    EXPECT_EQ(n.message(), "capture source '" + std::string(test::PrivatePulse::kSink) +
                               ".monitor': the sound server went away");
}

TEST_F(CaptureTest, AnUnknownSourceOrNoServerIsOneMessage) {
    Result<std::unique_ptr<AudioSource>> unknown = OpenCapture("no-such-source");
    ASSERT_FALSE(unknown);
    EXPECT_EQ(unknown.message(),
              "capture source 'no-such-source': no such source (orvel sources lists them)");

    test::TempDir dir;
    setenv("PULSE_SERVER", ("unix:" + (dir / "nobody-here")).c_str(), 1);
    const std::string noServer =
        "cannot capture: no sound server (Connection refused); start PulseAudio or PipeWire, or "
        "set PULSE_SERVER";
    Result<std::unique_ptr<AudioSource>> capture = OpenCapture("");
    ASSERT_FALSE(capture);
    EXPECT_EQ(capture.message(), noServer);
    Result<std::vector<CaptureSource>> sources = ListCaptureSources();
    ASSERT_FALSE(sources);
    EXPECT_EQ(sources.message(), noServer);
}

}  // namespace
}  // namespace orvel
