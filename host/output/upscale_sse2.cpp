// The scaler's kernels in SSE2, the same bytes as their scalar twins in upscale.cpp.
#include <emmintrin.h>

#include "host/output/upscale.h"

namespace orvel {

namespace {

// Two weights as the pairs _mm_madd_epi16 multiplies: the first with the low half.
__m128i Pair(int16_t first, int16_t second) {
    // Each weight goes through uint16_t first, or a negative first weight would sign-extend over
    // the second. Pair(-1, 2) gives 0x0002FFFF, which madd reads back as -1 and 2.
    return _mm_set1_epi32(
        static_cast<int>(static_cast<uint16_t>(first)) |
        static_cast<int>(static_cast<uint32_t>(static_cast<uint16_t>(second)) << 16));
}

// Y' of eight pixels (16-bit lanes) before its offset.
__m128i Luma(__m128i r, __m128i g, __m128i b, __m128i rg, __m128i b1) {
    // B is interleaved with ones so that the rounding constant, held in b1 beside B's weight, is
    // added by the same madd that multiplies B.
    const __m128i one = _mm_set1_epi16(1);
    const __m128i lo = _mm_add_epi32(_mm_madd_epi16(_mm_unpacklo_epi16(r, g), rg),
                                     _mm_madd_epi16(_mm_unpacklo_epi16(b, one), b1));
    const __m128i hi = _mm_add_epi32(_mm_madd_epi16(_mm_unpackhi_epi16(r, g), rg),
                                     _mm_madd_epi16(_mm_unpackhi_epi16(b, one), b1));
    // The weights carry 15 fraction bits. A sum of 81920 (2.5) plus the 16384 from b1 is 98304,
    // and shifted by 15 that is 3.
    return _mm_packs_epi32(_mm_srai_epi32(lo, 15), _mm_srai_epi32(hi, 15));
}

// Cb or Cr of eight sums of four pixels (16-bit lanes) before its offset.
__m128i Chroma(__m128i r, __m128i g, __m128i b, __m128i rg, __m128i b0) {
    // The rounding is added on its own here, since 1 << 16 does not fit the 16-bit lane beside B's
    // weight; B is paired with zero instead.
    const __m128i zero = _mm_setzero_si128(), half = _mm_set1_epi32(1 << 16);
    const __m128i lo = _mm_add_epi32(_mm_madd_epi16(_mm_unpacklo_epi16(r, g), rg),
                                     _mm_madd_epi16(_mm_unpacklo_epi16(b, zero), b0));
    const __m128i hi = _mm_add_epi32(_mm_madd_epi16(_mm_unpackhi_epi16(r, g), rg),
                                     _mm_madd_epi16(_mm_unpackhi_epi16(b, zero), b0));
    // 17 is the weights' 15 bits plus 2 to divide the sum of four pixels by four. The shift is
    // arithmetic, so negative values keep their sign: -163840 (-1.25) becomes -1.
    return _mm_packs_epi32(_mm_srai_epi32(_mm_add_epi32(lo, half), 17),
                           _mm_srai_epi32(_mm_add_epi32(hi, half), 17));
}

}  // namespace

// Columns are absolute in both the rows and out, so a call touches only begin to end of a row.
// Each output byte is the weighted sum of one column in the four rows.
void ScaleDown_SSE2(const int16_t* const rows[kTaps], const int16_t* weights, int begin, int end,
                    uint8_t* out) {
    const __m128i w01 = Pair(weights[0], weights[1]), w23 = Pair(weights[2], weights[3]);
    const __m128i half = _mm_set1_epi32(1 << 19);
    int x = begin;
    // With begin 3 and end 21 the loop does columns 3-10 and 11-18, and the scalar twin does 19
    // and 20.
    for (; x + 8 <= end; x += 8) {
        const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(rows[0] + x));
        const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(rows[1] + x));
        const __m128i c = _mm_loadu_si128(reinterpret_cast<const __m128i*>(rows[2] + x));
        const __m128i d = _mm_loadu_si128(reinterpret_cast<const __m128i*>(rows[3] + x));
        // Exact sums in 32 bits (no product reaches the one case madd saturates).
        __m128i lo = _mm_add_epi32(_mm_madd_epi16(_mm_unpacklo_epi16(a, b), w01),
                                   _mm_madd_epi16(_mm_unpacklo_epi16(c, d), w23));
        __m128i hi = _mm_add_epi32(_mm_madd_epi16(_mm_unpackhi_epi16(a, b), w01),
                                   _mm_madd_epi16(_mm_unpackhi_epi16(c, d), w23));
        // A sum of 3670016 (3.5 at 20 fraction bits) plus the half, 524288, shifts down to 4.
        // Negative sums stay negative until packus makes them 0.
        lo = _mm_srai_epi32(_mm_add_epi32(lo, half), 20);
        hi = _mm_srai_epi32(_mm_add_epi32(hi, half), 20);
        // The levels fit 16 bits; packus clamps them to 0..255.
        const __m128i words = _mm_packs_epi32(lo, hi);
        _mm_storel_epi64(reinterpret_cast<__m128i*>(out + x), _mm_packus_epi16(words, words));
    }
    if (x < end) ScaleDown_C(rows, weights, x, end, out);
}

