// Built with -mavx2. TintWords_C is the one outside call. Everything here has internal linkage but
// the kernel itself, so no inline function compiled for AVX2 can stand in for another file's copy
// and run on a CPU without it.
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

// A surface word is read once: left to itself the compiler folds the load into both the compare
// and the and-not, reading the word twice, and the second read waits for the last stamp's store.
inline __m256i LoadOnce(const uint32_t* p) {
    __m256i v = Load8(p);
    __asm__("" : "+x"(v));
    return v;
}

inline __m128i LoadOnce4(const uint32_t* p) {
    __m128i v = Load4(p);
    __asm__("" : "+x"(v));
    return v;
}

// One row. Where a row does not divide into whole vectors, the last vector is computed from the
// words as they were before the row and stored last; where it overlaps the others it rewrites the
// same results.
inline void BlendRow(uint32_t* d, const uint32_t* s, int32_t n, __m256i key8, __m128i key4) {
    if (n >= 8) {
        const __m256i last = Blend8(LoadOnce(d + n - 8), Load8(s + n - 8), key8);
        for (int32_t i = 0; i + 8 <= n; i += 8)
            Store8(d + i, Blend8(LoadOnce(d + i), Load8(s + i), key8));
        Store8(d + n - 8, last);
    } else if (n >= 4) {
        const __m128i first = Blend4(LoadOnce4(d), Load4(s), key4);
        const __m128i last = Blend4(LoadOnce4(d + n - 4), Load4(s + n - 4), key4);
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

void BlendSpans_AVX2(const Span* spans, int32_t count, ptrdiff_t pitch, ptrdiff_t srcStride) {
    const __m256i key8 = _mm256_set1_epi32(static_cast<int>(0xFF000000u));
    const __m128i key4 = _mm_set1_epi32(static_cast<int>(0xFF000000u));
    for (int32_t n = 0; n < count; ++n) {
        const Span span = spans[n];  // a copy: the stores below might otherwise alias it
        uint32_t* dest = span.dest;
        const uint32_t* src = span.src;
        for (int32_t r = 0; r < span.rows; ++r, dest += pitch, src += srcStride) {
            BlendRow(dest, src, span.width, key8, key4);
        }
    }
}

// Eight words at a time: each lane moved to the bottom of its 32 bits, multiplied, shifted and
// capped, then put back; the rest one at a time as the scalar twin does.
void TintWords_AVX2(const uint32_t* in, int32_t count, const TintFactors& factors, uint32_t* out) {
    const __m256i lane = _mm256_set1_epi32(0xFF);
    const __m256i top = _mm256_set1_epi32(static_cast<int>(0xFF000000u));
    __m256i multiplier[3];
    __m128i shift[3];
    __m128i position[3];
    for (int c = 0; c < 3; ++c) {
        position[c] = _mm_cvtsi32_si128(16 - 8 * c);
        multiplier[c] = _mm256_set1_epi32(static_cast<int>(factors.multiplier[c]));
        shift[c] = _mm_cvtsi32_si128(static_cast<int>(factors.shift[c]));
    }
    int32_t k = 0;
    for (; k + 8 <= count; k += 8) {
        const __m256i w = Load8(in + k);
        __m256i result = _mm256_and_si256(w, top);
        for (int c = 0; c < 3; ++c) {
            const __m256i value = _mm256_and_si256(_mm256_srl_epi32(w, position[c]), lane);
            const __m256i tinted =
                _mm256_srl_epi32(_mm256_mullo_epi32(value, multiplier[c]), shift[c]);
            result = _mm256_or_si256(result,
                                     _mm256_sll_epi32(_mm256_min_epu32(tinted, lane), position[c]));
        }
        Store8(out + k, result);
    }
    TintWords_C(in + k, count - k, factors, out + k);
}

}  // namespace orvel
