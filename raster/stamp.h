// Stamping for the fast path: a sprite tinted once for the whole frame, and a stamp clipped to the
// surface once, its in-bounds spans handed to a row kernel. For sprites whose words have a zero top
// lane (every glow word) the words written are DrawSprite's: a stamp of TintSprite's words through
// StampClipped equals DrawSprite of the untinted ones.
#pragma once

#include <cstdint>

#include "raster/kernels.h"

namespace orvel {

// out[k] = ApplyColorGains(pixels[k]) for the current colorGains, k < count.
void TintSprite(const uint32_t* pixels, int32_t count, uint32_t* out);

// out[k] = src[k] with every lane multiplied by `times` and capped at 255: the words that one
// stamp must add to stand for `times` stamps of src on the same centre. For zero-top-lane words,
// `times` blends of s onto a word d give d' + times * s (d' = 0 for keyColor, else d) saturated
// per lane, whatever came before, because the first blend never leaves keyColor behind and
// saturating adds of non-negative lanes may be regrouped; so one blend of the scaled words does
// the same.
void ScaleSprite(const uint32_t* src, int32_t count, uint32_t times, uint32_t* out);

// Blends `count` already tinted words, `spriteWidth` per row, centred at (cx, cy), clipped against
// frameState's width and height, in the rows and columns DrawSprite would use.
void StampClipped(const uint32_t* tinted, int32_t cx, int32_t cy, int32_t spriteWidth,
                  int32_t count, uint32_t* buffer, BlendRowsFn blendRows);

}  // namespace orvel
