// orvel-bench: the render paths side by side on the same frames, with the floor of the frame's
// memory work, then a Markdown table of ns per frame and the ratios.
//   orvel-bench [Google Benchmark options, e.g. --benchmark_repetitions=5]
// Workloads: loud 1920x1080 (every petal at radius 65, the large glow), quiet 1920x1080 (silence:
// the small glow stamped 192 times on the centre) and music 1280x720 (a moving, music-like
// spectrum with beats and breaks). One iteration is one frame, timed alone: before each frame
// the region the flower can reach is put back to the background, outside the timed part, as a
// host hands over a fresh frame. The floor does each frame's 192 stamps as plain saturating adds
// of precomputed, tinted rows at precomputed centres: no clipping, tint, empty-word rule or hue
// work. With repetitions, the table gives each benchmark's median repetition, and a second table
// the spread (the fastest and the slowest) of the default path and the floor, whose ratio is the
// figure the docs quote; --benchmark_enable_random_interleaving spreads other work on the machine
// evenly over them.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "bench/floor.h"
#include "frame/frame_state.h"
#include "frame/render_frame.h"
#include "frame/render_path.h"
#include "raster/cpu_features.h"
#include "raster/glow_sprites.h"
#include "raster/stamp.h"
#include "tests/support/module_state.h"
#include "tests/support/xorshift.h"

namespace orvel::bench {
namespace {

constexpr int kCycle = 640;     // frames of input prepared: two full rocks of the spin
constexpr int32_t kReach = 80;  // how far from the centre a stamp can write, with room to spare

using testing::XorShift;

uint8_t Level(double v) {
    return static_cast<uint8_t>(std::clamp(v, 0.0, 255.0));
}

// Low bands louder, a beat every half second that hits the bass hardest, a melody wandering
// over the middle bands, some shimmer; every 8 s a 1 s break, quiet enough for the small glow.
void MusicSpectrum(int frame, uint8_t* ch0, uint8_t* ch1) {
    const double t = frame / 60.0;
    const double beat = std::exp(-(frame % 30) / 6.0);
    const bool pause = frame % 480 >= 420;
    for (int b = 0; b < 256; ++b) {
        const double centre = 120 + 60 * std::sin(t * 0.7);
        double v = 13.0 - b / 40.0 + beat * (b < 60 ? 12.0 : 3.0) +
                   6.0 * std::max(0.0, std::cos((b - centre) / 15.0)) +
                   3.0 * std::sin(t * 3.0 + b * 0.37);
        if (pause) v *= 0.2;
        ch0[b] = Level(v);
        ch1[b] = Level(v * 0.9 + 1.0);
    }
}

struct Workload {
    const char* name;
    int32_t width;
    int32_t height;
    int kind;  // 0 loud, 1 quiet, 2 music
};

constexpr Workload kWorkloads[] = {
    {"loud_1920x1080", 1920, 1080, 0},
    {"quiet_1920x1080", 1920, 1080, 1},
    {"music_1280x720", 1280, 720, 2},
};

// One workload's inputs: the spectra of kCycle frames and the background surface.
struct Inputs {
    Workload w;
    std::vector<std::vector<uint8_t>> snapshots;
    std::vector<uint32_t> background;
    std::vector<uint32_t> surface;

    explicit Inputs(const Workload& workload) : w(workload) {
        for (int f = 0; f < kCycle; ++f) {
            std::vector<uint8_t> s(1540, 0);
            if (w.kind == 0) std::memset(s.data() + 1028, 255, 512);
            if (w.kind == 2) MusicSpectrum(f, s.data() + 1028, s.data() + 1284);
            snapshots.push_back(std::move(s));
        }
        // A dim picture with the odd empty word, as a player's frame might be.
        XorShift rng{12345};
        background.resize(static_cast<size_t>(w.width) * w.height);
        for (uint32_t& word : background) {
            const uint32_t r = rng.Next();
            word = r % 32 == 0 ? 0xFF000000u : r & 0x003F3F3Fu;
        }
        surface = background;
    }

