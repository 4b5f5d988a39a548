// The frame sequence: spin, loudness, petal layout and the per-frame hue advance of the glows.
#include <gtest/gtest.h>

#include <vector>

#include "frame/colour_animation.h"
#include "frame/frame_state.h"
#include "frame/render_frame.h"
#include "frame/render_path.h"
#include "raster/glow_sprites.h"
#include "tests/support/module_state.h"
#include "tests/support/surface.h"

namespace orvel {
namespace {

// The input handed to RenderFrame: 1540 zeroed bytes with 256 levels per channel, from offsets
// 1028 and 1284, so the second channel ends exactly at the last byte.
struct Snapshot {
    std::vector<uint8_t> bytes = std::vector<uint8_t>(1540, 0);
    uint8_t* ch0() { return bytes.data() + 1028; }
    uint8_t* ch1() { return bytes.data() + 1284; }
    void Fill(uint8_t a, uint8_t b) {
        std::fill(ch0(), ch0() + 256, a);
        std::fill(ch1(), ch1() + 256, b);
    }
};

class FrameTest : public ::testing::Test {
  protected:
    // Frames advance global state and the glow images themselves, so the exact angles and change
    // counts below hold only when counting starts from a first frame.
    void SetUp() override { testing::ResetModuleState(); }
    Snapshot snapshot;
};

TEST_F(FrameTest, SpinTurnsAtFrames80And240ThenEvery160) {
    std::vector<int> turns;
    double previousRate = frameState.spinRate;
    for (int frame = 1; frame <= 600; ++frame) {
        // A null surface of size zero still advances the frame state, so the spin can be followed
        // without drawing.
        RenderFrame(nullptr, 0, 0, 0, snapshot.bytes.data());
        // The comparison is exact: adding 0.01 eighty times in doubles gives this rounding, so
        // computing the angle as frame × 0.01 would fail here.
        if (frame == 80) EXPECT_EQ(frameState.spinAngle, 0.8000000000000005);
        if (frame == 81) EXPECT_EQ(frameState.spinAngle, 0.7900000000000005);
        if (frameState.spinRate != previousRate) turns.push_back(frame);
        previousRate = frameState.spinRate;
        ASSERT_LT(std::abs(frameState.spinAngle), 0.81);
    }
    EXPECT_EQ(turns, (std::vector<int>{80, 240, 400, 560}));
}

TEST_F(FrameTest, QuietIsAnAverageOfTenOrLessOverBandsZeroTo254) {
    const struct {
        uint8_t ch0, ch1;
        uint8_t band255;
        int32_t quiet;
    } cases[] = {{10, 10, 10, 1}, {11, 11, 11, 0}, {11, 10, 11, 1}, {10, 10, 255, 1},
                 {0, 0, 0, 1},    {0, 22, 0, 0},   {255, 0, 0, 0}};
    // Levels 11 and 10 average 10.5 and still count as quiet, so the fraction is dropped; 0 and 22
    // average 11 and do not.
    for (const auto& c : cases) {
        snapshot.Fill(c.ch0, c.ch1);
        // Must follow Fill, which writes band 255 too.
        snapshot.ch0()[255] = snapshot.ch1()[255] = c.band255;
        RenderFrame(nullptr, 0, 0, 0, snapshot.bytes.data());
        EXPECT_EQ(frameState.quiet, c.quiet) << int(c.ch0) << "/" << int(c.ch1);
    }
}

TEST_F(FrameTest, RadiusIsFiveTimesTheLevelUpTo65) {
    EXPECT_EQ(PetalRadius(0), 0);
    EXPECT_EQ(PetalRadius(12), 60);
    EXPECT_EQ(PetalRadius(13), 65);
    EXPECT_EQ(PetalRadius(255), 65);
}

TEST_F(FrameTest, FirstPetalOfTheFirstFrameOnA320By200Surface) {
    // From the centre (160, 100) the offsets are 55 across and 34 down in each combination of
    // signs, then the same two swapped. A mirrored x is 320 - x: 105 and 215.
    const auto centres = PetalCentres(1, 65, 0.01, 320, 200);
    const Point expected[8] = {{105, 134}, {215, 134}, {105, 66},  {215, 66},
                               {194, 45},  {126, 45},  {194, 155}, {126, 155}};
    for (int i = 0; i < 8; ++i) {
        EXPECT_EQ(centres[i].x, expected[i].x) << "centre " << i + 1;
        EXPECT_EQ(centres[i].y, expected[i].y) << "centre " << i + 1;
    }
    // And the frame really stamps there: the large glow's peak lands on each centre.
    testing::GuardedSurface s(320, 200, 320);
    snapshot.Fill(0, 0);
    snapshot.ch0()[10] = snapshot.ch1()[10] = 13;
    // Raising ch0 alone is enough: (235 × 40 + 2 × 13) / 510 is about 18, above ten. Band 10 is
    // left at 13, which matches the radius of 65 used above.
    std::fill(snapshot.ch0() + 20, snapshot.ch0() + 255, 40);  // loud
    RenderFrame(s.top(), 320, 200, 320, snapshot.bytes.data());
    EXPECT_EQ(frameState.spinAngle, 0.01);
    EXPECT_EQ(frameState.quiet, 0);
    for (const Point& p : expected) EXPECT_GE(s.at(p.x, p.y) & 0xFF, 0xF0u) << p.x << "," << p.y;
    EXPECT_EQ(s.GuardsIntact(), "");
}

TEST_F(FrameTest, SilenceStacksEveryStampOnTheCentreOfAnEvenSurface) {
    testing::GuardedSurface even(64, 40, 64);
    RenderFrame(even.top(), 64, 40, 64, snapshot.bytes.data());
    EXPECT_EQ(even.at(32, 20), 0x00FFFFFFu);
    // Column 26 is six left of the centre, and the 11-wide small glow reaches five.
    EXPECT_EQ(even.at(26, 20), 0u) << "nothing beyond the small glow's reach";

    // Odd sizes mirror one pixel off, so the stamps spread over neighbouring centres.
    testing::ResetModuleState();
    // Column 32 mirrors to 65 - 32 = 33, so a reach of five on either side touches columns 27 and
    // 38.
    testing::GuardedSurface odd(65, 41, 65);
    RenderFrame(odd.top(), 65, 41, 65, snapshot.bytes.data());
    EXPECT_NE(odd.at(27, 20), 0u);
    EXPECT_NE(odd.at(38, 21), 0u);
    EXPECT_EQ(odd.GuardsIntact(), "");
}

TEST_F(FrameTest, HueShiftMovesAndWrapsHue) {
    EXPECT_EQ(ShiftHue(0xFF0000), 0xFF1400u);
    // The hue circle has 6 × 255 = 1530 steps and one shift is 20, so 1510 + 20 comes back to 0.
    EXPECT_EQ(ShiftHue(0xFF0014), 0xFF0000u) << "hue 1510 wraps to 0";
    EXPECT_EQ(ShiftHue(0), 0u);
}

int Changed(const uint32_t* before, const uint32_t* after, int n) {
    int count = 0;
    for (int i = 0; i < n; ++i) count += before[i] != after[i];
    return count;
}

TEST_F(FrameTest, GlowImagesChangeAsStatedFrameByFrame) {
    // Copies, renewed after each comparison, so the counts are changes per frame and not since the
    // start.
    auto small = SmallGlow;
    auto large = LargeGlow;
    const int expectedSmall[] = {41, 15, 9};
    const int expectedLarge[] = {14, 0, 0};
    for (int frame = 1; frame <= 3; ++frame) {
        RenderFrame(nullptr, 0, 0, 0, snapshot.bytes.data());
        EXPECT_EQ(Changed(small.data(), SmallGlow.data(), 121), expectedSmall[frame - 1]);
        EXPECT_EQ(Changed(large.data(), LargeGlow.data(), 224), expectedLarge[frame - 1]);
        if (frame == 1) {
            EXPECT_EQ(SmallGlow[5 * 11 + 5], 0xFBFDFAu);
            EXPECT_EQ(LargeGlow[3 * 15 + 5], 0x202020u);
        }
        small = SmallGlow;
        large = LargeGlow;
    }
    for (int frame = 4; frame <= 300; ++frame) {
        RenderFrame(nullptr, 0, 0, 0, snapshot.bytes.data());
        for (int i = 0; i < 121; ++i) {
            const int row = i / 11, column = i % 11;
            // The eight words around the centre, word 60; from frame 4 on these alone change, and
            // they do so every frame.
            const bool neighbour = row >= 4 && row <= 6 && column >= 4 && column <= 6 && i != 60;
            ASSERT_EQ(SmallGlow[i] != small[i], neighbour) << "word " << i << ", frame " << frame;
        }
        ASSERT_EQ(LargeGlow, large) << "frame " << frame;
        ASSERT_EQ(SmallGlow[60], 0xFAFDFAu);
        ASSERT_EQ(SmallGlow[0], 0x010000u);
        for (uint32_t w : SmallGlow) ASSERT_EQ(w >> 24, 0u);
        small = SmallGlow;
    }
}

TEST_F(FrameTest, ASurfaceSmallerThanAStampIsClipped) {
    snapshot.Fill(200, 200);
    // Levels of 200 give the full radius of 65, so petal centres can fall well outside these
    // surfaces. With a pitch of -2 the rows run towards lower addresses.
    for (auto [w, h, pitch] : {std::tuple{1, 1, 1}, {3, 2, 5}, {2, 7, -2}, {14, 14, 15}}) {
        testing::GuardedSurface s(w, h, pitch);
        EXPECT_EQ(RenderFrame(s.top(), w, h, pitch, snapshot.bytes.data()), 1);
        EXPECT_EQ(s.GuardsIntact(), "") << w << "x" << h;
    }
}

}  // namespace
}  // namespace orvel
