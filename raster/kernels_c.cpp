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

void BlendRows_C(uint32_t* dest, ptrdiff_t pitch, const uint32_t* src, ptrdiff_t srcStride,
                 int32_t width, int32_t rows) {
    for (int32_t r = 0; r < rows; ++r, dest += pitch, src += srcStride) {
        for (int32_t i = 0; i < width; ++i) dest[i] = BlendWord(dest[i], src[i]);
    }
}

}  // namespace orvel
