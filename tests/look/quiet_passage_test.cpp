// What a viewer sees of a soft passage: the mapping and the trails with the real module, on
// synthetic band magnitudes. A passage 25 dB under the rest of its track is drawn quiet, with
// the small glows: at most half the lit area of the loud parts.
#include <gtest/gtest.h>

#include <cmath>
#include <random>

#include "analysis/mapping.h"
#include "engine/module_loader.h"
#include "engine/trails.h"
#include "tests/support/module_path.h"

namespace orvel {
namespace {

// The share of the surface's words with a lane of 96 or more.
double LitArea(const Trails& trails) {
    const int words = trails.width() * trails.height();
    int lit = 0;
    for (int i = 0; i < words; ++i) {
        const uint32_t w = trails.pixels()[i];
        lit += ((w >> 16) & 0xFF) >= 96 || ((w >> 8) & 0xFF) >= 96 || (w & 0xFF) >= 96;
    }
    return static_cast<double>(lit) / words;
}

TEST(QuietPassageTest, APassage25DbDownIsDrawnQuietWithAtMostHalfTheLitArea) {
    LoadedModule module(testing::ModulePath());
    ASSERT_NE(module.info(), nullptr) << module.error();
    module.info()->initialize();
    Trails trails(module.info()->render, 200, 200, 0.6);
    SpectrumMapping mapping;
    std::mt19937 random(5);
    std::uniform_real_distribution<double> spread(-8, 8);
    Snapshot s;
    double loudArea = 0, softArea = 0;
    int loudFrames = 0, softFrames = 0, softQuiet = 0;
    for (int n = 0; n < 60 * 36; ++n) {
        const bool soft = n >= 60 * 30;  // the last 6 s, 25 dB down
        const double db = (soft ? -50 : -25) + (n % 30 < 4 ? 6 : 0);
        BandMagnitudes left, right;
        for (int b = 0; b < kBands; ++b) {
            left[b] = static_cast<float>(std::pow(10, (db + spread(random)) / 20));
            right[b] = static_cast<float>(std::pow(10, (db + spread(random)) / 20));
        }
        mapping.Map(left, right, 1.0 / 60, s);
        trails.StepTo(n + 1, s);
        if (soft) {
            softArea += LitArea(trails), ++softFrames;
            softQuiet += IsQuiet(s);
        } else if (n >= 60 * 5) {
            loudArea += LitArea(trails), ++loudFrames;
        }
    }
    EXPECT_GE(softQuiet, softFrames * 9 / 10);
    EXPECT_LE(softArea / softFrames, 0.5 * loudArea / loudFrames)
        << "soft " << softArea / softFrames << ", loud " << loudArea / loudFrames;
}

}  // namespace
}  // namespace orvel
