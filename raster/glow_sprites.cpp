/*
 * Fills both sprites by constant initialization, before any dynamic initializer runs.
 */
#include "raster/glow_sprites.h"

namespace orvel {

constinit std::array<uint32_t, 121> SmallGlow = kSmallGlowImage;
constinit std::array<uint32_t, 224> LargeGlow = kLargeGlowImage;

}  // namespace orvel
