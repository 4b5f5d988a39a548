// Built with -mavx2 (and without fused multiply-add): ApproxSinCos four angles at a time, each
// lane doing the scalar form's double operations in the same order, so giving the same bits.
// Only the constants and the kernel declarations are included; the scalar tail is the one
// outside call.
#include <immintrin.h>

#include "frame/fast_trig_constants.h"
#include "raster/kernels.h"

namespace orvel {

using namespace fast_trig;

void ApproxSinCosMany_AVX2(const double* angles, int32_t n, double* sine, double* cosine) {
    const __m256d signBit = _mm256_set1_pd(-0.0);
    const __m256d half = _mm256_set1_pd(0.5);
    const __m256d zero = _mm256_setzero_pd();
    int32_t i = 0;
    for (; i + 4 <= n; i += 4) {
        const __m256d x = _mm256_loadu_pd(angles + i);
        const __m256d kd = _mm256_mul_pd(x, _mm256_set1_pd(kTwoOverPi));
        // kd + 0.5 where kd >= 0, else kd - 0.5, truncated.
        const __m256d nonNegative = _mm256_cmp_pd(kd, zero, _CMP_GE_OQ);
        const __m256d rounded =
            _mm256_blendv_pd(_mm256_sub_pd(kd, half), _mm256_add_pd(kd, half), nonNegative);
        const __m128i k = _mm256_cvttpd_epi32(rounded);
        const __m256d kf = _mm256_cvtepi32_pd(k);
        const __m256d r =
            _mm256_sub_pd(_mm256_sub_pd(x, _mm256_mul_pd(kf, _mm256_set1_pd(kHalfPiHead))),
                          _mm256_mul_pd(kf, _mm256_set1_pd(kHalfPiTail)));
        const __m256d r2 = _mm256_mul_pd(r, r);
        __m256d s = _mm256_set1_pd(kSine[6]);
        for (int j = 5; j >= 0; --j) {
            s = _mm256_add_pd(_mm256_mul_pd(s, r2), _mm256_set1_pd(kSine[j]));
        }
        s = _mm256_mul_pd(s, r);
        __m256d c = _mm256_set1_pd(kCosine[7]);
        for (int j = 6; j >= 0; --j) {
            c = _mm256_add_pd(_mm256_mul_pd(c, r2), _mm256_set1_pd(kCosine[j]));
        }
        // Quadrant k & 3: sine is s, c, -s, -c and cosine c, -s, -c, s.
        const __m256i k64 = _mm256_cvtepi32_epi64(k);
        auto bit = [&](int64_t b, __m256i v) {
            const __m256i m = _mm256_set1_epi64x(b);
            return _mm256_castsi256_pd(_mm256_cmpeq_epi64(_mm256_and_si256(v, m), m));
        };
        const __m256d swap = bit(1, k64);
        const __m256d negateSine = _mm256_and_pd(bit(2, k64), signBit);
        const __m256d negateCosine =
            _mm256_and_pd(bit(2, _mm256_add_epi64(k64, _mm256_set1_epi64x(1))), signBit);
        const __m256d sv = _mm256_xor_pd(_mm256_blendv_pd(s, c, swap), negateSine);
        const __m256d cv = _mm256_xor_pd(_mm256_blendv_pd(c, s, swap), negateCosine);
        _mm256_storeu_pd(sine + i, sv);
        _mm256_storeu_pd(cosine + i, cv);
    }
    ApproxSinCosMany_C(angles + i, n - i, sine + i, cosine + i);
}

}  // namespace orvel
