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

// Finds the hue of a saturated colour: the index of the wheel entry equal to (red, green, blue),
// or 0 when there is none.
using WheelLookup = int32_t (*)(int32_t red, int32_t green, int32_t blue);

// The lookup as the wheel defines it: a scan for the first equal entry.
int32_t FindWheelIndex(int32_t red, int32_t green, int32_t blue);

// The same index calculated from the wheel's six segments without reading the table: one lane at
// 255, one at 0, the third giving the step within its segment. Any other triple, lanes outside
// 0 … 255 included, gives 0.
int32_t WheelIndexDirect(int32_t red, int32_t green, int32_t blue);

// The word's top lane is ignored. RgbToHsv finds the hue with FindWheelIndex; RgbToHsvWith with
// the lookup it is given and is otherwise the same calculation.
HsvColor RgbToHsv(uint32_t word);
HsvColor RgbToHsvWith(uint32_t word, WheelLookup lookup);

// Returns a word with a zero top lane. Reads HueWheel[hsv.hue] unchecked (hue must be 0 … 1529)
// unless value or saturation is exactly 0.
uint32_t HsvToRgb(HsvColor hsv);

}  // namespace orvel
