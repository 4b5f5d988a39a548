/*
 * Draws a sprite onto a surface one word at a time. DrawSprite tints each sprite word, reads the
 * word beneath it, blends the two and writes the result back, so words that overlap build up.
 * Clipping sits in GetPixel and PutPixel, which read the shared frameState; colorGains supplies
 * the tint, so both must be set before drawing.
 */
#include "raster/raster.h"

#include "colour/gain_cycler.h"
#include "frame/frame_state.h"

namespace orvel {

namespace {

bool Inside(int32_t x, int32_t y) {
    return x >= 0 && x < frameState.width && y >= 0 && y < frameState.height;
}

uint32_t ClampLane(int32_t v) {
    return v > 255 ? 255u : v < 0 ? 0u : static_cast<uint32_t>(v);
}

uint32_t Tint(uint32_t word, int shift, float gain) {
    const uint32_t lane = (word >> shift) & 0xFF;
    // The product of an 8-bit lane and a float is exact in double; it must not be rounded to
    // single precision before it is truncated.
    return ClampLane(static_cast<int32_t>(lane * static_cast<double>(gain))) << shift;
}

}  // namespace

void PutPixel(int32_t x, int32_t y, uint32_t value, uint32_t* buffer) {
    if (Inside(x, y)) *PixelAddress(buffer, x, y, frameState.pitch) = value;
}

uint32_t GetPixel(int32_t x, int32_t y, const uint32_t* buffer) {
    return Inside(x, y) ? *PixelAddress(const_cast<uint32_t*>(buffer), x, y, frameState.pitch) : 0;
}

uint32_t BlendAdditive(uint32_t dest, uint32_t src, double factor) {
    // These early returns skip factor: a word that lands on a key word comes back unscaled.
    if (dest == keyColor) return src;
    if (src == keyColor) return dest;
    if (dest == saturatedColor || src == saturatedColor) return saturatedColor;
    uint32_t out = 0;
    for (int shift = 0; shift < 32; shift += 8) {
        // Lanes are added before scaling, so 200 + 100 at factor 0.5 gives 150.
        const uint32_t sum = ((dest >> shift) & 0xFF) + ((src >> shift) & 0xFF);
        out |= ClampLane(static_cast<int32_t>(sum * factor)) << shift;
    }
    return out;
}

uint32_t ApplyColorGains(uint32_t word) {
    return (word & 0xFF000000) | Tint(word, 16, colorGains.red) | Tint(word, 8, colorGains.green) |
           Tint(word, 0, colorGains.blue);
}

void DrawSprite(const uint32_t* pixels, int32_t cx, int32_t cy, int32_t spriteWidth, int32_t count,
                uint32_t* buffer) {
    const int32_t left = cx - spriteWidth / 2;
    // Partial rows don't count for centring: 10 words at width 4 give rows = 2 and top = cy - 1,
    // and the last 2 words land in row cy + 1.
    const int32_t rows = count / spriteWidth;
    const int32_t top = cy - rows / 2;
    for (int32_t k = 0; k < count; ++k) {
        const int32_t column = left + k % spriteWidth;
        const int32_t row = top + k / spriteWidth;
        const uint32_t src = ApplyColorGains(pixels[k]);
        const uint32_t dest = GetPixel(column, row, buffer);
        PutPixel(column, row, BlendAdditive(dest, src, 1.0), buffer);
    }
}

}  // namespace orvel
