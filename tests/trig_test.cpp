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
    for (const testing::RandomAngleCase& c : testing::kRandomAngleCases) {
        const std::vector<double> angles =
            testing::RandomAngles(c.seed, c.low, c.high, testing::kRandomAnglesPerCase);
        EXPECT_EQ(testing::FirstNotCorrectlyRounded(angles), "") << "seed " << c.seed;
    }
}

// Where glibc (x86-64 or i386) or mingw-w64's maths library is just over half an ulp away.
TEST(TrigTest, AnglesWherePlatformLibrariesDiffer) {
    for (const testing::KnownSineCosine& c : testing::kWherePlatformLibrariesDiffer) {
        const SineCosine t = SinCos(c.angle);
        EXPECT_EQ(DoubleBits(t.sine), c.sine) << std::hexfloat << "sin " << c.angle;
        EXPECT_EQ(DoubleBits(t.cosine), c.cosine) << std::hexfloat << "cos " << c.angle;
    }
}

// The digest that builds without quad precision (WebAssembly) are held to: with the two tests
// above passing, it is the digest of the correctly rounded values there.
TEST(TrigTest, DigestOfTheCheckedAngles) {
    EXPECT_EQ(testing::SinCosDigest(), testing::kCorrectlyRoundedDigest)
        << std::hex << "digest 0x" << testing::SinCosDigest();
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
