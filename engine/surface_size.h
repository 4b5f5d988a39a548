// The module's surface for a picture of width x height: the flower is about kFlowerSpan pixels
// across whatever the surface, so hosts draw into a surface `zoom` times smaller than the
// picture and scale it up. Sizes are rounded to even (the module's mirrors are exact on even
// sizes) and are at least 2 x 2.
#pragma once

#include <algorithm>
#include <cmath>

namespace orvel {

// 24 petals up to 65 px from the centre plus the large glow.
inline constexpr int kFlowerSpan = 145;

// The default zoom: the flower fills about 80% of the shorter side.
inline double DefaultZoom(int width, int height) {
    return std::max(1.0, std::min(width, height) * 0.8 / kFlowerSpan);
}

struct SurfaceSize {
    int width, height;
};

// zoom 0 means DefaultZoom.
inline SurfaceSize SurfaceFor(int width, int height, double zoom) {
    if (zoom <= 0) zoom = DefaultZoom(width, height);
    auto side = [zoom](int n) {
        return std::max(2, static_cast<int>(std::lround(n / zoom / 2)) * 2);
    };
    return {side(width), side(height)};
}

}  // namespace orvel
