// The hue advance of the two glow images: every frame each stored word of SmallGlow (all 121)
// and then LargeGlow is converted to hue, saturation and value, moved hueStep wheel units and
// converted back, in place, so the shift accumulates from frame to frame.
#pragma once

#include <cstdint>

namespace orvel {

inline constexpr int32_t hueStep = 20;
inline constexpr float kGainStep = 0.01f;  // passed to StepColorGains every frame

// The word's hue moved by hueStep, wrapped into 0 … 1529.
uint32_t ShiftHue(uint32_t word);

void ShiftSpriteHues();

}  // namespace orvel
