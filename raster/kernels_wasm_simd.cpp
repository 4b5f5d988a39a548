// Built with -msimd128, in the WebAssembly SIMD build only (a browser without SIMD loads the
// scalar build instead). The same operations as the x86 kernels, four words a vector.
#include <wasm_simd128.h>

#include "raster/kernels.h"

namespace orvel {

namespace {

// (d == key ? 0 : d) + s, saturating per byte: the key test as a compare whose mask clears d.
inline v128_t Blend4(v128_t d, v128_t s, v128_t key) {
    return wasm_u8x16_add_sat(wasm_v128_andnot(d, wasm_i32x4_eq(d, key)), s);
}

inline v128_t Load(const uint32_t* p) {
    return wasm_v128_load(p);
}
inline void Store(uint32_t* p, v128_t v) {
    wasm_v128_store(p, v);
}

// One row. For four words or more the last four are computed from the words as they were before
// the row, then stored last; where they overlap the full groups they rewrite the same results.
// Shorter rows go a word at a time through the same vector operation.
inline void BlendRow(uint32_t* d, const uint32_t* s, int32_t n, v128_t key) {
    if (n >= 4) {
        const v128_t last = Blend4(Load(d + n - 4), Load(s + n - 4), key);
        for (int32_t i = 0; i + 4 <= n; i += 4) Store(d + i, Blend4(Load(d + i), Load(s + i), key));
        Store(d + n - 4, last);
        return;
    }
    for (int32_t i = 0; i < n; ++i) {
        const v128_t w = Blend4(wasm_i32x4_splat(static_cast<int32_t>(d[i])),
                                wasm_i32x4_splat(static_cast<int32_t>(s[i])), key);
        d[i] = static_cast<uint32_t>(wasm_i32x4_extract_lane(w, 0));
    }
}

}  // namespace

void BlendSpans_WasmSimd(const Span* spans, int32_t count, ptrdiff_t pitch, ptrdiff_t srcStride) {
    const v128_t key = wasm_i32x4_splat(static_cast<int32_t>(0xFF000000u));
    for (int32_t n = 0; n < count; ++n) {
        const Span span = spans[n];  // a copy: the stores below might otherwise alias it
        uint32_t* dest = span.dest;
        const uint32_t* src = span.src;
        for (int32_t r = 0; r < span.rows; ++r, dest += pitch, src += srcStride) {
            BlendRow(dest, src, span.width, key);
        }
    }
}

// Four words at a time: each lane moved to the bottom of its 32 bits, multiplied, shifted and
// capped, then put back; the rest one at a time as the scalar twin does.
void TintWords_WasmSimd(const uint32_t* in, int32_t count, const TintFactors& factors,
                        uint32_t* out) {
    const v128_t lane = wasm_i32x4_splat(0xFF);
    const v128_t top = wasm_i32x4_splat(static_cast<int32_t>(0xFF000000u));
    v128_t multiplier[3];
    for (int c = 0; c < 3; ++c) {
        multiplier[c] = wasm_i32x4_splat(static_cast<int32_t>(factors.multiplier[c]));
    }
    int32_t k = 0;
    for (; k + 4 <= count; k += 4) {
        const v128_t w = Load(in + k);
        v128_t result = wasm_v128_and(w, top);
        for (int c = 0; c < 3; ++c) {
            const uint32_t position = static_cast<uint32_t>(16 - 8 * c);
            const v128_t value = wasm_v128_and(wasm_u32x4_shr(w, position), lane);
            const v128_t tinted =
                wasm_u32x4_shr(wasm_i32x4_mul(value, multiplier[c]), factors.shift[c]);
            result = wasm_v128_or(result, wasm_i32x4_shl(wasm_u32x4_min(tinted, lane), position));
        }
        Store(out + k, result);
    }
    TintWords_C(in + k, count - k, factors, out + k);
}

}  // namespace orvel
