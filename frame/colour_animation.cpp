#include "frame/colour_animation.h"

#include "colour/conversions.h"
#include "raster/glow_sprites.h"

namespace orvel {

uint32_t ShiftHue(uint32_t word) {
    HsvColor hsv = RgbToHsv(word);
    hsv.hue += hueStep;
    if (hsv.hue >= kWheelSize) hsv.hue -= kWheelSize;
    if (hsv.hue < 0) hsv.hue += kWheelSize;
    return HsvToRgb(hsv);
}

void ShiftSpriteHues() {
    for (uint32_t& word : SmallGlow) word = ShiftHue(word);
    for (uint32_t& word : LargeGlow) word = ShiftHue(word);
}

}  // namespace orvel
