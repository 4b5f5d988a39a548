// The two glow sprites the module stamps: mutable images that start as the built-in glows and are
// rewritten in place by every frame's hue shift. Every word keeps a zero top lane.
#pragma once

#include <array>
#include <cstdint>

#include "raster/glow_images.h"

namespace orvel {

// A sprite as DrawSprite is given it: its words, words per row and how many words are drawn.
struct GlowSprite {
    uint32_t* pixels;
    int32_t rowWidth;
    int32_t count;
};

// SmallGlow stores 121 words and draws 120 (its last word is shifted but never stamped);
// LargeGlow stores and draws 224.
extern std::array<uint32_t, 121> SmallGlow;
extern std::array<uint32_t, 224> LargeGlow;

inline GlowSprite SmallGlowSprite() {
    return {SmallGlow.data(), 11, 120};
}
inline GlowSprite LargeGlowSprite() {
    return {LargeGlow.data(), 15, 224};
}

}  // namespace orvel
