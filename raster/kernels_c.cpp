#include "raster/kernels.h"

namespace orvel {

namespace {

constexpr uint32_t kKey = 0xFF000000;

// Four lanes at once in one 32-bit word: add the low seven bits of each lane, put the top bits
// back by exclusive or, and turn every lane that carried out into 255.
uint32_t BlendWord(uint32_t dest, uint32_t src) {
    const uint32_t d = dest == kKey ? 0 : dest;  // an empty word adds as zero
    const uint32_t low = (d & 0x7F7F7F7F) + (src & 0x7F7F7F7F);
    const uint32_t wrapped = low ^ ((d ^ src) & 0x80808080);
    const uint32_t carried = ((d & src) | ((d | src) & ~wrapped)) & 0x80808080;
    return wrapped | ((carried >> 7) * 0xFF);
}

}  // namespace

void BlendSpans_C(const Span* spans, int32_t count, ptrdiff_t pitch, ptrdiff_t srcStride) {
    for (int32_t n = 0; n < count; ++n) {
        uint32_t* dest = spans[n].dest;
        const uint32_t* src = spans[n].src;
        const int32_t width = spans[n].width;
        for (int32_t r = 0; r < spans[n].rows; ++r, dest += pitch, src += srcStride) {
            // The sprite's words never share memory with the surface's, which lets the compiler
            // take a row a vector at a time.
            uint32_t* __restrict d = dest;
            const uint32_t* __restrict s = src;
            for (int32_t i = 0; i < width; ++i) d[i] = BlendWord(d[i], s[i]);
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
