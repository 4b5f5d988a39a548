// The module's own sine and cosine: correctly rounded at every angle the flower meets and over
// wide random samples, and the cases where platform maths libraries were seen to differ.
#include <gtest/gtest.h>

#include <cstdint>

#include "frame/exact_trig.h"
#include "frame/render_frame.h"
#include "tests/support/trig_reference.h"

namespace orvel {
namespace {

using testing::CorrectlyRounded;
using testing::DoubleBits;

TEST(TrigTest, CorrectlyRoundedAtEveryAngleTheFlowerMeets) {
    const std::vector<double> angles = testing::AnglesTheFlowerMeets();
    EXPECT_GT(angles.size(), 24u * 200u);  // the rocking reaches a few hundred spin angles
    EXPECT_EQ(testing::FirstNotCorrectlyRounded(angles), "");
}

// Seeds are case numbers; each draws 50,000 angles, over the range the module uses and over both
// signs and several turns.
TEST(TrigTest, CorrectlyRoundedAtRandomAngles) {
    struct Case {
        uint64_t seed;
        double low, high;
    };
    const Case cases[] = {{1, 0.19, 24.81}, {2, 0.19, 24.81}, {3, -24.81, 24.81}, {4, -0.8, 0.8}};
    for (const Case& c : cases) {
        uint64_t s = c.seed * 0x9E3779B97F4A7C15ull;
        std::vector<double> angles;
        for (int i = 0; i < 50000; ++i) {
            s ^= s << 13;
            s ^= s >> 7;
            s ^= s << 17;
            angles.push_back(c.low + static_cast<double>(s >> 11) * 0x1p-53 * (c.high - c.low));
        }
        EXPECT_EQ(testing::FirstNotCorrectlyRounded(angles), "") << "seed " << c.seed;
    }
}

// Angles the flower meets where glibc (x86-64 or i386) or mingw-w64's maths library gives a
// value just over half an ulp away, with the correctly rounded bits.
TEST(TrigTest, AnglesWherePlatformLibrariesDiffer) {
    struct Case {
        double angle;
        uint64_t sine, cosine;
    };
    const Case cases[] = {
        {1.31, 0x3feeeafcb4220c93, 0x3fd0809d6c4005c5},
        {0.8099999999999998, 0x3fe72d5c4bda9fd5, 0x3fe6105f048578db},
        {8.85, 0x3fe165916bc22613, 0xbfeadba7023a2c9d},
        {9.99, 0xbfe123a99ab9806b, 0xbfeb05e55000bf1f},
        {11.1, 0xbfefd35ff30fa010, 0x3fbaaf3656740157},
        {20.42, 0x3fefffffdeb15d21, 0x3f3715bf0ab556d8},
        {21.580000000000002, 0x3fd99411ccd1518c, 0xbfed554c5abecfd3},
    };
    for (const Case& c : cases) {
        const SineCosine t = SinCos(c.angle);
        EXPECT_EQ(DoubleBits(t.sine), c.sine) << std::hexfloat << "sin " << c.angle;
        EXPECT_EQ(DoubleBits(t.cosine), c.cosine) << std::hexfloat << "cos " << c.angle;
    }
}

TEST(TrigTest, ExactAtZeroAndSymmetric) {
    EXPECT_EQ(DoubleBits(SinCos(0.0).sine), DoubleBits(0.0));
    EXPECT_EQ(SinCos(0.0).cosine, 1.0);
    for (double a : {0.19, 1.5707963267948966, 3.14159, 7.853981633974483, 24.81}) {
        EXPECT_EQ(SinCos(-a).sine, -SinCos(a).sine) << a;
        EXPECT_EQ(SinCos(-a).cosine, SinCos(a).cosine) << a;
    }
}

}  // namespace
}  // namespace orvel
