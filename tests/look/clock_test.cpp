// The module clock and the trails with the real module: at 24, 30, 60 and 120 frames a second
// the picture of a given moment is the same (the same spin, the same hue), and no fade adds the
// glows up into a white disc.
#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "engine/module_clock.h"
#include "engine/module_loader.h"
#include "engine/trails.h"
#include "tests/support/module_path.h"

namespace orvel {
namespace {

Snapshot Loud() {
    Snapshot s{};
    for (int c = 0; c < 2; ++c)
        for (int b = 0; b < kLoudnessBands; ++b)
            s[kSpectrumOffset[c] + b] = static_cast<uint8_t>(11 + (b * 7 + c) % 3);
    return s;
}

// The surface shown at `seconds` when rendering at `rate` from a fresh load, without trails.
std::vector<uint32_t> PictureAt(const FrameRate& rate, double seconds) {
    LoadedModule module(testing::ModulePath());
    EXPECT_NE(module.info(), nullptr) << module.error();
    module.info()->initialize();
    Trails trails(module.info()->render, 160, 120, 0.0);
    const Snapshot snapshot = Loud();
    const auto last = static_cast<int64_t>(seconds * rate.fps() + 1e-9);
    for (int64_t n = 0; n <= last; ++n) trails.StepTo(StepsThroughFrame(rate, n), snapshot);
    return {trails.pixels(), trails.pixels() + 160 * 120};
}

TEST(ModuleClockTest, StepsFollowTimeNotFrames) {
    EXPECT_EQ(StepsThroughFrame({30, 1}, 0), 1);
    EXPECT_EQ(StepsThroughFrame({30, 1}, 1), 3);
    EXPECT_EQ(StepsThroughFrame({120, 1}, 1), 1) << "a picture with no step of its own";
    EXPECT_EQ(StepsThroughFrame({120, 1}, 2), 2);
    EXPECT_EQ(StepsThroughFrame({30000, 1001}, 30000), 60061);  // 1001 s
    EXPECT_EQ(StepsThroughNanoseconds(33333333), 3) << "frame 1 at 30 fps, truncated";
    EXPECT_EQ(StepsThroughSeconds(1.0), 61);
}

TEST(ModuleClockTest, TheSameMomentLooksTheSameAtEveryFrameRate) {
    for (double at : {1.0, 2.5}) {
        const std::vector<uint32_t> reference = PictureAt({60, 1}, at);
        for (FrameRate rate : {FrameRate{24, 1}, FrameRate{30, 1}, FrameRate{120, 1}})
            EXPECT_EQ(PictureAt(rate, at), reference) << rate.num << " fps at " << at << " s";
    }
    EXPECT_NE(PictureAt({60, 1}, 1.0), PictureAt({60, 1}, 1.5)) << "the flower does move";
}

TEST(TrailsTest, ALongRunOfUndrawnStepsIsTheSameAsTakingThemOneByOne) {
    for (double fade : {0.6, 0.999, 1.0}) {
        std::vector<uint32_t> pictures[2];
        for (int way = 0; way < 2; ++way) {
            LoadedModule module(testing::ModulePath());
            module.info()->initialize();
            Trails trails(module.info()->render, 160, 120, fade);
            const Snapshot snapshot = Loud();
            trails.StepTo(10, snapshot);  // something in the trail first
            if (way == 0) {
                trails.StepTo(10 + 400, snapshot);
            } else {
                for (int k = 1; k < 400; ++k) trails.Step(snapshot, false);
                trails.Step(snapshot, true);
            }
            EXPECT_EQ(trails.steps(), 410);
            pictures[way].assign(trails.pixels(), trails.pixels() + 160 * 120);
        }
        EXPECT_EQ(pictures[0], pictures[1]) << "fade " << fade;
    }
}

// The share of the flower's disc (radius 72 about the centre) that is white, after 300 steps of
// petals that move with every step.
double WhiteShare(double fade) {
    LoadedModule module(testing::ModulePath());
    module.info()->initialize();
    Trails trails(module.info()->render, 160, 160, fade);
    for (int n = 1; n <= 300; ++n) {
        Snapshot s = Loud();
        for (int i = 1; i <= kPetals; ++i)
            s[kSpectrumOffset[0] + PetalBand(i)] = s[kSpectrumOffset[1] + PetalBand(i)] =
                static_cast<uint8_t>((n / 3 + i * 5) % 14);
        trails.StepTo(n, s);
    }
    int white = 0, disc = 0;
    for (int y = 0; y < 160; ++y)
        for (int x = 0; x < 160; ++x) {
            if ((x - 80) * (x - 80) + (y - 80) * (y - 80) > 72 * 72) continue;
            ++disc;
            white += (trails.pixels()[y * 160 + x] & 0xFFFFFF) == 0xFFFFFF;
        }
    return static_cast<double>(white) / disc;
}

TEST(TrailsTest, NoFadeWashesTheFlowerOut) {
    const double alone = WhiteShare(0.0);
    for (double fade : {0.6, 0.9, 1.0})
        EXPECT_LT(WhiteShare(fade), std::max(0.1, 2 * alone)) << "fade " << fade;
}

}  // namespace
}  // namespace orvel