void PackBgra_SSE2(const uint8_t* r, const uint8_t* g, const uint8_t* b, int begin, int end,
                   uint8_t* out) {
    const __m128i opaque = _mm_set1_epi8(static_cast<char>(0xFF));
    int x = begin;
    for (; x + 16 <= end; x += 16) {
        const __m128i R = _mm_loadu_si128(reinterpret_cast<const __m128i*>(r + x));
        const __m128i G = _mm_loadu_si128(reinterpret_cast<const __m128i*>(g + x));
        const __m128i B = _mm_loadu_si128(reinterpret_cast<const __m128i*>(b + x));
        // Two rounds of interleaving: bytes into B,G and R,0xFF pairs, then those pairs into whole
        // pixels. B=1, G=2, R=3 ends as the bytes 1, 2, 3, 255.
        const __m128i bgLo = _mm_unpacklo_epi8(B, G), bgHi = _mm_unpackhi_epi8(B, G);
        const __m128i raLo = _mm_unpacklo_epi8(R, opaque), raHi = _mm_unpackhi_epi8(R, opaque);
        // Four bytes a pixel, so sixteen pixels fill four registers, stored in column order.
        __m128i* to = reinterpret_cast<__m128i*>(out + 4 * x);
        _mm_storeu_si128(to, _mm_unpacklo_epi16(bgLo, raLo));
        _mm_storeu_si128(to + 1, _mm_unpackhi_epi16(bgLo, raLo));
        _mm_storeu_si128(to + 2, _mm_unpacklo_epi16(bgHi, raHi));
        _mm_storeu_si128(to + 3, _mm_unpackhi_epi16(bgHi, raHi));
    }
    if (x < end) PackBgra_C(r, g, b, x, end, out);
}

// y0 or y1 may be null: that row's luma is not written, but the row still counts in the chroma.
// begin must be even, as columns are paired from it and their chroma goes to x / 2.
void Yuv420_SSE2(const uint8_t* const rgb[2][3], int begin, int end, const YuvMatrix& m,
                 uint8_t* y0, uint8_t* y1, uint8_t* u, uint8_t* v) {
    const __m128i zero = _mm_setzero_si128(), one = _mm_set1_epi16(1);
    // The matrix entries are narrowed to 16 bits for madd, so each must fit an int16_t.
    const __m128i yRG = Pair(static_cast<int16_t>(m.yr), static_cast<int16_t>(m.yg));
    const __m128i yB1 = Pair(static_cast<int16_t>(m.yb), 16384);  // the rounding as B's partner
    const __m128i uRG = Pair(static_cast<int16_t>(m.ur), static_cast<int16_t>(m.ug));
    const __m128i uB = Pair(static_cast<int16_t>(m.ub), 0);
    const __m128i vRG = Pair(static_cast<int16_t>(m.vr), static_cast<int16_t>(m.vg));
    const __m128i vB = Pair(static_cast<int16_t>(m.vb), 0);
    // Black has sums of zero and comes out as Y 16 and Cb and Cr 128.
    const __m128i lumaOffset = _mm_set1_epi16(16), chromaOffset = _mm_set1_epi16(128);
    uint8_t* luma[2] = {y0, y1};
    int x = begin;
    for (; x + 16 <= end; x += 16) {
        // Each lane's two rows added, for pixels 0-7 and 8-15 of the sixteen.
        __m128i sumLo[3], sumHi[3];
        for (int row = 0; row < 2; ++row) {
            __m128i lo[3], hi[3];
            for (int lane = 0; lane < 3; ++lane) {
                const __m128i p =
                    _mm_loadu_si128(reinterpret_cast<const __m128i*>(rgb[row][lane] + x));
                lo[lane] = _mm_unpacklo_epi8(p, zero);
                hi[lane] = _mm_unpackhi_epi8(p, zero);
                // Row 0 sets the sums and row 1 adds to them, at most 510 a lane. This has to come
                // before the null check below, or a row without luma would drop out of the chroma.
                sumLo[lane] = row ? _mm_add_epi16(sumLo[lane], lo[lane]) : lo[lane];
                sumHi[lane] = row ? _mm_add_epi16(sumHi[lane], hi[lane]) : hi[lane];
            }
            if (!luma[row]) continue;
            const __m128i yLo = _mm_add_epi16(Luma(lo[0], lo[1], lo[2], yRG, yB1), lumaOffset);
            const __m128i yHi = _mm_add_epi16(Luma(hi[0], hi[1], hi[2], yRG, yB1), lumaOffset);
            _mm_storeu_si128(reinterpret_cast<__m128i*>(luma[row] + x), _mm_packus_epi16(yLo, yHi));
        }
        // Adjacent pixels' sums, added pairwise by madd with ones: the two by two sums.
        __m128i four[3];
        for (int lane = 0; lane < 3; ++lane)
            four[lane] =
                _mm_packs_epi32(_mm_madd_epi16(sumLo[lane], one), _mm_madd_epi16(sumHi[lane], one));
        // Chroma is signed around zero, so the offset is added before packus, which would
        // otherwise turn every negative value into 0.
        const __m128i cb = _mm_add_epi16(Chroma(four[0], four[1], four[2], uRG, uB), chromaOffset);
        const __m128i cr = _mm_add_epi16(Chroma(four[0], four[1], four[2], vRG, vB), chromaOffset);
        _mm_storel_epi64(reinterpret_cast<__m128i*>(u + x / 2), _mm_packus_epi16(cb, cb));
        _mm_storel_epi64(reinterpret_cast<__m128i*>(v + x / 2), _mm_packus_epi16(cr, cr));
    }
    // x has moved in steps of 16, so it is still even if begin was, and the scalar twin goes on
    // with the same column pairs.
    if (x < end) Yuv420_C(rgb, x, end, m, y0, y1, u, v);
}

}  // namespace orvel
