// orvel-longrun: renders many frames (ten million by default) through the module's descriptor on a
// small surface with random spectra, checking after every frame that Render returned 1, that
// nothing outside the surface's rectangle was written, and that the module's state keeps its
// bounds: each colour gain within gainMin … gainMax, the gain mode within 0 … 12, the spin angle
// within ±0.81 and every word of both glow sprites with a zero top lane. It also times the run in
// blocks and reports the last block's time per frame against the first's, to show that a frame
// does not get slower as the module's state ages. Exits non-zero at the first violation, or when
// --max-slowdown is given and the ratio exceeds it.
#include <chrono>
#include <cinttypes>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "colour/gain_cycler.h"
#include "frame/frame_state.h"
#include "frame/render_path.h"
#include "module/module_info.h"
#include "raster/glow_sprites.h"
#include "tests/support/surface.h"

namespace {

constexpr const char* kUsage =
    "usage: orvel-longrun [--frames N] [--size WxH] [--pitch P] [--blocks B] [--seed S]\n"
    "                     [--path NAME] [--max-slowdown R]\n"
    "  Renders N frames (default 10000000) on a WxH surface (default 64x48) with pitch P\n"
    "  (default width + 3; negative for bottom-up) and random spectra from seed S, checking the\n"
    "  module's bounds after every frame. Times B blocks (default 20) and reports the last "
    "block's\n"
    "  time per frame over the first's; with --max-slowdown, fails when that ratio exceeds R.\n"
    "  --path forces a render path (as ORVEL_PATH does).\n";

struct Options {
    int64_t frames = 10'000'000;
    int32_t width = 64, height = 48, pitch = 0;
    bool pitchGiven = false;
    int blocks = 20;
    uint32_t seed = 1;
    const char* path = nullptr;
    double maxSlowdown = 0.0;  // 0: report only
};

bool ParseOptions(int argc, char** argv, Options& o) {
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        const char* v = i + 1 < argc ? argv[i + 1] : nullptr;
        if (a == "--help" || a == "-h") return false;
        if (!v) return false;
        ++i;
        if (a == "--frames") {
            o.frames = std::strtoll(v, nullptr, 10);
        } else if (a == "--size") {
            if (std::sscanf(v, "%dx%d", &o.width, &o.height) != 2) return false;
        } else if (a == "--pitch") {
            o.pitch = static_cast<int32_t>(std::strtol(v, nullptr, 10));
            o.pitchGiven = true;
        } else if (a == "--blocks") {
            o.blocks = std::atoi(v);
        } else if (a == "--seed") {
            o.seed = static_cast<uint32_t>(std::strtoul(v, nullptr, 10));
        } else if (a == "--path") {
            o.path = v;
        } else if (a == "--max-slowdown") {
            o.maxSlowdown = std::strtod(v, nullptr);
        } else {
            return false;
        }
    }
    if (!o.pitchGiven) o.pitch = o.width + 3;
    return o.frames > 0 && o.blocks > 0 && o.width > 0 && o.height > 0 &&
           std::abs(static_cast<int64_t>(o.pitch)) >= o.width;
}

uint32_t XorShift(uint32_t& s) {
    s ^= s << 13;
    s ^= s >> 17;
    s ^= s << 5;
    return s;
}

// A spectrum as music gives it, varied enough to visit every branch of a frame: about one frame
// in eight quiet, the others loud with petal bands from silent to beyond the radius cap.
void RandomSpectrum(uint32_t& seed, uint8_t* snapshot) {
    const bool quiet = (XorShift(seed) & 7) == 0;
    for (int channel = 0; channel < 2; ++channel) {
        uint8_t* bands = snapshot + (channel == 0 ? 1028 : 1284);
        for (int b = 0; b < 256; ++b) {
            const uint32_t r = XorShift(seed);
            if (quiet) {
                bands[b] = static_cast<uint8_t>(r % 21);  // averages 10 or less
            } else if (b % 10 == 0) {
                bands[b] = static_cast<uint8_t>(r % 20);  // radii 0 … 65
            } else {
                bands[b] = static_cast<uint8_t>(r);
            }
        }
    }
}