    // Puts the flower's reach back to the background.
    void Restore() {
        const int32_t x0 = std::max(0, w.width / 2 - kReach);
        const int32_t x1 = std::min(w.width, w.width / 2 + kReach);
        for (int32_t y = std::max(0, w.height / 2 - kReach);
             y < std::min(w.height, w.height / 2 + kReach); ++y) {
            const size_t row = static_cast<size_t>(y) * w.width;
            std::memcpy(&surface[row + x0], &background[row + x0], (x1 - x0) * sizeof(uint32_t));
        }
    }
};

double Seconds(std::chrono::steady_clock::time_point a, std::chrono::steady_clock::time_point b) {
    return std::chrono::duration<double>(b - a).count();
}

void RunPath(benchmark::State& state, const Workload& workload, const char* path) {
    if (!SelectRenderPath(path)) {
        state.SkipWithError("path not available on this CPU");
        return;
    }
    testing::ResetModuleState();
    Inputs in(workload);
    int frame = 0;
    for (auto _ : state) {
        in.Restore();
        const uint8_t* snapshot = in.snapshots[frame % kCycle].data();
        const auto start = std::chrono::steady_clock::now();
        RenderFrame(in.surface.data(), workload.width, workload.height, workload.width, snapshot);
        const auto end = std::chrono::steady_clock::now();
        state.SetIterationTime(Seconds(start, end));
        ++frame;
    }
    benchmark::DoNotOptimize(in.surface.data());
}

// The floor's frames: each frame's 192 centres and its sprite, tinted, in zero-padded rows.
struct FloorFrame {
    Point topLeft[kPetals * 8];
    int32_t rows;
    int32_t paddedWidth;
    uint32_t words[16 * 15];
};

std::vector<FloorFrame> PrepareFloor(const Inputs& in) {
    testing::ResetModuleState();
    SelectRenderPath("c");
    std::vector<FloorFrame> frames(kCycle);
    for (int f = 0; f < kCycle; ++f) {
        const uint8_t* snapshot = in.snapshots[f].data();
        RenderFrame(nullptr, in.w.width, in.w.height, in.w.width, snapshot);  // moves the state
        FloorFrame& out = frames[f];
        const GlowSprite sprite = frameState.quiet ? SmallGlowSprite() : LargeGlowSprite();
        out.rows = (sprite.count + sprite.rowWidth - 1) / sprite.rowWidth;
        out.paddedWidth = sprite.rowWidth == 15 ? 16 : 12;
        uint32_t tinted[224];
        TintSprite(sprite.pixels, sprite.count, tinted);
        std::fill(std::begin(out.words), std::end(out.words), 0u);
        for (int32_t k = 0; k < sprite.count; ++k) {
            out.words[k / sprite.rowWidth * out.paddedWidth + k % sprite.rowWidth] = tinted[k];
        }
        int n = 0;
        for (int32_t i = 1; i <= kPetals; ++i) {
            const uint8_t* ch0 = snapshot + kSpectrumOffset0;
            const uint8_t* ch1 = snapshot + kSpectrumOffset1;
            const int32_t radius = PetalRadius((ch0[10 * i] + ch1[10 * i]) / 2);
            for (const Point& c :
                 PetalCentres(i, radius, frameState.spinAngle, in.w.width, in.w.height)) {
                out.topLeft[n++] = {c.x - sprite.rowWidth / 2,
                                    c.y - sprite.count / sprite.rowWidth / 2};
            }
        }
    }
    return frames;
}

void RunFloor(benchmark::State& state, const Workload& workload) {
    const bool avx2 = DetectCpuFeatures().avx2;
    Inputs in(workload);
    const std::vector<FloorFrame> frames = PrepareFloor(in);
    int frame = 0;
    for (auto _ : state) {
        in.Restore();
        const FloorFrame& f = frames[frame % kCycle];
        uint32_t* buffer = in.surface.data();
        const ptrdiff_t pitch = workload.width;
        const auto start = std::chrono::steady_clock::now();
        for (const Point& p : f.topLeft) {
            uint32_t* dest = buffer + p.y * pitch + p.x;
            if (avx2) {
                AddRows_AVX2(dest, pitch, f.words, f.rows, f.paddedWidth);
            } else {
                AddRows_SSE2(dest, pitch, f.words, f.rows, f.paddedWidth);
            }
        }
        const auto end = std::chrono::steady_clock::now();
        state.SetIterationTime(Seconds(start, end));
        ++frame;
    }
    benchmark::DoNotOptimize(in.surface.data());
    state.SetLabel(avx2 ? "avx2 adds" : "sse2 adds");
}

// Keeps each benchmark's time per frame: the median repetition when there are several, and the
// fastest and the slowest.
class TableReporter : public benchmark::ConsoleReporter {
  public:
    std::map<std::string, double> ns, least, most;

