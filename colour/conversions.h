// Conversion between pixel words and wheel-based hue, saturation and value, in IEEE double
// precision with every conversion to an integer truncating toward zero. The rounding of each step
// decides the pixels, so the order of operations is fixed; see conversions.cpp.
#pragma once

#include <cstdint>

#include "colour/hue_wheel.h"

namespace orvel {

struct HsvColor {
    int32_t hue;        // wheel index 0 … 1529
    double saturation;  // 0.0 … 1.0
    double value;       // 0.0 … 1.0
};

// The double nearest to one 255th (bit pattern 0x3F70101010101010). The conversions multiply by
// it and never divide by 255.
inline constexpr double kInv255 = 1.0 / 255.0;

// Index of the first wheel entry equal to (red, green, blue), or 0 when there is none.
int32_t FindWheelIndex(int32_t red, int32_t green, int32_t blue);

// The word's top lane is ignored.
HsvColor RgbToHsv(uint32_t word);

// Returns a word with a zero top lane. Reads HueWheel[hsv.hue] unchecked (hue must be 0 … 1529)
// unless value or saturation is exactly 0.
uint32_t HsvToRgb(HsvColor hsv);

}  // namespace orvel
