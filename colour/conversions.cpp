#include "colour/conversions.h"

#include <algorithm>

namespace orvel {

int32_t FindWheelIndex(int32_t red, int32_t green, int32_t blue) {
    for (int32_t i = 0; i < kWheelSize; ++i) {
        const WheelEntry& e = HueWheel[i];
        if (static_cast<int32_t>(e.red) == red && static_cast<int32_t>(e.green) == green &&
            static_cast<int32_t>(e.blue) == blue) {
            return i;
        }
    }
    return 0;
}

int32_t WheelIndexDirect(int32_t red, int32_t green, int32_t blue) {
    if (red < 0 || red > 255 || green < 0 || green > 255 || blue < 0 || blue > 255) return 0;
    if (red == 255 && blue == 0 && green < 255) return green;              // red towards yellow
    if (green == 255 && blue == 0 && red > 0) return 255 + (255 - red);    // yellow towards green
    if (red == 0 && green == 255 && blue < 255) return 510 + blue;         // green towards cyan
    if (red == 0 && blue == 255 && green > 0) return 765 + (255 - green);  // cyan towards blue
    if (green == 0 && blue == 255 && red < 255) return 1020 + red;         // blue towards magenta
    if (red == 255 && green == 0 && blue > 0) return 1275 + (255 - blue);  // magenta towards red
    return 0;
}

HsvColor RgbToHsv(uint32_t word) {
    return RgbToHsvWith(word, FindWheelIndex);
}

HsvColor RgbToHsvWith(uint32_t word, WheelLookup lookup) {
    const int32_t red = (word >> 16) & 0xFF;
    const int32_t green = (word >> 8) & 0xFF;
    const int32_t blue = word & 0xFF;

    const double value = std::max({red, green, blue}) * kInv255;
    if (value == 0.0) return {0, 0.0, 0.0};

    // Scale so that the largest lane becomes about 255.
    const double r = red / value;
    const double g = green / value;
    const double b = blue / value;
    const double saturation = 1.0 - std::min({r, g, b}) * kInv255;
    if (saturation == 0.0) return {0, 0.0, value};

    // Stretch so that the smallest lane becomes 0, then look the saturated colour up. A few greys
    // arrive here with a saturation of 2^-53; they stretch to (0, 0, 0), which is not on the
    // wheel, and take hue 0.
    const double rs = 255.0 - (255.0 - r) / saturation;
    const double gs = 255.0 - (255.0 - g) / saturation;
    const double bs = 255.0 - (255.0 - b) / saturation;
    const int32_t hue = lookup(static_cast<int32_t>(rs + 0.5), static_cast<int32_t>(gs + 0.5),
                               static_cast<int32_t>(bs + 0.5));
    return {hue, saturation, value};
}

uint32_t HsvToRgb(HsvColor hsv) {
    if (hsv.value == 0.0) return 0;
    if (hsv.saturation == 0.0) {
        const auto n = static_cast<uint32_t>(hsv.value * 255.0);
        return n << 16 | n << 8 | n;
    }
    const WheelEntry& e = HueWheel[hsv.hue];
    auto lane = [&](uint32_t c) {
        return static_cast<uint32_t>(hsv.value *
                                     (255.0 - hsv.saturation * static_cast<double>(255u - c)));
    };
    return lane(e.red) << 16 | lane(e.green) << 8 | lane(e.blue);
}

}  // namespace orvel