    void ReportRuns(const std::vector<Run>& runs) override {
        for (const Run& run : runs) {
            if (run.error_occurred) continue;
            const std::string& name = run.run_name.function_name;
            const double time = run.GetAdjustedRealTime();
            if (run.run_type == Run::RT_Iteration) {
                ns.emplace(name, time);  // a single run; the aggregates below replace it
                least.emplace(name, time);
                most.emplace(name, time);
            } else if (run.aggregate_name == "median") {
                ns[name] = time;
            } else if (run.aggregate_name == "min") {
                least[name] = time;
            } else if (run.aggregate_name == "max") {
                most[name] = time;
            }
        }
        ConsoleReporter::ReportRuns(runs);
    }
};

std::string Figure(const std::map<std::string, double>& ns, const std::string& name) {
    const auto it = ns.find(name);
    if (it == ns.end()) return "–";
    char text[32];
    std::snprintf(text, sizeof text, "%.0f", it->second);
    return text;
}

void PrintTable(const std::map<std::string, double>& ns, const std::map<std::string, double>& least,
                const std::map<std::string, double>& most) {
    const std::string fast = PathForRequest(nullptr);
    std::printf(
        "\n| workload | reference | c | sse2 | avx2 | floor | default (%s) / floor "
        "| reference / default | default / default on loud |\n",
        fast.c_str());
    std::printf("|---|---|---|---|---|---|---|---|---|\n");
    const double loud = ns.count(std::string(kWorkloads[0].name) + "/" + fast)
                            ? ns.at(std::string(kWorkloads[0].name) + "/" + fast)
                            : 0;
    for (const Workload& w : kWorkloads) {
        const std::string base = std::string(w.name) + "/";
        std::printf("| %s (ns/frame) |", w.name);
        for (const char* path : {"reference", "c", "sse2", "avx2", "floor"}) {
            std::printf(" %s |", Figure(ns, base + path).c_str());
        }
        const auto d = ns.find(base + fast), f = ns.find(base + "floor"),
                   r = ns.find(base + "reference");
        if (d != ns.end() && f != ns.end() && r != ns.end() && loud > 0) {
            std::printf(" %.2f | %.0f | %.2f |\n", d->second / f->second, r->second / d->second,
                        d->second / loud);
        } else {
            std::printf(" – | – | – |\n");
        }
    }
    std::printf("\n| workload | default (%s), fastest-slowest | floor, fastest-slowest |\n",
                fast.c_str());
    std::printf("|---|---|---|\n");
    for (const Workload& w : kWorkloads) {
        const std::string base = std::string(w.name) + "/";
        std::printf("| %s (ns/frame) | %s-%s | %s-%s |\n", w.name,
                    Figure(least, base + fast).c_str(), Figure(most, base + fast).c_str(),
                    Figure(least, base + "floor").c_str(), Figure(most, base + "floor").c_str());
    }
}

double Fastest(const std::vector<double>& v) {
    return *std::min_element(v.begin(), v.end());
}
double Slowest(const std::vector<double>& v) {
    return *std::max_element(v.begin(), v.end());
}

}  // namespace
}  // namespace orvel::bench

int main(int argc, char** argv) {
    using namespace orvel::bench;
    for (const Workload& w : kWorkloads) {
        for (const char* path : orvel::kRenderPathNames) {
            benchmark::RegisterBenchmark((std::string(w.name) + "/" + path).c_str(),
                                         [&w, path](benchmark::State& s) { RunPath(s, w, path); })
                ->UseManualTime()
                ->Unit(benchmark::kNanosecond)
                ->ComputeStatistics("min", Fastest)
                ->ComputeStatistics("max", Slowest);
        }
        benchmark::RegisterBenchmark((std::string(w.name) + "/floor").c_str(),
                                     [&w](benchmark::State& s) { RunFloor(s, w); })
            ->UseManualTime()
            ->Unit(benchmark::kNanosecond)
            ->ComputeStatistics("min", Fastest)
            ->ComputeStatistics("max", Slowest);
    }
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    TableReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    PrintTable(reporter.ns, reporter.least, reporter.most);
    benchmark::Shutdown();
    return 0;
}