// Empty while the module's state keeps its bounds.
std::string StateViolation() {
    using namespace orvel;
    const float lo = gainCycler.gainMin, hi = gainCycler.gainMax;
    const float gains[] = {colorGains.red, colorGains.green, colorGains.blue};
    const char* names[] = {"red", "green", "blue"};
    char text[160];
    for (int i = 0; i < 3; ++i) {
        if (!(gains[i] >= lo && gains[i] <= hi)) {
            std::snprintf(text, sizeof text, "%s gain %.9g outside %.9g ... %.9g", names[i],
                          static_cast<double>(gains[i]), static_cast<double>(lo),
                          static_cast<double>(hi));
            return text;
        }
    }
    if (gainCycler.gainMode < 0 || gainCycler.gainMode > 12) {
        std::snprintf(text, sizeof text, "gain mode %d outside 0 ... 12", gainCycler.gainMode);
        return text;
    }
    if (!(std::fabs(frameState.spinAngle) <= 0.81)) {
        std::snprintf(text, sizeof text, "spin angle %.17g beyond +-0.81", frameState.spinAngle);
        return text;
    }
    for (size_t i = 0; i < SmallGlow.size(); ++i) {
        if (SmallGlow[i] >> 24) {
            std::snprintf(text, sizeof text, "SmallGlow word %zu is 0x%08X", i, SmallGlow[i]);
            return text;
        }
    }
    for (size_t i = 0; i < LargeGlow.size(); ++i) {
        if (LargeGlow[i] >> 24) {
            std::snprintf(text, sizeof text, "LargeGlow word %zu is 0x%08X", i, LargeGlow[i]);
            return text;
        }
    }
    return {};
}

double Seconds(std::chrono::steady_clock::duration d) {
    return std::chrono::duration<double>(d).count();
}

}  // namespace

int main(int argc, char** argv) {
    Options o;
    if (!ParseOptions(argc, argv, o)) {
        std::fputs(kUsage, stderr);
        return 2;
    }
    if (o.path && !orvel::SelectRenderPath(o.path)) {
        std::fprintf(stderr, "orvel-longrun: render path %s is not available here\n", o.path);
        return 2;
    }
    const ModuleInfo* info = QueryModule();
    info->initialize();

    orvel::testing::GuardedSurface surface(o.width, o.height, o.pitch);
    std::vector<uint8_t> snapshot(1540, 0);
    uint32_t seed = o.seed ? o.seed : 1;

    const int64_t blockFrames = o.frames / o.blocks > 0 ? o.frames / o.blocks : o.frames;
    std::vector<double> blockSeconds;
    auto blockStart = std::chrono::steady_clock::now();
    const auto start = blockStart;
    for (int64_t frame = 1; frame <= o.frames; ++frame) {
        RandomSpectrum(seed, snapshot.data());
        // The host's own clearing, here of the rectangle only, with now and then the empty word.
        const uint32_t fill = (frame & 255) == 0 ? 0xFF000000u : 0;
        for (int32_t y = 0; y < o.height; ++y)
            for (int32_t x = 0; x < o.width; ++x) surface.at(x, y) = fill;

        const int32_t result =
            info->render(surface.top(), o.width, o.height, o.pitch, snapshot.data());
        std::string problem =
            result == 1 ? StateViolation() : "Render returned " + std::to_string(result);
        if (problem.empty()) problem = surface.GuardsIntact();
        if (!problem.empty()) {
            std::fprintf(stderr, "orvel-longrun: frame %" PRId64 ": %s\n", frame, problem.c_str());
            return 1;
        }
        if (frame % blockFrames == 0 && static_cast<int>(blockSeconds.size()) < o.blocks) {
            const auto now = std::chrono::steady_clock::now();
            blockSeconds.push_back(Seconds(now - blockStart));
            blockStart = now;
        }
    }
    const double total = Seconds(std::chrono::steady_clock::now() - start);

    const double perFrame = 1e6 / static_cast<double>(blockFrames);  // µs per frame per second
    double fastest = blockSeconds.front(), slowest = blockSeconds.front();
    for (double s : blockSeconds) {
        fastest = s < fastest ? s : fastest;
        slowest = s > slowest ? s : slowest;
    }
    const double ratio = blockSeconds.back() / blockSeconds.front();
    std::printf("orvel-longrun: %" PRId64
                " frames on %dx%d (pitch %d), path %s, in %.1f s: every check "
                "held\n"
                "  time per frame, %zu blocks of %" PRId64
                ": first %.2f us, last %.2f us, fastest %.2f "
                "us, slowest %.2f us; last/first %.3f\n",
                o.frames, o.width, o.height, o.pitch, orvel::ActiveRenderPath(), total,
                blockSeconds.size(), blockFrames, blockSeconds.front() * perFrame,
                blockSeconds.back() * perFrame, fastest * perFrame, slowest * perFrame, ratio);
    if (o.maxSlowdown > 0 && ratio > o.maxSlowdown) {
        std::fprintf(stderr,
                     "orvel-longrun: the last block took %.3f times the first's, over %.3f\n",
                     ratio, o.maxSlowdown);
        return 1;
    }
    return 0;
}
