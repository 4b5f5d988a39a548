#include "frame/colour_animation.h"

#include <array>
#include <cstring>

#include "colour/conversions.h"
#include "raster/glow_sprites.h"

namespace orvel {

namespace {

uint32_t ShiftHueWith(uint32_t word, WheelLookup lookup) {
    HsvColor hsv = RgbToHsvWith(word, lookup);
    hsv.hue += hueStep;
    if (hsv.hue >= kWheelSize) hsv.hue -= kWheelSize;
    if (hsv.hue < 0) hsv.hue += kWheelSize;
    return HsvToRgb(hsv);
}

// The last shift of each stored word: `from` shifted is `to`. All zero at load, which is right:
// a zero word shifts to zero.
struct ShiftMemory {
    std::array<uint32_t, 121 + 224> from;
    std::array<uint32_t, 121 + 224> to;
    bool smallSettled;
    bool largeSettled;
};
constinit ShiftMemory shiftMemory{};

// Shifts met recently by any word, one per slot by a hash of the word: the words that keep
// changing (eight of SmallGlow's) cycle through about a hundred colours each, so after a few
// turns they are all here. A slot holding 0 is right for the word 0 too.
struct RecentShifts {
    std::array<uint32_t, 4096> from;
    std::array<uint32_t, 4096> to;
};
constinit RecentShifts recentShifts{};

uint32_t ShiftRecent(uint32_t word) {
    RecentShifts& r = recentShifts;
    const uint32_t slot = (word * 2654435761u) >> 20;
    if (r.from[slot] != word) {
        r.from[slot] = word;
        r.to[slot] = ShiftHueDirect(word);
    }
    return r.to[slot];
}

// Shifts `count` words; returns whether every one of them was its own shift.
bool ShiftRemembered(uint32_t* words, int count, uint32_t* from, uint32_t* to) {
    bool settled = true;
    for (int i = 0; i < count; ++i) {
        const uint32_t word = words[i];
        if (word != from[i]) {
            from[i] = word;
            to[i] = ShiftRecent(word);
        }
        words[i] = to[i];
        settled = settled && to[i] == word;
    }
    return settled;
}

// An image whose every word was its own shift last time, and which nothing has written since,
// shifts to itself again: one comparison instead of a pass.
void ShiftImage(uint32_t* words, int count, uint32_t* from, uint32_t* to, bool* settled) {
    if (*settled && std::memcmp(words, to, count * sizeof(uint32_t)) == 0) return;
    *settled = ShiftRemembered(words, count, from, to);
}

}  // namespace

uint32_t ShiftHue(uint32_t word) {
    return ShiftHueWith(word, FindWheelIndex);
}

uint32_t ShiftHueDirect(uint32_t word) {
    return ShiftHueWith(word, WheelIndexDirect);
}

void ShiftSpriteHues() {
    for (uint32_t& word : SmallGlow) word = ShiftHue(word);
    for (uint32_t& word : LargeGlow) word = ShiftHue(word);
}

void ShiftSpriteHuesFast() {
    ShiftMemory& m = shiftMemory;
    ShiftImage(SmallGlow.data(), 121, m.from.data(), m.to.data(), &m.smallSettled);
    ShiftImage(LargeGlow.data(), 224, m.from.data() + 121, m.to.data() + 121, &m.largeSettled);
}

}  // namespace orvel
