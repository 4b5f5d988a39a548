/*
 * Adds rows of words onto a surface, each byte stopping at 255 without carrying into its
 * neighbour.
 */
#include <emmintrin.h>

#include "bench/floor.h"

namespace orvel::bench {

void AddRows_SSE2(uint32_t* dest, ptrdiff_t pitch, const uint32_t* src, int32_t rows,
                  int32_t paddedWidth) {
    for (int32_t r = 0; r < rows; ++r, dest += pitch, src += paddedWidth) {
        // Width 12 takes three steps, 16 four; a width not divisible by 4 would overrun the row.
        for (int32_t i = 0; i < paddedWidth; i += 4) {
            auto* d = reinterpret_cast<__m128i*>(dest + i);
            const auto* s = reinterpret_cast<const __m128i*>(src + i);
            _mm_storeu_si128(d, _mm_adds_epu8(_mm_loadu_si128(d), _mm_loadu_si128(s)));
        }
    }
}

}  // namespace orvel::bench
