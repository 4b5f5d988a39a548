// The hue wheel: 1530 fully saturated colours that walk once round the colour circle, 255 steps
// per sixth, starting at pure red. Hue everywhere in the module is an index into this table, and
// indices wrap modulo 1530. The table is built at compile time, so it is usable from load;
// Initialize rebuilds identical contents.
#pragma once

#include <array>
#include <cstdint>

namespace orvel {

struct WheelEntry {
    uint32_t red;
    uint32_t green;
    uint32_t blue;
};

inline constexpr int32_t kWheelSize = 1530;
using HueWheelTable = std::array<WheelEntry, kWheelSize>;

// Fills the 1530 entries; one pass writes the k-th entry of all six segments.
constexpr void BuildHueWheel(WheelEntry* wheel) {
    for (uint32_t k = 0; k < 255; ++k) {
        wheel[k] = {255, k, 0};               // red towards yellow
        wheel[255 + k] = {255 - k, 255, 0};   // yellow towards green
        wheel[510 + k] = {0, 255, k};         // green towards cyan
        wheel[765 + k] = {0, 255 - k, 255};   // cyan towards blue
        wheel[1020 + k] = {k, 0, 255};        // blue towards magenta
        wheel[1275 + k] = {255, 0, 255 - k};  // magenta towards red
    }
}

constexpr HueWheelTable MakeHueWheel() {
    HueWheelTable wheel{};
    BuildHueWheel(wheel.data());
    return wheel;
}

// The module's wheel, read by the colour conversions.
extern HueWheelTable HueWheel;

}  // namespace orvel
