// What the VLC visualisation must draw, from the engine itself: a sound fed whole, at once, and a
// picture drawn at each moment given (nanoseconds of the sound's own time), with the petal levels
// and quiet flag of each, with a saved look and look options set by name as text first. BGRX rows
// of width x 4 bytes, top first.
#pragma once

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "engine/engine_owner.h"
#include "engine/orvel_engine.h"

namespace orvel::testing {

struct EnginePictures {
    std::vector<std::vector<uint8_t>> pictures;
    std::vector<std::array<uint8_t, 24>> levels;
    std::vector<int> quiet;
};

inline EnginePictures DrawWithEngine(
    const std::vector<float>& sound, int channels, double rate, int width, int height,
    const std::vector<int64_t>& moments,
    const std::vector<std::pair<std::string, std::string>>& look = {}) {
    std::string error;
    const EnginePtr owned = MakePluginEngine(ORVEL_MODULE_PATH, rate, width, height, error);
    EXPECT_NE(owned, nullptr) << error;
    EnginePictures drawn;
    if (!owned) return drawn;
    orvel_engine* engine = owned.get();
    // "look": a saved look by name, as orvel's --look.
    for (const auto& [name, value] : look)
        EXPECT_EQ(name == "look" ? orvel_engine_set_look(engine, value.c_str())
                                 : orvel_engine_set_option(engine, name.c_str(), value.c_str()),
                  0)
            << name << " " << value << ": " << orvel_engine_error(engine);
    EXPECT_EQ(orvel_engine_feed(engine, sound.data(), static_cast<int64_t>(sound.size()) / channels,
                                channels, 0),
              0);
    for (const int64_t ns : moments) {
        std::vector<uint8_t> picture(static_cast<size_t>(width) * height * 4);
        EXPECT_EQ(orvel_engine_draw(engine, ns, picture.data(), width * 4, ORVEL_LAYOUT_BGRX), 0);
        std::array<uint8_t, 24> levels{};
        int quiet = 0;
        orvel_engine_levels(engine, levels.data(), &quiet);
        drawn.pictures.push_back(std::move(picture));
        drawn.levels.push_back(levels);
        drawn.quiet.push_back(quiet);
    }
    return drawn;
}

}  // namespace orvel::testing
