// Pixel access, the blend, the tint and sprite stamping, with clipping on small, asymmetric
// surfaces guarded against stray writes.
#include <gtest/gtest.h>

#if defined(__unix__)
#include <sys/mman.h>
#endif

#include "frame/frame_state.h"
#include "raster/glow_sprites.h"
#include "raster/raster.h"
#include "tests/support/module_state.h"
#include "tests/support/surface.h"

namespace orvel {
namespace {

using testing::GuardedSurface;

// Size and gains reach the drawing calls through the globals frameState and colorGains, which
// outlive a fixture, so the reset before each test keeps one test's values out of the next.
class RasterTest : public ::testing::Test {
  protected:
    void SetUp() override { testing::ResetModuleState(); }
    // Allocates nothing: the three values must describe the buffer whose top is then passed to the
    // drawing calls. The pitch counts 32-bit words, not bytes.
    void UseSurface(int32_t width, int32_t height, int32_t pitch) {
        frameState.width = width;
        frameState.height = height;
        frameState.pitch = pitch;
    }
};

TEST_F(RasterTest, BlendFollowsTheKeyAndSaturationRules) {
    // 0xFF000000 on either side is the key and yields the other word unchanged. Otherwise the four
    // lanes add separately, each stopping at 255: in 0x01F08080 + 0x01208080 the top lane gives 2,
    // while F0 + 20 and 80 + 80 both pass 255 and become FF.
    const struct {
        uint32_t dest, src, expected;
    } cases[] = {
        {0xFF000000, 0x00102030, 0x00102030}, {0x00102030, 0xFF000000, 0x00102030},
        {0xFFFFFFFF, 0x00102030, 0xFFFFFFFF}, {0x00102030, 0xFFFFFFFF, 0xFFFFFFFF},
        {0xFF000000, 0xFFFFFFFF, 0xFFFFFFFF}, {0xFFFFFFFF, 0xFF000000, 0xFFFFFFFF},
        {0x01F08080, 0x01208080, 0x02FFFFFF}, {0x00000000, 0x00123456, 0x00123456},
        {0xFE000000, 0x01000000, 0xFF000000}, {0x80FFFFFF, 0x80000001, 0xFFFFFFFF},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(BlendAdditive(c.dest, c.src, 1.0), c.expected)
            << std::hex << c.dest << " + " << c.src;
    }
}

TEST_F(RasterTest, TintFormsTheExactProductBeforeTruncating) {
    colorGains = {1.03f, 0.4f, 1.0f};
    // 1.03f lies just under 1.03, so 200 times it is about 205.999994 and truncates to 205 (CD).
    // Rounding the product to float first would make it 206 (CE).
    EXPECT_EQ(ApplyColorGains(0x00C8C8C8), 0x00CD50C8u);
    EXPECT_EQ(ApplyColorGains(0xAB010203), 0xAB010003u) << "top lane passes through";
    colorGains = {1.03f, 1.03f, 1.03f};
    EXPECT_EQ(ApplyColorGains(0x00FFFDF8), 0x00FFFFFFu) << "lanes clamp at 255";
}

TEST_F(RasterTest, PixelAccessClipsAtWidthAndHeightEvenWithWiderPitch) {
    GuardedSurface s(5, 3, 8, 0x11111111);
    UseSurface(5, 3, 8);
    EXPECT_EQ(GetPixel(4, 2, s.top()), 0x11111111u);
    EXPECT_EQ(GetPixel(5, 0, s.top()), 0u);
    EXPECT_EQ(GetPixel(0, 3, s.top()), 0u);
    EXPECT_EQ(GetPixel(-1, 0, s.top()), 0u);
    // Columns 5 and 7 lie within the pitch of 8 but past the width of 5, so clipping by pitch
    // would let these writes into the padding. The first entry spells out std::pair because the
    // list's element type is deduced from it.
    for (auto [x, y] : {std::pair{5, 0}, {7, 1}, {0, 3}, {-1, 0}, {0, -1}}) {
        PutPixel(x, y, 0x22222222, s.top());
    }
    EXPECT_EQ(s.GuardsIntact(), "");
}

// Stamps SmallGlow or LargeGlow, untinted, onto an all-zero guarded surface and checks every word
// against the image placed where the stamp's rows and columns fall.
void ExpectStamp(int32_t width, int32_t height, int32_t pitch, int32_t cx, int32_t cy,
                 GlowSprite sprite) {
    GuardedSurface s(width, height, pitch);
    frameState.width = width;
    frameState.height = height;
    frameState.pitch = pitch;
    DrawSprite(sprite.pixels, cx, cy, sprite.rowWidth, sprite.count, s.top());
    const int32_t left = cx - sprite.rowWidth / 2;
    // Integer division drops the short last row: 120 / 11 / 2 is 5, so an 11-wide stamp of 120
    // words starts five rows above its centre.
    const int32_t top = cy - sprite.count / sprite.rowWidth / 2;
    for (int32_t y = 0; y < height; ++y) {
        for (int32_t x = 0; x < width; ++x) {
            const int32_t k = (y - top) * sprite.rowWidth + (x - left);
            // The column test is needed besides the range of k: one column left of the stamp in
            // its second row, k is 10, a valid index belonging to the row above. The bound on k
            // also leaves out the end of the short last row.
            const bool covered =
                x >= left && x < left + sprite.rowWidth && k >= 0 && k < sprite.count;
            // Blending onto zero leaves the sprite's word as it is, so plain equality will do. A
            // failed ASSERT leaves only this helper; the caller goes on to its next stamp.
            ASSERT_EQ(s.at(x, y), covered ? sprite.pixels[k] : 0u)
                << "at (" << x << ", " << y << ") for a stamp at (" << cx << ", " << cy << ") on "
                << width << "x" << height << " pitch " << pitch;
        }
    }
    ASSERT_EQ(s.GuardsIntact(), "");
}

TEST_F(RasterTest, StampsClipAtEveryEdgeOfOddSurfaces) {
    const struct {
        int32_t width, height, pitch;
    } surfaces[] = {{33, 21, 37}, {33, 21, -37}, {1, 1, 1}, {7, 3, 9}, {33, 21, 33}};
    for (const auto& g : surfaces) {
        const int32_t w = g.width, h = g.height;
        // Some centres sit right at the limit: at (-5, h / 2) an 11-wide stamp shows only its last
        // column, and at (2, h + 7) a 15-wide one of 224 words starts on the first row below the
        // surface.
        const std::pair<int32_t, int32_t> centres[] = {
            {0, 0},     {w - 1, 0}, {0, h - 1}, {w - 1, h - 1}, {w / 2, h / 2}, {-5, h / 2},
            {w + 4, 2}, {3, -7},    {2, h + 7}, {-8, -8},       {w + 7, h + 7}, {-100, 50}};
        for (auto [cx, cy] : centres) {
            ExpectStamp(w, h, g.pitch, cx, cy, SmallGlowSprite());
            ExpectStamp(w, h, g.pitch, cx, cy, LargeGlowSprite());
        }
    }
}

TEST_F(RasterTest, EmptyOrNegativeSurfacesAreNeverTouched) {
    for (auto [w, h] : {std::pair{0, 5}, {5, 0}, {-3, 5}, {5, -3}, {0, 0}}) {
        // The buffer really is 8x8, whatever size frameState claims, and a stamp at (2, 2) would
        // span all of it, so a missed size check shows up as changed words.
        GuardedSurface s(8, 8, 8, GuardedSurface::kCanary);
        frameState = {w, h, 8};
        DrawSprite(LargeGlow.data(), 2, 2, 15, 224, s.top());
        EXPECT_EQ(s.GuardsIntact(), "") << w << "x" << h;
        for (uint32_t word : s.words()) ASSERT_EQ(word, GuardedSurface::kCanary) << w << "x" << h;
    }
}

TEST_F(RasterTest, GlowsLeaveTheirPeaksAtTheStampCentre) {
    GuardedSurface s(40, 40, 40);
    UseSurface(40, 40, 40);
    DrawSprite(SmallGlow.data(), 20, 20, 11, 120, s.top());
    EXPECT_EQ(s.at(20, 20), 0xFCFDFBu);
    // The stamp starts at (15, 15), so (25, 25) is word 10 * 11 + 10 = 120, one past the count,
    // and (24, 25) is word 119, the last one drawn.
    EXPECT_EQ(s.at(25, 25), 0u) << "the small glow's last word is never stamped";
    EXPECT_NE(s.at(24, 25), 0u);

    GuardedSurface l(40, 40, 40);
    // Uses the frameState set for the first surface, so both must keep the same size and pitch.
    DrawSprite(LargeGlow.data(), 20, 20, 15, 224, l.top());
    EXPECT_EQ(l.at(20, 20), 0xFDFDFDu);
    EXPECT_NE(l.at(26, 27), 0u);
    EXPECT_EQ(l.at(27, 27), 0u) << "row 14 holds 14 words";
}

TEST_F(RasterTest, NothingIsDrawnForAnEmptyCount) {
    GuardedSurface s(9, 9, 9);
    UseSurface(9, 9, 9);
    // The centre is well inside the surface, so clipping cannot hide a word drawn by mistake.
    DrawSprite(SmallGlow.data(), 4, 4, 11, 0, s.top());
    DrawSprite(SmallGlow.data(), 4, 4, 11, -5, s.top());
    for (int32_t y = 0; y < 9; ++y)
        for (int32_t x = 0; x < 9; ++x) ASSERT_EQ(s.at(x, y), 0u);
}

#if defined(__unix__)
// Rows 2^30 words apart: the offset of row 2 does not fit in 32 bits. Only the touched pages of
// the 12 GiB mapping are ever backed.
TEST_F(RasterTest, AddressesRowsBeyondThirtyTwoBitsOfOffset) {
    if (sizeof(void*) < 8) GTEST_SKIP() << "needs a 64-bit address space";
    constexpr int32_t kPitch = 1 << 30;
    // Two strides plus 16 words: row 2 starts at word 2^31, one more than int32_t can hold, and
    // uses 11 words. The cast comes before the doubling, which would overflow in 32 bits.
    const size_t bytes = (2 * static_cast<size_t>(kPitch) + 16) * sizeof(uint32_t);
    // Anonymous pages read as zero, so the stamp lands on a blank surface without the test
    // filling, and so backing, the whole mapping.
    void* map = mmap(nullptr, bytes, PROT_READ | PROT_WRITE,
                     MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    ASSERT_NE(map, MAP_FAILED);
    auto* buffer = static_cast<uint32_t*>(map);
    UseSurface(11, 3, kPitch);
    DrawSprite(SmallGlow.data(), 5, 1, 11, 120, buffer);
    for (int32_t y = 0; y < 3; ++y) {
        for (int32_t x = 0; x < 11; ++x) {
            // Centre row 1 puts the stamp's top at -4, so surface rows 0 to 2 show image rows 4 to
            // 6. EXPECT rather than ASSERT lets a mismatch still reach munmap.
            EXPECT_EQ(buffer[static_cast<size_t>(y) * kPitch + x],
                      kSmallGlowImage[(y + 4) * 11 + x])
                << "(" << x << ", " << y << ")";
        }
    }
    munmap(map, bytes);
}
#endif

}  // namespace
}  // namespace orvel
