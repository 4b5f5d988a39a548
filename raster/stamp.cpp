#include "raster/stamp.h"

#include <algorithm>

#include "colour/gain_cycler.h"
#include "frame/frame_state.h"
#include "raster/raster.h"

namespace orvel {

namespace {

uint32_t TintLane(uint32_t word, int shift, double gain) {
    const uint32_t lane = (word >> shift) & 0xFF;
    // The exact product in double, truncated, then clamped: as ApplyColorGains does it.
    const auto v = static_cast<int32_t>(lane * gain);
    return static_cast<uint32_t>(v > 255 ? 255 : v < 0 ? 0 : v) << shift;
}

}  // namespace

void TintSprite(const uint32_t* pixels, int32_t count, uint32_t* out) {
    const double red = colorGains.red, green = colorGains.green, blue = colorGains.blue;
    for (int32_t k = 0; k < count; ++k) {
        const uint32_t w = pixels[k];
        out[k] =
            (w & 0xFF000000) | TintLane(w, 16, red) | TintLane(w, 8, green) | TintLane(w, 0, blue);
    }
}

void ScaleSprite(const uint32_t* src, int32_t count, uint32_t times, uint32_t* out) {
    // Byte by byte, which the compiler does a vector at a time. From 255 on, any lane but 0 caps.
    const uint32_t t = times < 255 ? times : 255;
    const auto* in = reinterpret_cast<const uint8_t*>(src);
    auto* o = reinterpret_cast<uint8_t*>(out);
    for (int32_t i = 0; i < 4 * count; ++i) {
        const uint32_t v = in[i] * t;
        o[i] = static_cast<uint8_t>(v > 255 ? 255 : v);
    }
}

bool ExactTint(const ColorGains& gains, TintFactors* factors) {
    const float channel[3] = {gains.red, gains.green, gains.blue};
    for (int c = 0; c < 3; ++c) {
        // __builtin_bit_cast, since the libc++ of the WebAssembly build has no std::bit_cast.
        const auto bits = __builtin_bit_cast(uint32_t, channel[c]);
        if (bits == 0) {  // +0.0: every product is 0
            factors->multiplier[c] = 0;
            factors->shift[c] = 0;
            continue;
        }
        const uint32_t exponent = bits >> 23;  // the sign bit makes negative gains fail below
        // g = (2^23 + fraction) * 2^(exponent - 150); the shift must lie within 8 … 31, which
        // also keeps 255 g below 2^31, where the doubles' conversion to an integer would fail.
        if (exponent < 119 || exponent > 142) return false;
        factors->multiplier[c] = (bits & 0x7FFFFF) | 0x800000;
        factors->shift[c] = 150 - exponent;
    }
    return true;
}

}  // namespace orvel
