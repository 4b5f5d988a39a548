// The scaler's kernels in SSE2, the same bytes as their scalar twins in bicubic.cpp.
// Built in every tree, empty where the processor is not x86-64.
#include "engine/bicubic.h"

#if defined(__SSE2__) && defined(__x86_64__)
#include <emmintrin.h>

namespace orvel {

namespace {

// Two weights as the pairs _mm_madd_epi16 multiplies: the first with the low half.
__m128i Pair(int16_t first, int16_t second) {
    return _mm_set1_epi32(
        static_cast<int>(static_cast<uint16_t>(first)) |
        static_cast<int>(static_cast<uint32_t>(static_cast<uint16_t>(second)) << 16));
}

}  // namespace

void ScaleDown_SSE2(const int16_t* const rows[kTaps], const int16_t* weights, int begin, int end,
                    uint8_t* out) {
    const __m128i w01 = Pair(weights[0], weights[1]), w23 = Pair(weights[2], weights[3]);
    const __m128i half = _mm_set1_epi32(1 << 19);
    int x = begin;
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
        const __m128i bgLo = _mm_unpacklo_epi8(B, G), bgHi = _mm_unpackhi_epi8(B, G);
        const __m128i raLo = _mm_unpacklo_epi8(R, opaque), raHi = _mm_unpackhi_epi8(R, opaque);
        __m128i* to = reinterpret_cast<__m128i*>(out + 4 * x);
        _mm_storeu_si128(to, _mm_unpacklo_epi16(bgLo, raLo));
        _mm_storeu_si128(to + 1, _mm_unpackhi_epi16(bgLo, raLo));
        _mm_storeu_si128(to + 2, _mm_unpacklo_epi16(bgHi, raHi));
        _mm_storeu_si128(to + 3, _mm_unpackhi_epi16(bgHi, raHi));
    }
    if (x < end) PackBgra_C(r, g, b, x, end, out);
}

void ScaleAcrossPlane_SSE2(const int16_t* row, const Tap* taps, int begin, int end, int16_t* out) {
    const __m128i half = _mm_set1_epi32(8192);
    // Four taps side by side (not clamped at an edge): their sources load as one.
    auto side = [](const Tap& t) { return t.index[kTaps - 1] == t.index[0] + kTaps - 1; };
    // One 64-bit lane of source values and the one of weights for each of two columns.
    auto pair = [&](const Tap& a, const Tap& b) {
        const __m128i v =
            _mm_unpacklo_epi64(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(row + a.index[0])),
                               _mm_loadl_epi64(reinterpret_cast<const __m128i*>(row + b.index[0])));
        const __m128i w =
            _mm_unpacklo_epi64(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(a.weight.data())),
                               _mm_loadl_epi64(reinterpret_cast<const __m128i*>(b.weight.data())));
        return _mm_madd_epi16(v, w);  // the first column's two pair sums, then the second's
    };
    int x = begin;
    for (; x + 4 <= end; x += 4) {
        const Tap* t = taps + x;
        if (!side(t[0]) || !side(t[1]) || !side(t[2]) || !side(t[3])) {
            ScaleAcrossPlane_C(row, taps, x, x + 4, out);
            continue;
        }
        const __m128i m01 = pair(t[0], t[1]), m23 = pair(t[2], t[3]);
        // Lanes (x0 x2 x0 x2) and (x1 x3 x1 x3) of pair sums, added to whole sums.
        const __m128i even = _mm_unpacklo_epi32(m01, m23), odd = _mm_unpackhi_epi32(m01, m23);
        const __m128i e = _mm_add_epi32(even, _mm_shuffle_epi32(even, _MM_SHUFFLE(1, 0, 3, 2)));
        const __m128i o = _mm_add_epi32(odd, _mm_shuffle_epi32(odd, _MM_SHUFFLE(1, 0, 3, 2)));
        const __m128i sums = _mm_unpacklo_epi32(e, o);  // x0 x1 x2 x3
        const __m128i levels = _mm_srai_epi32(_mm_add_epi32(sums, half), 14);
        _mm_storel_epi64(reinterpret_cast<__m128i*>(out + x), _mm_packs_epi32(levels, levels));
    }
    if (x < end) ScaleAcrossPlane_C(row, taps, x, end, out);
}

}  // namespace orvel

#endif
