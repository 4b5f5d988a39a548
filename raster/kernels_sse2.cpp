// Built with -msse2. Everything here has internal linkage but the kernel itself, so no inline
// function compiled for SSE2 can stand in for another file's copy.
#include <emmintrin.h>

#include "raster/kernels.h"

namespace orvel {

namespace {

// (d == key ? 0 : d) + s, saturating per byte: the key test as a compare whose mask clears d.
inline __m128i Blend4(__m128i d, __m128i s, __m128i key) {
    return _mm_adds_epu8(_mm_andnot_si128(_mm_cmpeq_epi32(d, key), d), s);
}

inline __m128i Load(const uint32_t* p) {
    return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
}
inline void Store(uint32_t* p, __m128i v) {
    _mm_storeu_si128(reinterpret_cast<__m128i*>(p), v);
}
inline __m128i Load2(const uint32_t* p) {
    return _mm_loadl_epi64(reinterpret_cast<const __m128i*>(p));
}
inline void Store2(uint32_t* p, __m128i v) {
    _mm_storel_epi64(reinterpret_cast<__m128i*>(p), v);
}
inline __m128i Load1(const uint32_t* p) {
    return _mm_cvtsi32_si128(static_cast<int>(*p));
}
inline void Store1(uint32_t* p, __m128i v) {
    *p = static_cast<uint32_t>(_mm_cvtsi128_si32(v));
}

// A surface word is read once: left to itself the compiler folds the load into both the compare
// and the and-not, reading the word twice, and the second read waits for the last stamp's store.
inline __m128i LoadOnce(const uint32_t* p) {
    __m128i v = Load(p);
    __asm__("" : "+x"(v));
    return v;
}

// One row. For four words or more the last four are computed from the words as they were before
// the row, then stored last; where they overlap the full groups they rewrite the same results.
inline void BlendRow(uint32_t* d, const uint32_t* s, int32_t n, __m128i key) {
    if (n >= 4) {
        const __m128i last = Blend4(LoadOnce(d + n - 4), Load(s + n - 4), key);
        for (int32_t i = 0; i + 4 <= n; i += 4)
            Store(d + i, Blend4(LoadOnce(d + i), Load(s + i), key));
        Store(d + n - 4, last);
        return;
    }
    if (n & 2) {
        Store2(d, Blend4(Load2(d), Load2(s), key));
        d += 2;
        s += 2;
    }
    if (n & 1) Store1(d, Blend4(Load1(d), Load1(s), key));
}

}  // namespace

void BlendSpans_SSE2(const Span* spans, int32_t count, ptrdiff_t pitch, ptrdiff_t srcStride) {
    const __m128i key = _mm_set1_epi32(static_cast<int>(0xFF000000u));
    for (int32_t n = 0; n < count; ++n) {
        const Span span = spans[n];  // a copy: the stores below might otherwise alias it
        uint32_t* dest = span.dest;
        const uint32_t* src = span.src;
        for (int32_t r = 0; r < span.rows; ++r, dest += pitch, src += srcStride) {
            BlendRow(dest, src, span.width, key);
        }
    }
}

}  // namespace orvel
