// Built with -msimd128, in the WebAssembly SIMD build: ApproxSinCos two angles at a time, each
// lane doing the scalar form's double operations in the same order, so giving the same bits.
// Only the constants and the kernel declarations are included; the scalar tail is the one
// outside call.
#include <wasm_simd128.h>

#include "frame/fast_trig_constants.h"
#include "raster/kernels.h"

namespace orvel {

using namespace fast_trig;

namespace {

// All ones in each 64-bit lane of v whose bits b are all set.
inline v128_t HasBits(v128_t v, int64_t b) {
    const v128_t m = wasm_i64x2_splat(b);
    return wasm_i64x2_eq(wasm_v128_and(v, m), m);
}

}  // namespace

void ApproxSinCosMany_WasmSimd(const double* angles, int32_t n, double* sine, double* cosine) {
    const v128_t signBit = wasm_f64x2_splat(-0.0);
    const v128_t half = wasm_f64x2_splat(0.5);
    const v128_t zero = wasm_f64x2_splat(0.0);
    int32_t i = 0;
    for (; i + 2 <= n; i += 2) {
        const v128_t x = wasm_v128_load(angles + i);
        const v128_t kd = wasm_f64x2_mul(x, wasm_f64x2_splat(kTwoOverPi));
        // kd + 0.5 where kd >= 0, else kd - 0.5, truncated.
        const v128_t rounded = wasm_v128_bitselect(
            wasm_f64x2_add(kd, half), wasm_f64x2_sub(kd, half), wasm_f64x2_ge(kd, zero));
        const v128_t k = wasm_i32x4_trunc_sat_f64x2_zero(rounded);
        const v128_t kf = wasm_f64x2_convert_low_i32x4(k);
        const v128_t r =
            wasm_f64x2_sub(wasm_f64x2_sub(x, wasm_f64x2_mul(kf, wasm_f64x2_splat(kHalfPiHead))),
                           wasm_f64x2_mul(kf, wasm_f64x2_splat(kHalfPiTail)));
        const v128_t r2 = wasm_f64x2_mul(r, r);
        v128_t s = wasm_f64x2_splat(kSine[6]);
        for (int j = 5; j >= 0; --j) {
            s = wasm_f64x2_add(wasm_f64x2_mul(s, r2), wasm_f64x2_splat(kSine[j]));
        }
        s = wasm_f64x2_mul(s, r);
        v128_t c = wasm_f64x2_splat(kCosine[7]);
        for (int j = 6; j >= 0; --j) {
            c = wasm_f64x2_add(wasm_f64x2_mul(c, r2), wasm_f64x2_splat(kCosine[j]));
        }
        // Quadrant k & 3: sine is s, c, -s, -c and cosine c, -s, -c, s.
        const v128_t k64 = wasm_i64x2_extend_low_i32x4(k);
        const v128_t swap = HasBits(k64, 1);
        const v128_t negateSine = wasm_v128_and(HasBits(k64, 2), signBit);
        const v128_t negateCosine =
            wasm_v128_and(HasBits(wasm_i64x2_add(k64, wasm_i64x2_splat(1)), 2), signBit);
        wasm_v128_store(sine + i, wasm_v128_xor(wasm_v128_bitselect(c, s, swap), negateSine));
        wasm_v128_store(cosine + i, wasm_v128_xor(wasm_v128_bitselect(s, c, swap), negateCosine));
    }
    ApproxSinCosMany_C(angles + i, n - i, sine + i, cosine + i);
}

}  // namespace orvel
