/*
 * Turns typed palette text into colours, bakes those colours into a 256-entry table indexed by a
 * pixel's light, and runs words through that table. Parsing also rewrites the text in one
 * canonical form, so "#F00" and "#ff0000" end up as equal palettes. Mixing, rescaling and fading
 * all happen while the table is made, which leaves one lookup a pixel; the table therefore has to
 * be made again whenever the palette or the share changes. The module's own colours have no table
 * and take the share channel by channel instead.
 */
#include "engine/palette.h"

#include <algorithm>
#include <cstring>
#include <iterator>
#include <vector>

#include "engine/text.h"

namespace orvel {

namespace {

// Named for what they look like; each lies over the light from dark to bright.
struct Named {
    const char* name;
    const char* colours;  // "" for the module's own
};
// Same names in the same order as kPaletteNames; the assertion below compares only the counts.
// Each colour string goes through ParsePalette, so it obeys the same syntax and limit of five as
// typed text.
const Named kNamed[] = {
    {"module", ""},
    {"fire", "#ff1000,#ff5000,#ff9000,#ffd040"},
    {"ice", "#2030ff,#0080ff,#40c8ff,#b0f0ff"},
    {"sunset", "#7020ff,#ff2080,#ff5040,#ffa040"},
    {"forest", "#00ff60,#20d040,#a0ff40"},
    {"neon", "#ff10d0,#8040ff,#00f0ff"},
    {"grey", "#ffffff"},
};
constexpr int kNamedCount = static_cast<int>(std::size(kNamed));
static_assert(kNamedCount == kNamedPalettes);

// Capitals give -1 too, so the text must be lowered first, as ParsePalette does.
int HexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
}

std::string Trimmed(const std::string& text) {
    const auto first = text.find_first_not_of(" \t");
    if (first == std::string::npos) return "";
    return text.substr(first, text.find_last_not_of(" \t") - first + 1);
}

// "#rrggbb" or "#rgb", already in lower case.
bool ReadColour(const std::string& text, uint32_t& colour) {
    if (text.size() != 7 && text.size() != 4) return false;
    if (text[0] != '#') return false;
    uint32_t value = 0;
    for (size_t i = 1; i < text.size(); ++i) {
        const int d = HexDigit(text[i]);
        if (d < 0) return false;
        // A short form's digit fills a whole byte, since d x 17 repeats it: "#f80" becomes
        // 0xff8800.
        value = value << (text.size() == 4 ? 8 : 4) | static_cast<uint32_t>(d * (text.size() == 4 ? 17 : 1));
    }
    colour = value;
    return true;
}

std::string ColourText(uint32_t colour) {
    static const char kHex[] = "0123456789abcdef";
    std::string text = "#";
    for (int shift = 20; shift >= 0; shift -= 4) text += kHex[colour >> shift & 15];
    return text;
}

uint32_t Channel(uint32_t colour, int shift) {
    return colour >> shift & 255;
}

}  // namespace

// Constant data (no initialiser runs), so the look table may point at them from the start.
const char* const kPaletteNames[kNamedPalettes] = {"module", "fire",   "ice",  "sunset",
                                                   "forest", "neon", "grey"};
// Index for index with kPaletteNames.
const char* const kPaletteHelp[kNamedPalettes] = {
    "The module's own colours, drifting round the hue wheel",
    "Red embers to an orange and gold centre",
    "Deep blue to pale ice blue",
    "Violet and rose to orange",
    "Green to spring green",
    "Magenta through violet to cyan",
    "White light, no colour",
};

