#include "raster/stamp.h"

#include <algorithm>

#include "colour/gain_cycler.h"
#include "frame/frame_state.h"
#include "raster/raster.h"

namespace orvel {

namespace {

uint32_t TintLane(uint32_t word, int shift, double gain) {
    const uint32_t lane = (word >> shift) & 0xFF;
    // The exact product in double, truncated, then clamped: as ApplyColorGains does it.
    const auto v = static_cast<int32_t>(lane * gain);
    return static_cast<uint32_t>(v > 255 ? 255 : v < 0 ? 0 : v) << shift;
}

}  // namespace

void TintSprite(const uint32_t* pixels, int32_t count, uint32_t* out) {
    const double red = colorGains.red, green = colorGains.green, blue = colorGains.blue;
    for (int32_t k = 0; k < count; ++k) {
        const uint32_t w = pixels[k];
        out[k] =
            (w & 0xFF000000) | TintLane(w, 16, red) | TintLane(w, 8, green) | TintLane(w, 0, blue);
    }
}

void ScaleSprite(const uint32_t* src, int32_t count, uint32_t times, uint32_t* out) {
    for (int32_t k = 0; k < count; ++k) {
        uint32_t w = 0;
        for (int shift = 0; shift < 32; shift += 8) {
            const uint64_t lane = static_cast<uint64_t>((src[k] >> shift) & 0xFF) * times;
            w |= static_cast<uint32_t>(lane > 255 ? 255 : lane) << shift;
        }
        out[k] = w;
    }
}

void StampClipped(const uint32_t* tinted, int32_t cx, int32_t cy, int32_t spriteWidth,
                  int32_t count, uint32_t* buffer, BlendRowsFn blendRows) {
    const FrameState& f = frameState;
    if (count <= 0 || f.width <= 0 || f.height <= 0) return;
    // In 64 bits so that centres near the ends of the 32-bit range cannot wrap.
    const int64_t w = spriteWidth;
    const int64_t fullRows = count / spriteWidth;
    const int64_t tail = count % spriteWidth;  // words in a last, partial row
    const int64_t left = static_cast<int64_t>(cx) - spriteWidth / 2;
    const int64_t top = static_cast<int64_t>(cy) - fullRows / 2;

    const int64_t x0 = std::max<int64_t>(left, 0);
    const int64_t y0 = std::max<int64_t>(top, 0);
    const int64_t x1 = std::min<int64_t>(left + w, f.width);
    const int64_t y1 = std::min<int64_t>(top + fullRows, f.height);
    // Clipped coordinates lie within the surface and within the sprite, so they fit 32 bits.
    auto at = [&](int64_t x, int64_t y) {
        return PixelAddress(buffer, static_cast<int32_t>(x), static_cast<int32_t>(y), f.pitch);
    };
    auto word = [&](int64_t row, int64_t column) {
        return tinted + static_cast<ptrdiff_t>(row * w + column);
    };
    if (x0 < x1 && y0 < y1) {
        blendRows(at(x0, y0), f.pitch, word(y0 - top, x0 - left), spriteWidth,
                  static_cast<int32_t>(x1 - x0), static_cast<int32_t>(y1 - y0));
    }
    const int64_t tailY = top + fullRows;
    const int64_t tailX1 = std::min<int64_t>(left + tail, f.width);
    if (tail > 0 && tailY >= 0 && tailY < f.height && x0 < tailX1) {
        blendRows(at(x0, tailY), f.pitch, word(fullRows, x0 - left), spriteWidth,
                  static_cast<int32_t>(tailX1 - x0), 1);
    }
}

}  // namespace orvel
