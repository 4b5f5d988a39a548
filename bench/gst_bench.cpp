// orvel-gst-bench: the orvel element's own cost per picture against the same work in orvel
// render, at 1280x720 and 30 pictures a second on music, then a Markdown table of the ratios.
//   orvel-gst-bench [Google Benchmark options, e.g. --benchmark_repetitions=10]
// One iteration is one picture. The element is driven through GstHarness: 1600 sample frames of
// 48 kHz stereo in (1/30 s), one BGRx picture out, so the time is everything the element does
// for a picture (buffering, the engine's analysis, two module steps with trails, bilinear
// scaling into a pooled buffer). orvel render's work is its own parts as its pipeline runs them:
// the same engine, and its scaler (bicubic, the lit part only) to yuv420p (its video outputs)
// and to BGRA (its raw and picture outputs, the nearest to BGRx). With repetitions the table uses
// each one's fastest.
#include <benchmark/benchmark.h>
#include <dlfcn.h>
#include <gst/check/gstharness.h>
#include <gst/gst.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "engine/engine.h"
#include "host/output/picture.h"
#include "tests/support/xorshift.h"

namespace orvel::bench {
namespace {

constexpr int kWidth = 1280, kHeight = 720, kFps = 30, kRate = 48000;
constexpr int kFramesPerPicture = kRate / kFps;
constexpr double kSeconds = 20;  // of music, played round and round

// Kick, chord and hi-hat, as in the element's tests.
const std::vector<float>& Music() {
    static const std::vector<float> music = [] {
        const auto frames = static_cast<size_t>(kSeconds * kRate);
        std::vector<float> out(2 * frames);
        testing::XorShift noise{12345};
        constexpr double kPi = 3.14159265358979323846;
        for (size_t i = 0; i < frames; ++i) {
            const double t = static_cast<double>(i) / kRate;
            const double beat = std::fmod(t, 0.5), off = std::fmod(t + 0.25, 0.5);
            const double v = 0.6 * std::exp(-beat * 18) * std::sin(2 * kPi * 55 * beat) +
                             0.08 * (0.5 + 0.5 * std::sin(2 * kPi * t / 3)) *
                                 (std::sin(2 * kPi * 220 * t) + std::sin(2 * kPi * 329.6 * t)) +
                             0.15 * std::exp(-off * 60) *
                                 (static_cast<double>(noise.Next()) / 4294967296.0 - 0.5);
            out[2 * i] = static_cast<float>(v);
            out[2 * i + 1] = static_cast<float>(0.9 * v);
        }
        return out;
    }();
    return music;
}

std::string ModulePath() {
    return std::string(ORVEL_GST_PLUGIN_DIR) + "/orvel.so";
}

void Element(benchmark::State& state) {
    GstHarness* h = gst_harness_new("orvel");
    if (!h) {
        state.SkipWithError("no orvel element (is GST_PLUGIN_PATH right?)");
        return;
    }
    g_object_set(h->element, "module", ModulePath().c_str(), nullptr);
    gst_harness_set_src_caps_str(
        h, "audio/x-raw,format=F32LE,layout=interleaved,channels=2,rate=48000");
    gst_harness_set_sink_caps_str(h,
                                  "video/x-raw,format=BGRx,width=1280,height=720,framerate=30/1");
    gst_harness_play(h);
    const std::vector<float>& music = Music();
    const size_t frames = music.size() / 2;
    size_t at = 0;
    guint64 pushed = 0;
    int64_t pictures = 0;
    auto push = [&] {
        GstBuffer* buffer = gst_buffer_new_allocate(nullptr, kFramesPerPicture * 8, nullptr);
        if (at + kFramesPerPicture > frames) at = 0;
        gst_buffer_fill(buffer, 0, music.data() + 2 * at, kFramesPerPicture * 8);
        GST_BUFFER_PTS(buffer) = gst_util_uint64_scale_int(pushed, GST_SECOND, kRate);
        pushed += kFramesPerPicture;
        at += kFramesPerPicture;
        return gst_harness_push(h, buffer);
    };
    // The first pictures wait for the second half of their windows: fill that first.
    for (int i = 0; i < 2; ++i) push();
    while (GstBuffer* b = gst_harness_try_pull(h)) gst_buffer_unref(b);
    for (auto _ : state) {
        if (push() != GST_FLOW_OK) {
            state.SkipWithError("the element refused audio");
            break;
        }
        while (GstBuffer* b = gst_harness_try_pull(h)) gst_buffer_unref(b), ++pictures;
    }
    state.counters["pictures/iteration"] =
        benchmark::Counter(static_cast<double>(pictures) / static_cast<double>(state.iterations()));
    gst_harness_teardown(h);
}

// orvel render's per-picture work, with its own parts as its pipeline runs them: the engine (the
// moment's window through the analysis with FFmpeg's transform, the module steps with trails)
// and its scaler (bicubic, one thread) into a frame of `format` from its pool.
void OrvelRender(benchmark::State& state, AVPixelFormat format) {
    Result<Module> module = Module::Load(ModulePath());
    if (!module) {
        state.SkipWithError(module.message().c_str());
        return;
    }
    EngineSettings settings;
    settings.sampleRate = kRate;
    settings.width = kWidth;
    settings.height = kHeight;
    settings.window = WindowPlace::Centred;
    settings.clock = ClockStart::Zero;
    Result<std::unique_ptr<Engine>> engine =
        Engine::Create(std::make_shared<const Module>(std::move(*module)), settings);
    if (!engine) {
        state.SkipWithError(engine.message().c_str());
        return;
    }
    Result<Scaler> scaler = Scaler::Create((*engine)->surface(), kWidth, kHeight, format);
    if (!scaler) {
        state.SkipWithError("cannot set up orvel render's scaler");
        return;
    }
    const std::vector<float>& music = Music();
    (*engine)->sound().Append(music.data(), static_cast<int64_t>(music.size() / 2), 2);
    const FrameRate rate{kFps, 1};
    // The music loops, as it does for the element.
    const auto loop = static_cast<int64_t>((kSeconds - 0.1) * kFps);
    int64_t n = 0;
    for (auto _ : state) {
        const Surface& picture =
            (*engine)->Picture(Moment::Frame(rate, n % loop).ClockedBy(Moment::Frame(rate, n)));
        Result<FramePtr> frame = scaler->Scale(picture.pixels());
        benchmark::DoNotOptimize(frame);
        ++n;
    }
}

void OrvelRenderYuv420p(benchmark::State& state) {
    OrvelRender(state, AV_PIX_FMT_YUV420P);
}
void OrvelRenderBgra(benchmark::State& state) {
    OrvelRender(state, AV_PIX_FMT_BGRA);
}

BENCHMARK(Element)->Unit(benchmark::kMicrosecond);
BENCHMARK(OrvelRenderYuv420p)->Unit(benchmark::kMicrosecond);
BENCHMARK(OrvelRenderBgra)->Unit(benchmark::kMicrosecond);

// The console report, then each benchmark's fastest run and the element's ratio to each.
class TableReporter : public benchmark::ConsoleReporter {
  public:
    std::map<std::string, double> fastest;  // ns per picture
    void ReportRuns(const std::vector<Run>& runs) override {
        for (const Run& run : runs) {
            if (run.run_type != Run::RT_Iteration || run.error_occurred) continue;
            const double ns = run.GetAdjustedRealTime() * 1000.0;  // reported in microseconds
            auto [it, fresh] = fastest.try_emplace(run.run_name.function_name, ns);
            if (!fresh && ns < it->second) it->second = ns;
        }
        ConsoleReporter::ReportRuns(runs);
    }
};

}  // namespace
}  // namespace orvel::bench

