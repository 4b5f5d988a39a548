// What the VLC visualisation must draw, from the engine itself: a sound fed whole, at once, and a
// picture drawn at each moment given (nanoseconds of the sound's own time), with the petal levels
// and quiet flag of each. BGRX rows of width x 4 bytes, top first.
#pragma once

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <vector>

#include "engine/orvel_engine.h"

namespace orvel::testing {

struct EnginePictures {
    std::vector<std::vector<uint8_t>> pictures;
    std::vector<std::array<uint8_t, 24>> levels;
    std::vector<int> quiet;
};

inline EnginePictures DrawWithEngine(const std::vector<float>& sound, int channels, double rate,
                                     int width, int height, const std::vector<int64_t>& moments) {
    orvel_engine_config config{};
    config.version = ORVEL_ENGINE_VERSION;
    config.module = ORVEL_MODULE_PATH;
    config.private_copy = 1;
    config.sample_rate = rate;
    config.width = width;
    config.height = height;
    char error[256] = "";
    orvel_engine* engine = orvel_engine_create(&config, error, sizeof error);
    EXPECT_NE(engine, nullptr) << error;
    EnginePictures drawn;
    if (!engine) return drawn;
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
    orvel_engine_destroy(engine);
    return drawn;
}

}  // namespace orvel::testing
