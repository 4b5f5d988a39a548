// Built with -mavx2.
#include <immintrin.h>

#include "bench/floor.h"

namespace orvel::bench {

// Each row reads and writes back all paddedWidth words of dest, zero padding included, so that
// whole span must lie inside the buffer.
void AddRows_AVX2(uint32_t* dest, ptrdiff_t pitch, const uint32_t* src, int32_t rows,
                  int32_t paddedWidth) {
    for (int32_t r = 0; r < rows; ++r, dest += pitch, src += paddedWidth) {
        auto* d = reinterpret_cast<__m256i*>(dest);
        const auto* s = reinterpret_cast<const __m256i*>(src);
        _mm256_storeu_si256(d, _mm256_adds_epu8(_mm256_loadu_si256(d), _mm256_loadu_si256(s)));
        if (paddedWidth == 16) {
            _mm256_storeu_si256(
                d + 1, _mm256_adds_epu8(_mm256_loadu_si256(d + 1), _mm256_loadu_si256(s + 1)));
        } else {
            // Width 12 is 8 words in the 256-bit add above plus 4 here; a second 256-bit add would
            // reach word 15, past the row.
            auto* d4 = reinterpret_cast<__m128i*>(dest + 8);
            const auto* s4 = reinterpret_cast<const __m128i*>(src + 8);
            _mm_storeu_si128(d4, _mm_adds_epu8(_mm_loadu_si128(d4), _mm_loadu_si128(s4)));
        }
    }
}

}  // namespace orvel::bench
