// Row kernels of the fast path, one table per instruction set. BlendRows applies the additive
// blend with factor 1.0 to `width` words of each of `rows` rows: row r of dest starts at
// dest + r * pitch, row r of src at src + r * srcStride. Every dest word must lie inside the
// surface (clip first), and every src word must have a zero top lane, as every tinted glow word
// has: then no src word is keyColor or saturatedColor, and the blend of each word is
// (dest == keyColor ? 0 : dest) + src, saturating each lane at 255. Words of one row are written
// once each; rows are done in order, so rows that share words (|pitch| < width) still add in turn.
#pragma once

#include <cstddef>
#include <cstdint>

namespace orvel {

using BlendRowsFn = void (*)(uint32_t* dest, ptrdiff_t pitch, const uint32_t* src,
                             ptrdiff_t srcStride, int32_t width, int32_t rows);

struct RasterKernels {
    const char* name;  // "c", "sse2", "avx2"
    BlendRowsFn blendRows;
};

// The scalar definition, available everywhere.
void BlendRows_C(uint32_t* dest, ptrdiff_t pitch, const uint32_t* src, ptrdiff_t srcStride,
                 int32_t width, int32_t rows);
inline constexpr RasterKernels kKernels_C = {"c", BlendRows_C};

#if defined(ORVEL_X86_KERNELS)
// Built with -msse2 and -mavx2 respectively; call only where the CPU has them.
void BlendRows_SSE2(uint32_t* dest, ptrdiff_t pitch, const uint32_t* src, ptrdiff_t srcStride,
                    int32_t width, int32_t rows);
void BlendRows_AVX2(uint32_t* dest, ptrdiff_t pitch, const uint32_t* src, ptrdiff_t srcStride,
                    int32_t width, int32_t rows);
inline constexpr RasterKernels kKernels_SSE2 = {"sse2", BlendRows_SSE2};
inline constexpr RasterKernels kKernels_AVX2 = {"avx2", BlendRows_AVX2};
#endif

}  // namespace orvel
