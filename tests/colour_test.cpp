// The hue wheel, the colour conversions and the gain cycler, against their stated values.
#include <gtest/gtest.h>

#include <bit>
#include <cstring>
#include <set>
#include <thread>
#include <tuple>

#include "colour/conversions.h"
#include "colour/gain_cycler.h"
#include "colour/hue_wheel.h"
#include "colour/random_state.h"
#include "tests/support/module_state.h"

namespace orvel {
namespace {

// Tests here overwrite gainCycler, colorGains and the generator's state, which outlive a single
// test, so each one starts from a reset.
class ColourTest : public ::testing::Test {
  protected:
    void SetUp() override { testing::ResetModuleState(); }
};

// The wheel is six ramps of 255 entries, 1530 in all. The chosen indices sit on the corners (0,
// 255, 510 and so on) and just before some of them, where a ramp that is off by one would show:
// 509 still has red 1, 510 has none.
TEST_F(ColourTest, WheelHasTheStatedEntriesAndIsReadyAtLoad) {
    const struct {
        int index;
        uint32_t r, g, b;
    } cases[] = {{0, 255, 0, 0},    {254, 255, 254, 0},  {255, 255, 255, 0},
                 {509, 1, 255, 0},  {510, 0, 255, 0},    {765, 0, 255, 255},
                 {1020, 0, 0, 255}, {1275, 255, 0, 255}, {1529, 255, 0, 1}};
    for (const auto& c : cases) {
        const WheelEntry& e = HueWheel[c.index];
        EXPECT_EQ(std::tie(e.red, e.green, e.blue), std::tie(c.r, c.g, c.b)) << "entry " << c.index;
    }
    // A colour that occurs twice adds nothing to the set, so the size check proves the entries
    // differ. The two checks in the loop hold each entry to a pure hue: one lane full and one lane
    // empty.
    std::set<uint32_t> distinct;
    for (const WheelEntry& e : HueWheel) {
        distinct.insert(e.red << 16 | e.green << 8 | e.blue);
        EXPECT_TRUE(e.red == 255 || e.green == 255 || e.blue == 255);
        EXPECT_TRUE(e.red == 0 || e.green == 0 || e.blue == 0);
    }
    EXPECT_EQ(distinct.size(), 1530u);

    // Building twice into the same table shows that a second build overwrites the first and
    // doesn't add to it.
    HueWheelTable rebuilt{};
    BuildHueWheel(rebuilt.data());
    BuildHueWheel(rebuilt.data());
    EXPECT_EQ(std::memcmp(rebuilt.data(), HueWheel.data(), sizeof rebuilt), 0);
}

// Comparing bits makes even the neighbouring double fail; the grey level results further down hang
// on such last-bit differences.
TEST_F(ColourTest, OneTwoFiftyFifthIsTheNearestDouble) {
    EXPECT_EQ(std::bit_cast<uint64_t>(kInv255), 0x3F70101010101010u);
}

// The round trip is not exact, and `back` pins that down: 0x212121 returns as 0x202020, and
// 0x123456 loses one step of red only.
TEST_F(ColourTest, ConversionsGiveTheStatedValues) {
    const struct {
        uint32_t word;
        int32_t hue;
        double saturation;  // negative: not checked
        uint32_t back;
    } cases[] = {
        {0x000000, 0, 0.0, 0x000000},   {0xFF0000, 0, 1.0, 0xFF0000},
        {0x00FF00, 510, 1.0, 0x00FF00}, {0x0000FF, 1020, 1.0, 0x0000FF},
        {0x808080, 0, 0.0, 0x808080},   {0x212121, 0, 0.0, 0x202020},
        {0x232323, 0, -1, 0x232323},    {0x123456, 892, -1, 0x113456},
    };
    for (const auto& c : cases) {
        const HsvColor hsv = RgbToHsv(c.word);
        EXPECT_EQ(hsv.hue, c.hue) << std::hex << c.word;
        if (c.saturation >= 0) EXPECT_EQ(hsv.saturation, c.saturation) << std::hex << c.word;
        EXPECT_EQ(HsvToRgb(hsv), c.back) << std::hex << c.word;
    }
    EXPECT_EQ(RgbToHsv(0x000000).value, 0.0);
    EXPECT_EQ(RgbToHsv(0xFF0000).value, 1.0);
    EXPECT_EQ(RgbToHsv(0x212121).value, 33 * kInv255);
    // Hue 20 lies 20 steps up the first ramp, hence red 255 and green 20 (0x14).
    EXPECT_EQ(HsvToRgb({20, 1.0, 1.0}), 0xFF1400u);
    EXPECT_EQ(RgbToHsv(0xAB123456).hue, 892) << "the top lane is ignored";
}

// The two sets don't overlap. Greys in the first come back one step darker in each lane; greys in
// the second come back unchanged, but with a saturation of 2^-53 where 0 would be expected. Both
// come from rounding in double, so reordering the arithmetic of the conversions can change which
// greys are listed.
TEST_F(ColourTest, GreyLevelsLoseAStepOrMissTheWheelExactlyWhereStated) {
    const std::set<uint32_t> losesAStep = {33,  37,  41,  45,  49,  53,  57,  61,
                                           66,  74,  82,  90,  98,  106, 114, 122,
                                           132, 148, 164, 180, 196, 212, 228, 244};
    const std::set<uint32_t> missesTheWheel = {35,  39,  43,  47,  70,  78,  86, 94,
                                               133, 140, 141, 149, 156, 172, 188};
    for (uint32_t n = 0; n < 256; ++n) {
        const uint32_t grey = n << 16 | n << 8 | n;
        const HsvColor hsv = RgbToHsv(grey);
        const uint32_t expected = losesAStep.count(n) ? grey - 0x010101 : grey;
        EXPECT_EQ(HsvToRgb(hsv), expected) << "grey " << n;
        EXPECT_EQ(hsv.hue, 0) << "grey " << n;
        if (missesTheWheel.count(n)) {
            EXPECT_EQ(hsv.saturation, 0x1p-53) << "grey " << n;
        } else {
            EXPECT_EQ(hsv.saturation, 0.0) << "grey " << n;
        }
    }
}

TEST_F(ColourTest, GeneratorStartsWithTheStatedOutputs) {
    const uint32_t first[] = {41, 18467, 6334, 26500, 19169};
    for (uint32_t expected : first) EXPECT_EQ(NextRandom(), expected);
    // State 1 restarts the sequence, so the next output is 41 again and 41 % 13 = 2.
    WriteRandomState(1);
    EXPECT_EQ(RandomBelow(13), 41 % 13);
}

// The modes follow from the generator's outputs: 41, 18467 and 6334 modulo 13 give 2, 7 and 3, the
// first three draws. Mode 0 drawn on frame 22 falls until frame 86, and the draw that ends it is
// taken modulo 11.
TEST_F(ColourTest, ModeScheduleOverTheFirstNinetyFrames) {
    // Frame on which a new mode is drawn, and the mode drawn.
    const std::pair<int, int32_t> draws[] = {{3, 2},   {6, 7},  {7, 3},  {11, 6}, {13, 7}, {14, 7},
                                             {15, 12}, {18, 4}, {22, 0}, {86, 0}, {87, 7}};
    size_t next = 0;
    for (int frame = 1; frame <= 90; ++frame) {
        // A draw is recognised by the changed generator state, since the mode alone would miss
        // frame 14, which draws 7 while 7 is already running.
        const uint32_t before = ReadRandomState();
        StepColorGains(0.01f);
        const bool drew = ReadRandomState() != before;
        const bool expected = next < std::size(draws) && draws[next].first == frame;
        ASSERT_EQ(drew, expected) << "frame " << frame;
        if (expected) EXPECT_EQ(gainCycler.gainMode, draws[next++].second) << "frame " << frame;
        for (float g : {colorGains.red, colorGains.green, colorGains.blue}) {
            EXPECT_GE(g, gainCycler.gainMin);
            EXPECT_LE(g, gainCycler.gainMax);
        }
    }
}

// The step that brings red to exactly 1.03f is also the one that draws, and 41 % 13 = 2 is the
// mode it picks.
TEST_F(ColourTest, ThreeStepsFromLoadEndTheFirstMode) {
    for (int i = 0; i < 3; ++i) StepColorGains(0.01f);
    EXPECT_EQ(colorGains.red, 1.03f);
    EXPECT_EQ(gainCycler.gainMode, 2);
}

struct GainCase {
    const char* name;
    int32_t mode;
    ColorGains start;
    int stepsUntilDraw;  // the step on which a new mode is drawn
};

class GainCycleLength : public ColourTest, public ::testing::WithParamInterface<GainCase> {};

TEST_P(GainCycleLength, ModeEndsOnTheStatedStep) {
    const GainCase& c = GetParam();
    gainCycler.gainMode = c.mode;
    colorGains = c.start;
    // The state must stay put until the last step and change on it. The mode is compared only
    // before that step, because the draw may pick any mode, even the same one.
    for (int step = 1; step <= c.stepsUntilDraw; ++step) {
        const uint32_t before = ReadRandomState();
        StepColorGains(0.01f);
        ASSERT_EQ(ReadRandomState() != before, step == c.stepsUntilDraw) << "step " << step;
        if (step < c.stepsUntilDraw) ASSERT_EQ(gainCycler.gainMode, c.mode);
    }
}

constexpr float kMin = 0.4f, kMax = 1.03f;

// The lambda turns each name field into the test's name, so names must be unique and made of
// characters googletest accepts.
INSTANTIATE_TEST_SUITE_P(
    Stated, GainCycleLength,
    ::testing::Values(
        GainCase{"FallingFromTheFloor", 0, {kMin, kMin, kMin}, 1},
        GainCase{"FallingFromTheCeiling", 0, {kMax, kMax, kMax}, 64},
        GainCase{"PairWithOneAtTheCeiling", 4, {kMax, 1.0f, 1.0f}, 4},
        GainCase{"SingleLaneSeesTheExactSum", 2, {1.0f, 1.0f, 1.0f}, 3},
        GainCase{"Rise1", 1, {kMin, kMin, kMin}, 64}, GainCase{"Rise2", 2, {kMin, kMin, kMin}, 64},
        GainCase{"Rise3", 3, {kMin, kMin, kMin}, 64}, GainCase{"Rise4", 4, {kMin, kMin, kMin}, 64},
        GainCase{"Rise5", 5, {kMin, kMin, kMin}, 64}, GainCase{"Rise6", 6, {kMin, kMin, kMin}, 64},
        GainCase{"Rise7", 7, {kMin, kMin, kMin}, 64}, GainCase{"Rise8", 8, {kMin, kMin, kMin}, 64},
        GainCase{"Rise9", 9, {kMin, kMin, kMin}, 64},
        GainCase{"Rise10", 10, {kMin, kMin, kMin}, 64},
        GainCase{"Rise11", 11, {kMin, kMin, kMin}, 64},
        GainCase{"Rise12", 12, {kMin, kMin, kMin}, 64}),
    [](const auto& info) { return std::string(info.param.name); });

// Mode 0 ends only when all three gains are at the floor. With green still at 0.5 the other two
// are held at kMin and nothing is drawn; once green is there too, the next step draws 41 % 11 = 8.
TEST_F(ColourTest, FallingModeClampsToTheFloor) {
    gainCycler.gainMode = 0;
    colorGains = {kMin, 0.5f, kMin};
    StepColorGains(0.01f);
    EXPECT_EQ(gainCycler.gainMode, 0);
    EXPECT_EQ(ReadRandomState(), 1u) << "nothing drawn";
    EXPECT_EQ(colorGains.red, kMin);
    EXPECT_EQ(colorGains.green, 0.5f - 0.01f);
    EXPECT_EQ(colorGains.blue, kMin);

    colorGains = {kMin, kMin, kMin};
    StepColorGains(0.01f);
    EXPECT_NE(ReadRandomState(), 1u) << "a new mode drawn";
    EXPECT_EQ(gainCycler.gainMode, 41 % 11);
    EXPECT_EQ(colorGains.red, kMin);
    EXPECT_EQ(colorGains.green, kMin);
    EXPECT_EQ(colorGains.blue, kMin);
}

// The five draws here must not move the new thread's generator, which starts at 41. The join comes
// before the checks, so the thread's writes to firstInThread and colorGains are visible and don't
// race with the reads.
TEST_F(ColourTest, EachThreadDrawsItsOwnSequenceButSharesTheGains) {
    for (int i = 0; i < 5; ++i) NextRandom();
    uint32_t firstInThread = 0;
    std::thread([&] {
        firstInThread = NextRandom();
        colorGains.red = 0.5f;
    }).join();
    EXPECT_EQ(firstInThread, 41u);
    EXPECT_EQ(colorGains.red, 0.5f);
    EXPECT_EQ(NextRandom(), 15724u) << "this thread's sequence went on undisturbed";
}

}  // namespace
}  // namespace orvel