Result<Palette> ParsePalette(const std::string& typed) {
    const std::string text = Lowered(Trimmed(typed));
    for (const Named& named : kNamed) {
        if (text != named.name) continue;
        Palette palette;
        if (*named.colours) {
            // Recurses once at most: the colour strings start with '#', which matches no name.
            Result<Palette> colours = ParsePalette(named.colours);
            if (!colours) return colours;
            palette = *colours;
        }
        // The nested parse left the colour list here; clearing it all first keeps its tail from
        // showing after the shorter name.
        palette.text.fill('\0');
        std::memcpy(palette.text.data(), named.name, std::strlen(named.name));
        return palette;
    }
    std::vector<std::string> names;
    for (const Named& named : kNamed) names.emplace_back(named.name);
    const std::string kinds = "give " + JoinedList(names, "or") +
                              ", or one to five colours as #rrggbb apart by commas";
    if (text.empty()) return Fail("empty: " + kinds);
    Palette palette;
    std::string canonical;
    size_t start = 0;
    for (;;) {
        const size_t comma = text.find(',', start);
        // After the last comma the count is huge and substr stops at the end of the text. A
        // trailing comma yields an empty part, which ReadColour refuses.
        const std::string part = Trimmed(text.substr(start, comma - start));
        uint32_t colour = 0;
        if (!ReadColour(part, colour))
            return Fail("'" + part + "' is not a colour: " + kinds);
        // Checked before the store, so a sixth colour never writes past the array.
        if (palette.count == kMostPaletteColours)
            return Fail("more than " + std::to_string(kMostPaletteColours) + " colours: " + kinds);
        palette.colours[palette.count++] = colour;
        if (!canonical.empty()) canonical += ',';
        canonical += ColourText(colour);
        if (comma == std::string::npos) break;
        start = comma + 1;
    }
    palette.text.fill('\0');
    // Five colours and four commas are 39 characters, so the 48 bytes always keep a terminating
    // zero.
    std::memcpy(palette.text.data(), canonical.data(), canonical.size());
    return palette;
}

void MakePaletteTable(const Palette& palette, uint32_t share, PaletteTable& table) {
    const int n = std::max(palette.count, 1);
    for (uint32_t light = 0; light < 256; ++light) {
        // Where the light lies among the colours: segment `i`, `f` of 255 of the way to the next.
        uint32_t a = palette.colours[0], b = a, f = 0;
        if (n > 1) {
            const uint32_t at = light * static_cast<uint32_t>(n - 1);
            // With three colours, light 200 gives at = 400, so i = 1 and f = 145. Light 255 gives
            // 510 / 255 = 2, held to 1 with f = 255: exactly the last colour, without reading
            // beyond it.
            const uint32_t i = std::min(at / 255, static_cast<uint32_t>(n - 2));
            f = at - i * 255;
            a = palette.colours[i];
            b = palette.colours[i + 1];
        }
        // The mixed colour at the pixel's own light: its brightest channel becomes the light.
        uint32_t mixed[3], brightest = 0;
        for (int k = 0; k < 3; ++k) {
            const int shift = 16 - 8 * k;
            mixed[k] = (Channel(a, shift) * (255 - f) + Channel(b, shift) * f + 127) / 255;
            brightest = std::max(brightest, mixed[k]);
        }
        uint32_t word = 0;
        for (int k = 0; k < 3; ++k) {
            // A mix of 128, 64, 32 at light 200 becomes 200, 100, 50. A black mix has no channel
            // to scale by and stays black, which also avoids dividing by zero.
            const uint32_t lit = brightest ? (mixed[k] * light + brightest / 2) / brightest : 0;
            // Share 128 turns 200 into 100. A share above 256 could carry a channel into its
            // neighbour.
            word |= ((lit * share + 128) >> 8) << (16 - 8 * k);
        }
        table[light] = word;
    }
}

void ApplyPalette_C(const PaletteTable& table, const uint32_t* in, uint32_t* out, size_t count) {
    for (size_t i = 0; i < count; ++i) {
        const uint32_t w = in[i];
        const uint32_t light = std::max({w >> 16 & 255, w >> 8 & 255, w & 255});
        // Table words have a zero top byte, so the input's passes through unchanged.
        out[i] = (w & 0xff000000u) | table[light];
    }
}

void ScaleLight_C(uint32_t share, const uint32_t* in, uint32_t* out, size_t count) {
    for (size_t i = 0; i < count; ++i) {
        const uint32_t w = in[i];
        uint32_t word = w & 0xff000000u;
        for (int shift = 16; shift >= 0; shift -= 8)
            word |= (((w >> shift & 255) * share + 128) >> 8) << shift;
        out[i] = word;
    }
}

}  // namespace orvel
