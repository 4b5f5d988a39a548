// Alpha from the light, for every transparent output (orvel's .mov, .webm and .png, the C
// interface's BGRA and RGBA): a pixel's alpha is max(R, G, B) of the opaque picture and its
// colour is un-premultiplied, C' = round(C x 255 / A) (0 where A is 0), so that laid "over" black
// it gives the opaque picture back exactly (8-bit) and over anything else it glows as on black.
#pragma once

#include <algorithm>
#include <cstdint>

namespace orvel {

// Un-premultiplied colours for every (alpha, colour <= alpha) pair, row `a` at a x 256: one
// lookup a lane instead of a division, the same bits as the formula by construction.
const uint8_t* UnpremultiplyTable();

// The straight colour of an opaque 8-bit colour `c` under alpha `a` >= c.
inline uint8_t Unpremultiplied(uint8_t c, uint8_t a) {
    return UnpremultiplyTable()[a * 256 + std::min(c, a)];
}

}  // namespace orvel
