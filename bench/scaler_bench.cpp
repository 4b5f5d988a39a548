// orvel-scaler-bench: what orvel render's scaler costs a 1280x720 frame for each output it feeds,
// opaque and transparent, and a 3840x2160 BGRA frame (raw frames) on one thread and on four, and
// what a palette (a lookup per module pixel) and the silence's fade cost the surface of a
// 1280x720 frame, then a Markdown table of the transparent paths against the opaque, of four
// threads against one, and of the palette against the scaling it comes before.
//   orvel-scaler-bench [Google Benchmark options, e.g. --benchmark_repetitions=5]
// One iteration is one frame scaled from the module's surface (the flower after a second of
// steps with trails, as a render holds it) into a frame of the scaler's pool, given back before
// the next as a sink gives it. A transparent frame's alpha and straight colour are made from the
// opaque picture's, pixel by pixel, as it is written.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "analysis/snapshot.h"
#include "engine/look_options.h"
#include "engine/module.h"
#include "engine/palette.h"
#include "engine/surface_size.h"
#include "engine/trails.h"
#include "host/output/picture.h"

namespace orvel::bench {
namespace {

constexpr int kWidth = 1280, kHeight = 720;

// The surface after 60 steps of a loud, uneven spectrum: petals of many sizes, glows and trails,
// for a picture of width x height.
const Trails* Flower(int width, int height) {
    static std::map<std::pair<int, int>, std::unique_ptr<Trails>> flowers;
    std::unique_ptr<Trails>& trails = flowers[{width, height}];
    if (trails) return trails.get();
    static Result<Module> module = Module::Load(ORVEL_MODULE_PATH);
    if (!module) return nullptr;
    const SurfaceSize surface = SurfaceFor(width, height, 0);
    trails =
        std::make_unique<Trails>(module->renderOp(), surface.width, surface.height, kDefaultFade);
    Snapshot snapshot{};
    for (int step = 0; step < 60; ++step) {
        for (int c = 0; c < 2; ++c)
            for (int band = 0; band < kBands; ++band)
                snapshot[kSpectrumOffset[c] + band] =
                    static_cast<uint8_t>(8 + (band * 7 + step * 3 + c * 5) % 13);
        trails->Step(snapshot, true);
    }
    return trails.get();
}

void Scale(benchmark::State& state, AVPixelFormat format, Alpha alpha, int width = kWidth,
           int height = kHeight, int threads = 1) {
    const Trails* flower = Flower(width, height);
    if (!flower) {
        state.SkipWithError("cannot load the module");
        return;
    }
    Result<Scaler> scaler = Scaler::Create(SurfaceSize{flower->width(), flower->height()}, width,
                                           height, format, alpha, threads);
    if (!scaler) {
        state.SkipWithError(scaler.message().c_str());
        return;
    }
    for (auto _ : state) {
        Result<FramePtr> frame = scaler->Scale(flower->pixels());
        benchmark::DoNotOptimize(frame);
    }
}

void OpaqueYuv420p(benchmark::State& s) {
    Scale(s, AV_PIX_FMT_YUV420P, Alpha::Opaque);
}
void OpaqueRgb24(benchmark::State& s) {
    Scale(s, AV_PIX_FMT_RGB24, Alpha::Opaque);
}
void TransparentRgba(benchmark::State& s) {
    Scale(s, AV_PIX_FMT_RGBA, Alpha::Brightness);
}
void TransparentYuva420p(benchmark::State& s) {
    Scale(s, AV_PIX_FMT_YUVA420P, Alpha::Brightness);
}
void TransparentYuva444p10(benchmark::State& s) {
    Scale(s, AV_PIX_FMT_YUVA444P10LE, Alpha::Brightness);
}

BENCHMARK(OpaqueYuv420p)->Unit(benchmark::kMicrosecond);
BENCHMARK(OpaqueRgb24)->Unit(benchmark::kMicrosecond);
BENCHMARK(TransparentRgba)->Unit(benchmark::kMicrosecond);
BENCHMARK(TransparentYuva420p)->Unit(benchmark::kMicrosecond);
BENCHMARK(TransparentYuva444p10)->Unit(benchmark::kMicrosecond);

void Raw3840x2160(benchmark::State& s) {
    Scale(s, AV_PIX_FMT_BGRA, Alpha::Opaque, 3840, 2160, 1);
}
void Raw3840x2160FourThreads(benchmark::State& s) {
    Scale(s, AV_PIX_FMT_BGRA, Alpha::Opaque, 3840, 2160, 4);
}
// The palette over the module's surface, as the engine lays it before the scaler: a gradient's
// table, and the module's own colours faded by a silence.
void Colour(benchmark::State& state, const char* palette) {
    const Trails* flower = Flower(kWidth, kHeight);
    if (!flower) {
        state.SkipWithError("cannot load the module");
        return;
    }
    const auto count = static_cast<size_t>(flower->width()) * flower->height();
    std::vector<uint32_t> out(count);
    Result<Palette> p = ParsePalette(palette);
    PaletteTable table{};
    MakePaletteTable(*p, 256, table);
    for (auto _ : state) {
        if (p->IsModule())
            ScaleLight_C(128, flower->pixels(), out.data(), count);
        else
            ApplyPalette_C(table, flower->pixels(), out.data(), count);
        benchmark::DoNotOptimize(out.data());
    }
}
void PaletteGradient(benchmark::State& s) {
    Colour(s, "fire");
}
void SilenceFade(benchmark::State& s) {
    Colour(s, "module");
}
BENCHMARK(PaletteGradient)->Unit(benchmark::kMicrosecond);
BENCHMARK(SilenceFade)->Unit(benchmark::kMicrosecond);

BENCHMARK(Raw3840x2160)->Unit(benchmark::kMicrosecond)->UseRealTime();
BENCHMARK(Raw3840x2160FourThreads)->Unit(benchmark::kMicrosecond)->UseRealTime();

// The console report, keeping each benchmark's fastest run for the table.
class TableReporter : public benchmark::ConsoleReporter {
  public:
    std::map<std::string, double> fastest;  // us per frame
    void ReportRuns(const std::vector<Run>& runs) override {
        for (const Run& run : runs) {
            if (run.run_type != Run::RT_Iteration || run.error_occurred) continue;
            const double us = run.GetAdjustedRealTime();
            auto [it, fresh] = fastest.try_emplace(run.run_name.function_name, us);
            if (!fresh && us < it->second) it->second = us;
        }
        ConsoleReporter::ReportRuns(runs);
    }
};

}  // namespace
}  // namespace orvel::bench

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    orvel::bench::TableReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    auto& t = reporter.fastest;
    const char* rows[][3] = {
        {"TransparentRgba", "OpaqueRgb24", ".png RGBA against RGB"},
        {"TransparentYuva420p", "OpaqueYuv420p", ".webm yuva420p against yuv420p"},
        {"TransparentYuva444p10", "OpaqueYuv420p", ".mov yuva444p10le against yuv420p"}};
    std::printf("\n| 1280x720 frame | us | opaque us | ratio |\n|---|---|---|---|\n");
    for (const auto& [transparent, opaque, name] : rows)
        if (t.count(transparent) && t.count(opaque))
            std::printf("| %s | %.0f | %.0f | %.2f |\n", name, t[transparent], t[opaque],
                        t[transparent] / t[opaque]);
    for (const char* colour : {"PaletteGradient", "SilenceFade"})
        if (t.count(colour) && t.count("OpaqueYuv420p"))
            std::printf("| %s, before the scaler | %.0f | %.0f | %.2f |\n", colour, t[colour],
                        t["OpaqueYuv420p"], t[colour] / t["OpaqueYuv420p"]);
    if (t.count("Raw3840x2160") && t.count("Raw3840x2160FourThreads"))
        std::printf(
            "\n| 3840x2160 BGRA | one thread us | four threads us | ratio |\n"
            "|---|---|---|---|\n| raw frames | %.0f | %.0f | %.2f |\n",
            t["Raw3840x2160"], t["Raw3840x2160FourThreads"],
            t["Raw3840x2160FourThreads"] / t["Raw3840x2160"]);
    benchmark::Shutdown();
    return 0;
}
