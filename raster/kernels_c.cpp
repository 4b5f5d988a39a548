#include "raster/kernels.h"

namespace orvel {

namespace {

constexpr uint32_t kKey = 0xFF000000;

uint32_t BlendWord(uint32_t dest, uint32_t src) {
    if (dest == kKey) dest = 0;  // an empty word adds as zero; src is never key or saturated
    uint32_t out = 0;
    for (int shift = 0; shift < 32; shift += 8) {
        const uint32_t sum = ((dest >> shift) & 0xFF) + ((src >> shift) & 0xFF);
        out |= (sum > 255 ? 255 : sum) << shift;
    }
    return out;
}

}  // namespace

void BlendSpans_C(const Span* spans, int32_t count, ptrdiff_t pitch, ptrdiff_t srcStride) {
    for (int32_t n = 0; n < count; ++n) {
        uint32_t* dest = spans[n].dest;
        const uint32_t* src = spans[n].src;
        for (int32_t r = 0; r < spans[n].rows; ++r, dest += pitch, src += srcStride) {
            for (int32_t i = 0; i < spans[n].width; ++i) dest[i] = BlendWord(dest[i], src[i]);
        }
    }
}

void TintWords_C(const uint32_t* in, int32_t count, const TintFactors& factors, uint32_t* out) {
    for (int32_t k = 0; k < count; ++k) {
        uint32_t word = in[k] & 0xFF000000;
        for (int c = 0; c < 3; ++c) {
            const int shift = 16 - 8 * c;
            const uint32_t lane = (in[k] >> shift) & 0xFF;
            const uint32_t tinted = (lane * factors.multiplier[c]) >> factors.shift[c];
            word |= (tinted > 255 ? 255 : tinted) << shift;
        }
        out[k] = word;
    }
}

}  // namespace orvel
