// The floor of a frame's memory work: a sprite's rows added onto the surface with plain
// saturating adds, nothing else (no clipping, tint, empty-word rule or hue work). Rows are padded
// with zero words to a whole number of vectors (12 or 16 words), so each row is two vector adds.
#pragma once

#include <cstddef>
#include <cstdint>

namespace orvel::bench {

// Adds `rows` rows of `paddedWidth` (12 or 16) words from src onto dest, row r at dest + r * pitch.
void AddRows_SSE2(uint32_t* dest, ptrdiff_t pitch, const uint32_t* src, int32_t rows,
                  int32_t paddedWidth);
void AddRows_AVX2(uint32_t* dest, ptrdiff_t pitch, const uint32_t* src, int32_t rows,
                  int32_t paddedWidth);

}  // namespace orvel::bench
