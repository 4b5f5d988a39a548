// Puts every piece of the module's state back to its value at load, so that tests linking the
// module's code directly can each start as a freshly loaded module would; and saves, restores and
// compares that state, so that two render paths can each draw a frame from the same start.
#pragma once

#include <cstdio>
#include <cstring>
#include <string>

#include "colour/gain_cycler.h"
#include "colour/hue_wheel.h"
#include "colour/random_state.h"
#include "frame/frame_state.h"
#include "raster/glow_sprites.h"

namespace orvel::testing {

inline void ResetModuleState() {
    frameState = FrameState{};
    colorGains = ColorGains{};
    gainCycler = GainCycler{};
    SmallGlow = kSmallGlowImage;
    LargeGlow = kLargeGlowImage;
    WriteRandomState(1);
    HueWheel = MakeHueWheel();
}

// Everything a frame can change besides the surface, to run two paths from the same start.
struct ModuleStateCopy {
    FrameState frame;
    ColorGains gains;
    GainCycler cycler;
    std::array<uint32_t, 121> small;
    std::array<uint32_t, 224> large;
    uint32_t random;
};

inline ModuleStateCopy SaveModuleState() {
    return {frameState, colorGains, gainCycler, SmallGlow, LargeGlow, ReadRandomState()};
}

inline void RestoreModuleState(const ModuleStateCopy& s) {
    frameState = s.frame;
    colorGains = s.gains;
    gainCycler = s.cycler;
    SmallGlow = s.small;
    LargeGlow = s.large;
    WriteRandomState(s.random);
}

// Empty when equal to the bit, otherwise the first field that differs.
inline std::string DifferenceBetween(const ModuleStateCopy& a, const ModuleStateCopy& b) {
    auto same = [](const auto& x, const auto& y) { return std::memcmp(&x, &y, sizeof x) == 0; };
    const FrameState& f = a.frame;
    const FrameState& g = b.frame;
    if (f.width != g.width || f.height != g.height || f.pitch != g.pitch) return "geometry";
    if (!same(f.spinAngle, g.spinAngle) || !same(f.spinRate, g.spinRate)) return "spin";
    if (f.quiet != g.quiet) return "quiet flag";
    if (!same(a.gains, b.gains)) return "colour gains";
    if (!same(a.cycler, b.cycler)) return "gain cycler";
    if (a.random != b.random) return "random state";
    for (size_t i = 0; i < a.small.size(); ++i) {
        if (a.small[i] != b.small[i]) {
            char text[80];
            std::snprintf(text, sizeof text, "SmallGlow word %zu: %08X vs %08X", i, a.small[i],
                          b.small[i]);
            return text;
        }
    }
    for (size_t i = 0; i < a.large.size(); ++i) {
        if (a.large[i] != b.large[i]) {
            char text[80];
            std::snprintf(text, sizeof text, "LargeGlow word %zu: %08X vs %08X", i, a.large[i],
                          b.large[i]);
            return text;
        }
    }
    return {};
}

}  // namespace orvel::testing
