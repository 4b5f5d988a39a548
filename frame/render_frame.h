// One frame of the flower: step the colour gains, record the surface geometry, rock the spin,
// shift the glows' hue, judge the loudness and stamp 24 petals at eight mirrored centres each.
// The buffer holds height rows of pitch words; the snapshot holds both 256-band spectra at byte
// offsets 1028 and 1284. A null buffer or snapshot draws nothing; the frame's state still moves.
// Two implementations give the same words and state: the reference frame, the definition, and
// the fast frame over a table of row kernels. RenderFrame (render_path.h) runs the chosen one.
#pragma once

#include <array>
#include <cstdint>

#include "raster/kernels.h"

namespace orvel {

inline constexpr int32_t kPetals = 24;
inline constexpr int32_t kBandStride = 10;
inline constexpr int32_t kRadiusFactor = 5;
inline constexpr int32_t kRadiusCap = 65;
inline constexpr int32_t kQuietThreshold = 10;
inline constexpr double kSpinLimit = 0.8;
inline constexpr int32_t kSpectrumOffset0 = 1028;
inline constexpr int32_t kSpectrumOffset1 = 1284;

// trunc(a cos angle - b sin angle) and trunc(a sin angle + b cos angle), in double precision.
int32_t RotateX(int32_t a, int32_t b, double angle);
int32_t RotateY(int32_t a, int32_t b, double angle);

struct Point {
    int32_t x;
    int32_t y;
};

// 5 × level, capped at 65.
int32_t PetalRadius(int32_t level);

// Where petal 1 … 24 is stamped: its centre at the given radius and angle petal + spinAngle, its
// mirror images across the vertical and horizontal centre lines, and those four with the column
// and row offsets exchanged.
std::array<Point, 8> PetalCentres(int32_t petal, int32_t radius, double spinAngle, int32_t width,
                                  int32_t height);

// (RotateX(0, radius, angle), RotateY(0, radius, angle)) at angle petal + spinAngle: where the
// petal's centre lies from the surface's centre.
Point PetalOffset(int32_t petal, int32_t radius, double spinAngle);

// The eight centres of a petal whose centre is offset (dx, dy) from the surface's centre.
// Whether two of them can be one point: only when 2 dx or 2 dy meets the odd part of width or
// height, or dx = dy, dx + dy or dx - dy meets them.
inline std::array<Point, 8> MirroredCentres(Point offset, int32_t width, int32_t height) {
    const int32_t hw = width / 2;
    const int32_t hh = height / 2;
    const int32_t d = hw - hh;
    const int32_t x = hw + offset.x;
    const int32_t y = hh + offset.y;
    // The mirrors use width - x and height - y: exact reflections for even sizes, one pixel off
    // for odd ones.
    return {{{x, y},
             {width - x, y},
             {x, height - y},
             {width - x, height - y},
             {y + d, x - d},
             {height - y + d, x - d},
             {y + d, width - x - d},
             {height - y + d, width - x - d}}};
}

inline bool MirrorsMayCoincide(Point offset, int32_t width, int32_t height) {
    // Relative to (width / 2, height / 2) the centres are (dx, dy), (ex - dx, dy), (dx, ey - dy),
    // (ex - dx, ey - dy) and the same with the lanes exchanged, where ex and ey are 1 for odd
    // sizes and 0 for even ones.
    const int64_t dx = offset.x, dy = offset.y;
    const int64_t ex = width - 2 * (width / 2), ey = height - 2 * (height / 2);
    return 2 * dx == ex || 2 * dy == ey || dx == dy || dx + dy == ey || dx + dy == ex ||
           dx - dy == ex - ey;
}

// 1 when the average over bands 0 to 254 of each band's two-channel mean is 10 or less, else 0.
int32_t IsQuiet(const uint8_t* ch0, const uint8_t* ch1);

// Steps the gains, records the geometry and moves the spin: the start of every frame.
void BeginFrame(int32_t width, int32_t height, int32_t pitch);

// Both return 1. The reference frame stamps with DrawSprite, one clipped, tinted word at a time.
int32_t RenderFrameReference(uint32_t* buffer, int32_t width, int32_t height, int32_t pitch,
                             const uint8_t* snapshot);
// The fast frame: hues through ShiftSpriteHuesFast, the sprite tinted once by the kernels'
// TintWords, the petal offsets from their ApproxSinCosMany, the 192 stamps gathered by centre
// (stamps on one centre become one stamp of scaled words) and ordered by row, each clipped once
// into spans that one call of their BlendSpans blends.
int32_t RenderFrameFast(const RasterKernels& kernels, uint32_t* buffer, int32_t width,
                        int32_t height, int32_t pitch, const uint8_t* snapshot);

}  // namespace orvel
