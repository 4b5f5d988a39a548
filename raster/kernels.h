// Kernels of the fast path, one table per instruction set, each with a plain scalar twin.
//
// BlendSpans applies the additive blend with factor 1.0 to clipped pieces of stamps, in order.
// Every dest word must lie inside the surface (clip first), and every src word must have a zero
// top lane, as every tinted glow word has: then no src word is keyColor or saturatedColor, and the
// blend of each word is (dest == keyColor ? 0 : dest) + src, saturating each lane at 255. Words of
// one row are written once each; rows are done in order, so rows that share words
// (|pitch| < width) still add in turn.
//
// TintWords multiplies red, green and blue by exact integer factors: lane * multiplier, shifted
// right by shift, capped at 255; the top lane passes through. With the factors of ExactTint
// (raster/stamp.h) that is ApplyColorGains, word for word.
//
// The table also carries the fast frame's one numeric kernel, ApproxSinCosMany (frame/fast_trig.h):
// ApproxSinCos of n angles, the vector form doing the same double operations in the same order,
// so giving the same bits.
#pragma once

#include <cstddef>
#include <cstdint>

namespace orvel {

// One clipped piece of a stamp: `rows` rows of `width` words, row r of the surface at
// dest + r * pitch and row r of the sprite at src + r * srcStride.
struct Span {
    uint32_t* dest;
    const uint32_t* src;
    int32_t width;
    int32_t rows;
};

using BlendSpansFn = void (*)(const Span* spans, int32_t count, ptrdiff_t pitch,
                              ptrdiff_t srcStride);

struct TintFactors {
    uint32_t multiplier[3];  // red, green, blue; multiplier * 255 < 2^32
    uint32_t shift[3];       // 8 … 31
};

using TintWordsFn = void (*)(const uint32_t* in, int32_t count, const TintFactors& factors,
                             uint32_t* out);

using ApproxSinCosManyFn = void (*)(const double* angles, int32_t n, double* sine, double* cosine);

struct RasterKernels {
    const char* name;  // "c", "sse2", "avx2", "wasm-simd"
    BlendSpansFn blendSpans;
    TintWordsFn tintWords;
    ApproxSinCosManyFn approxSinCosMany;
};

// The scalar definitions, available everywhere.
void BlendSpans_C(const Span* spans, int32_t count, ptrdiff_t pitch, ptrdiff_t srcStride);
void TintWords_C(const uint32_t* in, int32_t count, const TintFactors& factors, uint32_t* out);
void ApproxSinCosMany_C(const double* angles, int32_t n, double* sine, double* cosine);
inline constexpr RasterKernels kKernels_C = {"c", BlendSpans_C, TintWords_C, ApproxSinCosMany_C};

#if defined(ORVEL_X86_KERNELS)
// Built with -msse2 and -mavx2 respectively; call only where the CPU has them. SSE2 has no 32-bit
// multiply and only two doubles a vector, so its table tints and approximates with the scalar
// twins.
void BlendSpans_SSE2(const Span* spans, int32_t count, ptrdiff_t pitch, ptrdiff_t srcStride);
void BlendSpans_AVX2(const Span* spans, int32_t count, ptrdiff_t pitch, ptrdiff_t srcStride);
void TintWords_AVX2(const uint32_t* in, int32_t count, const TintFactors& factors, uint32_t* out);
void ApproxSinCosMany_AVX2(const double* angles, int32_t n, double* sine, double* cosine);
inline constexpr RasterKernels kKernels_SSE2 = {"sse2", BlendSpans_SSE2, TintWords_C,
                                                ApproxSinCosMany_C};
inline constexpr RasterKernels kKernels_AVX2 = {"avx2", BlendSpans_AVX2, TintWords_AVX2,
                                                ApproxSinCosMany_AVX2};
#endif

#if defined(ORVEL_WASM_SIMD_KERNELS)
// Built with -msimd128, in the WebAssembly SIMD build.
void BlendSpans_WasmSimd(const Span* spans, int32_t count, ptrdiff_t pitch, ptrdiff_t srcStride);
void TintWords_WasmSimd(const uint32_t* in, int32_t count, const TintFactors& factors,
                        uint32_t* out);
void ApproxSinCosMany_WasmSimd(const double* angles, int32_t n, double* sine, double* cosine);
inline constexpr RasterKernels kKernels_WasmSimd = {"wasm-simd", BlendSpans_WasmSimd,
                                                    TintWords_WasmSimd, ApproxSinCosMany_WasmSimd};
#endif

}  // namespace orvel
