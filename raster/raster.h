// Clipped access to the host's pixels, the additive blend, the colour tint and sprite stamping.
// A pixel word is 0xAARRGGBB; the top lane blends like the colour lanes. Every access clips
// against frameState's width and height: column x of row y is word x + y * pitch, computed at
// pointer width, so large and negative pitches address the right words.
#pragma once

#include <cstddef>
#include <cstdint>

namespace orvel {

inline constexpr uint32_t keyColor = 0xFF000000;        // counts as empty
inline constexpr uint32_t saturatedColor = 0xFFFFFFFF;  // absorbs any blend

inline uint32_t* PixelAddress(uint32_t* buffer, int32_t x, int32_t y, int32_t pitch) {
    return buffer + (static_cast<ptrdiff_t>(y) * pitch + x);
}

// Writes value at (x, y) when it lies inside the surface; otherwise does nothing.
void PutPixel(int32_t x, int32_t y, uint32_t value, uint32_t* buffer);

// The word at (x, y) when it lies inside the surface, else 0.
uint32_t GetPixel(int32_t x, int32_t y, const uint32_t* buffer);

// Key words give way to the other word, a saturated word wins, otherwise each lane is
// trunc((dest + src) * factor) clamped to 0 … 255.
uint32_t BlendAdditive(uint32_t dest, uint32_t src, double factor);

// Multiplies red, green and blue by colorGains (exact product, truncated, clamped to 255); the top
// lane passes through.
uint32_t ApplyColorGains(uint32_t word);

// Stamps `count` sprite words, `spriteWidth` per row, centred at (cx, cy): each word tinted,
// blended onto the surface with factor 1.0, clipped. spriteWidth ≥ 1; count ≤ 0 draws nothing.
void DrawSprite(const uint32_t* pixels, int32_t cx, int32_t cy, int32_t spriteWidth, int32_t count,
                uint32_t* buffer);

}  // namespace orvel