int main(int argc, char** argv) {
    setenv("GST_PLUGIN_PATH", ORVEL_GST_PLUGIN_DIR, 0);
    setenv("GST_REGISTRY", ORVEL_GST_PLUGIN_DIR "/bench-registry.bin", 0);
    // Scanned in this process: a sanitized plugin cannot load in GStreamer's scanner program.
    setenv("GST_REGISTRY_FORK", "no", 0);
    gst_init(&argc, &argv);
    benchmark::Initialize(&argc, argv);
    orvel::bench::TableReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    auto& t = reporter.fastest;
    if (t.count("Element") && t.count("OrvelRenderYuv420p") && t.count("OrvelRenderBgra")) {
        std::printf(
            "\n| 1280x720, 30 fps, music | element | orvel render (yuv420p) | "
            "orvel render (BGRA) |\n|---|---|---|---|\n");
        std::printf("| us per picture | %.0f | %.0f | %.0f |\n", t["Element"] / 1000,
                    t["OrvelRenderYuv420p"] / 1000, t["OrvelRenderBgra"] / 1000);
        std::printf("| element / this | 1.00 | %.2f | %.2f |\n",
                    t["Element"] / t["OrvelRenderYuv420p"], t["Element"] / t["OrvelRenderBgra"]);
    }
    benchmark::Shutdown();
    return 0;
}
