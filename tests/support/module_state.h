// Puts every piece of the module's state back to its value at load, so that tests linking the
// module's code directly can each start as a freshly loaded module would.
#pragma once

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

}  // namespace orvel::testing
