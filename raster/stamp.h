// Stamping for the fast path: a sprite tinted once for the whole frame, and each stamp clipped to
// the surface once into spans for the kernels' BlendSpans. For sprites whose words have a zero top
// lane (every glow word) the words written are DrawSprite's: the spans of ClipStamp over the
// tinted words, blended, equal DrawSprite of the untinted ones.
#pragma once

#include <cstdint>

#include "colour/gain_cycler.h"
#include "raster/kernels.h"
#include "raster/raster.h"

namespace orvel {

// out[k] = ApplyColorGains(pixels[k]) for the current colorGains, k < count.
void TintSprite(const uint32_t* pixels, int32_t count, uint32_t* out);

// out[k] = src[k] with every lane multiplied by `times` and capped at 255: the words that one
// stamp must add to stand for `times` stamps of src on the same centre. For zero-top-lane words,
// `times` blends of s onto a word d give d' + times * s (d' = 0 for keyColor, else d) saturated
// per lane, whatever came before, because the first blend never leaves keyColor behind and
// saturating adds of non-negative lanes may be regrouped; so one blend of the scaled words does
// the same.
void ScaleSprite(const uint32_t* src, int32_t count, uint32_t times, uint32_t* out);

// The exact integer factors for `gains`: a gain g > 0 is m * 2^-s with a 24-bit m, and the product
// of a lane and g is exact in double, so trunc(lane * g) = (lane * m) >> s. False for a gain
// outside 2^-8 … 2^16, negative or not finite, which the module never has (its gains stay within
// 0.4 … 1.03); TintSprite's doubles then do the work.
bool ExactTint(const ColorGains& gains, TintFactors* factors);

// A sprite's rows as DrawSprite lays them out: `fullRows` rows of `width` words, then a last row
// of `tail` words when the count is not a multiple of the width.
struct StampShape {
    int32_t width;
    int32_t fullRows;
    int32_t tail;
};

inline StampShape ShapeOf(int32_t spriteWidth, int32_t count) {
    return {spriteWidth, count / spriteWidth, count % spriteWidth};
}

// Clips one stamp of `words` in `shape` (count ≥ 1) centred at (cx, cy) against a surface of
// width × height (both ≥ 1) into at most two spans (the full rows, then the partial row), in the
// rows and columns DrawSprite would use. Returns the number of spans.
inline int ClipStamp(const uint32_t* words, const StampShape& shape, int32_t cx, int32_t cy,
                     uint32_t* buffer, int32_t width, int32_t height, int32_t pitch, Span* spans) {
    // In 64 bits so that centres near the ends of the 32-bit range cannot wrap.
    const int64_t w = shape.width;
    const int64_t left = static_cast<int64_t>(cx) - shape.width / 2;
    const int64_t top = static_cast<int64_t>(cy) - shape.fullRows / 2;
    const int64_t x0 = left > 0 ? left : 0;
    const int64_t y0 = top > 0 ? top : 0;
    const int64_t x1 = left + w < width ? left + w : width;
    const int64_t y1 = top + shape.fullRows < height ? top + shape.fullRows : height;
    // Clipped coordinates lie within the surface and within the sprite, so they fit 32 bits.
    auto at = [&](int64_t x, int64_t y) {
        return PixelAddress(buffer, static_cast<int32_t>(x), static_cast<int32_t>(y), pitch);
    };
    auto word = [&](int64_t row, int64_t column) {
        return words + static_cast<ptrdiff_t>(row * w + column);
    };
    int n = 0;
    if (x0 < x1 && y0 < y1) {
        spans[n++] = {at(x0, y0), word(y0 - top, x0 - left), static_cast<int32_t>(x1 - x0),
                      static_cast<int32_t>(y1 - y0)};
    }
    const int64_t tailY = top + shape.fullRows;
    const int64_t tailX1 = left + shape.tail < width ? left + shape.tail : width;
    if (shape.tail > 0 && tailY >= 0 && tailY < height && x0 < tailX1) {
        spans[n++] = {at(x0, tailY), word(shape.fullRows, x0 - left),
                      static_cast<int32_t>(tailX1 - x0), 1};
    }
    return n;
}

}  // namespace orvel
