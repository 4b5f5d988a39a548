// Built with -mavx2. Everything here has internal linkage but the kernel itself, so no inline
// function compiled for AVX2 can stand in for another file's copy and run on a CPU without it.
#include <immintrin.h>

#include "raster/kernels.h"

namespace orvel {

namespace {

// (d == key ? 0 : d) + s, saturating per byte: the key test as a compare whose mask clears d.
inline __m256i Blend8(__m256i d, __m256i s, __m256i key) {
    return _mm256_adds_epu8(_mm256_andnot_si256(_mm256_cmpeq_epi32(d, key), d), s);
}
inline __m128i Blend4(__m128i d, __m128i s, __m128i key) {
    return _mm_adds_epu8(_mm_andnot_si128(_mm_cmpeq_epi32(d, key), d), s);
}

inline __m256i Load8(const uint32_t* p) {
    return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
}
inline void Store8(uint32_t* p, __m256i v) {
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(p), v);
}
inline __m128i Load4(const uint32_t* p) {
    return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
}
inline void Store4(uint32_t* p, __m128i v) {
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

// One row. Where a row does not divide into whole vectors, the last vector is computed from the
// words as they were before the row and stored last; where it overlaps the others it rewrites the
// same results.
inline void BlendRow(uint32_t* d, const uint32_t* s, int32_t n, __m256i key8, __m128i key4) {
    if (n >= 8) {
        const __m256i last = Blend8(Load8(d + n - 8), Load8(s + n - 8), key8);
        for (int32_t i = 0; i + 8 <= n; i += 8)
            Store8(d + i, Blend8(Load8(d + i), Load8(s + i), key8));
        Store8(d + n - 8, last);
    } else if (n >= 4) {
        const __m128i first = Blend4(Load4(d), Load4(s), key4);
        const __m128i last = Blend4(Load4(d + n - 4), Load4(s + n - 4), key4);
        Store4(d, first);
        Store4(d + n - 4, last);
    } else {
        if (n & 2) {
            Store2(d, Blend4(Load2(d), Load2(s), key4));
            d += 2;
            s += 2;
        }
        if (n & 1) Store1(d, Blend4(Load1(d), Load1(s), key4));
    }
}

}  // namespace

void BlendRows_AVX2(uint32_t* dest, ptrdiff_t pitch, const uint32_t* src, ptrdiff_t srcStride,
                    int32_t width, int32_t rows) {
    const __m256i key8 = _mm256_set1_epi32(static_cast<int>(0xFF000000u));
    const __m128i key4 = _mm_set1_epi32(static_cast<int>(0xFF000000u));
    for (int32_t r = 0; r < rows; ++r, dest += pitch, src += srcStride) {
        BlendRow(dest, src, width, key8, key4);
    }
}

}  // namespace orvel
