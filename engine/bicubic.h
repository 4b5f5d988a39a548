// The engine's bicubic scaler, beside the bilinear one (picture_scaler.h) that the element, the
// plug-ins and the page draw with: orvel's pictures (host/output/picture.h) scale with this. Its
// filter and its two passes, in integers: Keys' cubic with a = -0.6 (the bicubic of libswscale's
// default), pixel centres aligned, the edges repeated. Weights are in
// 1/16384 and sum to 16384, so a surface scaled to its own size comes back unchanged; the pass
// across keeps 1/64 of a level, the pass down rounds to 8 bits and clamps to 0..255.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace orvel {

inline constexpr int kTaps = 4;

struct Tap {
    std::array<int, kTaps> index;  // source pixels, within 0 .. from - 1
    std::array<int16_t, kTaps> weight;
};

// One tap set for each of `to` output pixels from `from` source pixels.
std::vector<Tap> FilterTaps(int from, int to);

// The pass across: a surface row's red, green and blue (0xAARRGGBB words; the top lane is not
// read) at output columns [begin, end), into three planes `plane` values apart, in 1/64.
void ScaleAcross(const uint32_t* row, const Tap* taps, int begin, int end, int16_t* out,
                 ptrdiff_t plane);

// The pass down, for one plane: output column x in [begin, end) from the kTaps rows of the pass
// across that the output row's taps name, weighted. ScaleDown_C is the definition; every other
// kernel gives the same bytes.
using ScaleDownFn = void (*)(const int16_t* const rows[kTaps], const int16_t* weights, int begin,
                             int end, uint8_t* out);
// Red, green and blue planes to B, G, R, 255 in memory (the words 0xFFRRGGBB), columns
// [begin, end) of `out`'s row.
using PackBgraFn = void (*)(const uint8_t* r, const uint8_t* g, const uint8_t* b, int begin,
                            int end, uint8_t* out);

// Limited-range Y'CbCr from 8-bit R'G'B', in 1/32768: Y' = 16 + (yr R + yg G + yb B) and so on.
struct YuvMatrix {
    int yr, yg, yb, ur, ug, ub, vr, vg, vb;
};

// BT.709 for HD heights (IsHdHeight), else BT.601; `bits` 8 or 10.
YuvMatrix YuvMatrixFor(bool hd, int bits);

// The surface's words as limited-range Y'CbCr in 1/64 of a level, each channel a plane of `count`:
// black is Y' 16 and chroma 128 (1024 and 8192), so the passes of a picture's planes, made from
// these, are the Y'CbCr of its scaled colours (but for rounding).
void SurfaceYuv(const uint32_t* row, int count, const YuvMatrix& m, int16_t* y, int16_t* cb,
                int16_t* cr);

// The pass across for one plane of 1/64 levels (as SurfaceYuv makes them), in 1/64 of a level,
// output columns [begin, end).
using ScaleAcrossPlaneFn = void (*)(const int16_t* row, const Tap* taps, int begin, int end,
                                    int16_t* out);

struct UpscaleKernels {
    const char* name;  // "c", "sse2"
    ScaleDownFn scaleDown;
    PackBgraFn packBgra;
    ScaleAcrossPlaneFn scaleAcrossPlane;
};

void ScaleDown_C(const int16_t* const rows[kTaps], const int16_t* weights, int begin, int end,
                 uint8_t* out);
void PackBgra_C(const uint8_t* r, const uint8_t* g, const uint8_t* b, int begin, int end,
                uint8_t* out);
void ScaleAcrossPlane_C(const int16_t* row, const Tap* taps, int begin, int end, int16_t* out);
inline constexpr UpscaleKernels kUpscale_C = {"c", ScaleDown_C, PackBgra_C, ScaleAcrossPlane_C};

#if defined(__SSE2__) && defined(__x86_64__)
// SSE2 is part of every x86-64 processor: no check is needed (bicubic_sse2.cpp, built in x86-64
// trees).
void ScaleDown_SSE2(const int16_t* const rows[kTaps], const int16_t* weights, int begin, int end,
                    uint8_t* out);
void PackBgra_SSE2(const uint8_t* r, const uint8_t* g, const uint8_t* b, int begin, int end,
                   uint8_t* out);
void ScaleAcrossPlane_SSE2(const int16_t* row, const Tap* taps, int begin, int end, int16_t* out);
inline constexpr UpscaleKernels kUpscale_SSE2 = {"sse2", ScaleDown_SSE2, PackBgra_SSE2,
                                                 ScaleAcrossPlane_SSE2};
#endif

// The widest kernels this processor runs, or those ORVEL_SCALER names ("c", "sse2") where it
// runs them.
const UpscaleKernels& ChosenUpscaleKernels();

}  // namespace orvel
