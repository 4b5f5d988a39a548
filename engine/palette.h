// The palette: the colours the flower is drawn in. `module` keeps the module's own colours, word
// for word. Otherwise each pixel keeps its light, L = max(R, G, B), and takes its hue from the
// palette: one colour c gives c x L / max(c) (a tint), and two to five colours, spread evenly
// from the dark end (L = 0) to the bright one (L = 255) and mixed in between, give the mix at L
// scaled so that its brightest channel is L. So black stays black, the brightest pixels are the
// last colour (exactly, where its brightest channel is 255), and the dim trails lean to the first.
// A word's top byte is kept. The transparent outputs take their alpha from the paletted picture
// (max(R, G, B), engine/alpha.h); since the light is kept, on the surface it is the module's own.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>

#include "engine/result.h"

namespace orvel {

inline constexpr int kMostPaletteColours = 5;

struct Palette {
    int count = 0;  // 0: the module's own colours
    std::array<uint32_t, kMostPaletteColours> colours{};  // 0x00RRGGBB, dark to bright
    // As it is shown and compared: "module", a palette's name, or "#rrggbb,..." in lower case.
    std::array<char, 48> text{'m', 'o', 'd', 'u', 'l', 'e'};

    bool IsModule() const { return count == 0; }
    std::string Text() const { return text.data(); }
};

// The named palettes: their names and a sentence each, "module" first.
inline constexpr int kNamedPalettes = 7;
extern const char* const kPaletteNames[kNamedPalettes];
extern const char* const kPaletteHelp[kNamedPalettes];

// "module", a named palette, or one to five colours "#rrggbb" (or "#rgb") apart by commas; case
// and spaces about the commas aside. The message says what is wrong, without the option's name.
Result<Palette> ParsePalette(const std::string& text);

// The colour (0x00RRGGBB) for each light 0..255, each channel times `share` / 256 (0 to 256:
// the silence's fade). For `module` the table is not used.
using PaletteTable = std::array<uint32_t, 256>;
void MakePaletteTable(const Palette& palette, uint32_t share, PaletteTable& table);

// `count` words through the table: out = (in & 0xff000000) | table[max(R, G, B)].
void ApplyPalette_C(const PaletteTable& table, const uint32_t* in, uint32_t* out, size_t count);
// The module's own colours, each channel times `share` / 256, rounded (share 256 copies).
void ScaleLight_C(uint32_t share, const uint32_t* in, uint32_t* out, size_t count);

}  // namespace orvel
