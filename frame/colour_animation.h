// The hue advance of the two glow images: every frame each stored word of SmallGlow (all 121)
// and then LargeGlow is converted to hue, saturation and value, moved hueStep wheel units and
// converted back, in place, so the shift accumulates from frame to frame. Every word it writes has
// a zero top lane.
#pragma once

#include <cstdint>

namespace orvel {

inline constexpr int32_t hueStep = 20;
inline constexpr float kGainStep = 0.01f;  // passed to StepColorGains every frame

// The word's hue moved by hueStep, wrapped into 0 … 1529. ShiftHue scans the wheel for the hue;
// ShiftHueDirect calculates the index and gives the same word for every input.
uint32_t ShiftHue(uint32_t word);
uint32_t ShiftHueDirect(uint32_t word);

// The reference form: every word through ShiftHue.
void ShiftSpriteHues();

// The same words, faster: each stored word remembers the last word it was shifted from and the
// result, and reuses it when the word comes round unchanged (greys after their first shift, most
// of SmallGlow after its third); the others look in a small table of recent shifts keyed by the
// word, and only then go through ShiftHueDirect. An image whose words were all their own shifts
// last frame, and which still holds them, is left as it is after one comparison (LargeGlow after
// its first frame). The memories hold only values of a pure function of the word, checked against
// the images before use, so they need no resetting when the images are.
void ShiftSpriteHuesFast();

}  // namespace orvel
