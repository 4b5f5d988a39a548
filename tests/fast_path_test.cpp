// The fast path against the reference, to the bit: the row kernels against the blend for every
// lane pair, the facts that let stamps be tinted once, reordered and merged, the direct hue lookup
// for every colour, and whole frames on random surfaces and spectra, compared after every frame.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string>
#include <unordered_map>
#include <vector>

#include "colour/conversions.h"
#include "colour/gain_cycler.h"
#include "frame/colour_animation.h"
#include "frame/fast_trig.h"
#include "frame/frame_state.h"
#include "frame/render_frame.h"
#include "frame/render_path.h"
#include "raster/cpu_features.h"
#include "raster/glow_images.h"
#include "raster/glow_sprites.h"
#include "raster/kernels.h"
#include "raster/raster.h"
#include "raster/stamp.h"
#include "tests/support/module_state.h"
#include "tests/support/surface.h"
#include "tests/support/trig_reference.h"
#include "tests/support/xorshift.h"

namespace orvel {
namespace {

using testing::GuardedSurface;

std::string Hex(uint32_t w) {
    char text[12];
    std::snprintf(text, sizeof text, "%08X", static_cast<unsigned>(w));
    return text;
}

using testing::XorShift;

std::vector<const RasterKernels*> AvailableKernels() {
    std::vector<const RasterKernels*> kernels = {&kKernels_C};
#if defined(ORVEL_X86_KERNELS)
    const CpuFeatures cpu = DetectCpuFeatures();
    if (cpu.sse2) kernels.push_back(&kKernels_SSE2);
    if (cpu.avx2) kernels.push_back(&kKernels_AVX2);
#endif
    return kernels;
}

std::vector<const char*> FastPaths() {
    std::vector<const char*> paths;
    for (const char* name : kRenderPathNames) {
        if (std::string(name) != "reference" && RenderPathAvailable(name)) paths.push_back(name);
    }
    return paths;
}

// A surface word and a sprite word (zero top lane) for every pair of lane values, each lane seeing
// every pair under a different mapping so that a lane mix-up shows; then the key, saturated and
// near-key surface words against every sprite lane value.
struct WordPair {
    uint32_t dest, src;
};

uint32_t SpriteWord(uint32_t b) {
    return b << 16 | (b ^ 0xA5) << 8 | (255 - b);
}

std::vector<WordPair> EveryLanePair() {
    std::vector<WordPair> pairs;
    for (uint32_t a = 0; a < 256; ++a) {
        for (uint32_t b = 0; b < 256; ++b) {
            pairs.push_back({a << 24 | a << 16 | (a ^ 0x5A) << 8 | (255 - a), SpriteWord(b)});
        }
    }
    for (uint32_t dest : {keyColor, saturatedColor, 0u, 0xFF000001u, 0x00FFFFFFu, 0xFEFFFFFFu}) {
        for (uint32_t b = 0; b < 256; ++b) pairs.push_back({dest, SpriteWord(b)});
    }
    return pairs;
}

TEST(FastKernels, DetectionAgreesWithTheCompiler) {
#if defined(ORVEL_X86_KERNELS)
    const CpuFeatures cpu = DetectCpuFeatures();
    EXPECT_EQ(cpu.sse2, __builtin_cpu_supports("sse2") != 0);
    EXPECT_EQ(cpu.avx2, __builtin_cpu_supports("avx2") != 0);
#if defined(__x86_64__)
    EXPECT_TRUE(cpu.sse2) << "every x86-64 CPU has SSE2";
#endif
#endif
    EXPECT_TRUE(RenderPathAvailable("reference"));
    EXPECT_TRUE(RenderPathAvailable("c"));
    EXPECT_FALSE(RenderPathAvailable("avx512"));
}

TEST(FastKernels, PathIsChosenByNameOrElseTheFastestAvailable) {
    const std::vector<const char*> fast = FastPaths();
    ASSERT_FALSE(fast.empty());
    EXPECT_STREQ(PathForRequest(nullptr), fast.back());
    EXPECT_STREQ(PathForRequest("no-such-path"), fast.back());
    EXPECT_STREQ(PathForRequest("reference"), "reference");
    for (const char* name : fast) EXPECT_STREQ(PathForRequest(name), name);
    for (const char* name : fast) {
        ASSERT_TRUE(SelectRenderPath(name));
        EXPECT_STREQ(ActiveRenderPath(), name);
    }
    EXPECT_FALSE(SelectRenderPath("no-such-path"));
    EXPECT_STREQ(ActiveRenderPath(), fast.back()) << "a refused name changes nothing";
}

// Every width from 1 to past two AVX2 vectors, rows laid out with gaps (canaries) after each and a
// source stride of its own, top-down and bottom-up, as spans of a few rows each.
TEST(FastKernels, BlendSpansEqualTheBlendForEveryLanePairAndWidth) {
    const std::vector<WordPair> pairs = EveryLanePair();
    constexpr uint32_t kCanary = 0xC0DEFACE;
    for (const RasterKernels* kernels : AvailableKernels()) {
        for (int32_t width = 1; width <= 19; ++width) {
            for (int32_t direction : {1, -1}) {
                const int32_t rows = static_cast<int32_t>(pairs.size()) / width;
                const int32_t stride = width + 2;
                const int32_t srcStride = width + 1;
                std::vector<uint32_t> dest(static_cast<size_t>(rows) * stride, kCanary);
                std::vector<uint32_t> src(static_cast<size_t>(rows) * srcStride);
                for (int32_t r = 0; r < rows; ++r) {
                    for (int32_t i = 0; i < width; ++i) {
                        dest[static_cast<size_t>(r) * stride + i] = pairs[r * width + i].dest;
                        src[static_cast<size_t>(r) * srcStride + i] = pairs[r * width + i].src;
                    }
                }
                // Bottom-up: start at the last row and step back; the kernel sees the rows in
                // reverse, with the sources to match. Spans of 1, 2, 3, ... rows.
                std::vector<Span> spans;
                for (int32_t r = 0, n = 1; r < rows; r += n, ++n) {
                    const int32_t row = direction > 0 ? r : rows - 1 - r;
                    spans.push_back({dest.data() + static_cast<size_t>(row) * stride,
                                     src.data() + static_cast<size_t>(row) * srcStride, width,
                                     std::min(n, rows - r)});
                }
                kernels->blendSpans(spans.data(), static_cast<int32_t>(spans.size()),
                                    direction * stride, direction * srcStride);
                for (int32_t r = 0; r < rows; ++r) {
                    for (int32_t i = 0; i < stride; ++i) {
                        const uint32_t got = dest[static_cast<size_t>(r) * stride + i];
                        const WordPair& p = pairs[r * width + (i < width ? i : 0)];
                        const uint32_t expected =
                            i < width ? BlendAdditive(p.dest, p.src, 1.0) : kCanary;
                        ASSERT_EQ(got, expected)
                            << kernels->name << ", width " << width << ", pitch "
                            << direction * stride << ", row " << r << ", word " << i << ": "
                            << Hex(p.dest) << " + " << Hex(p.src) << " gave " << Hex(got)
                            << ", the blend gives " << Hex(expected);
                    }
                }
            }
        }
    }
}

// The integer tint equals ApplyColorGains for every lane value (with a top lane to pass through)
// under every gain the cycler takes in 2000 frames from load and at the edges of the factors'
// range; gains beyond it are refused.
TEST(FastKernels, ExactTintEqualsApplyColorGainsForEveryLaneAndGain) {
    testing::ResetModuleState();
    std::vector<uint32_t> words;
    for (uint32_t v = 0; v < 256; ++v)
        words.push_back((v ^ 0x81) << 24 | v << 16 | (v ^ 0x3C) << 8 | (255 - v));
    std::vector<ColorGains> gains;
    for (int frame = 0; frame < 2000; ++frame) {
        StepColorGains(kGainStep);
        gains.push_back(colorGains);
    }
    const float edges[] = {0.0f, 0x1p-8f, 0x1.fffffep-1f, 1.0f, 1.03f,
                           0.4f, 255.0f,  0x1.fffffep15f, 3.7f};
    for (float a : edges) gains.push_back({a, edges[2], 1.0f});
    for (const ColorGains& g : gains) {
        colorGains = g;
        TintFactors factors;
        ASSERT_TRUE(ExactTint(g, &factors)) << g.red << " " << g.green << " " << g.blue;
        for (const RasterKernels* kernels : AvailableKernels()) {
            std::vector<uint32_t> tinted(words.size());
            // An odd count, so the vector kernels finish with their scalar tail.
            kernels->tintWords(words.data(), 253, factors, tinted.data());
            for (int32_t i = 0; i < 253; ++i) {
                ASSERT_EQ(tinted[i], ApplyColorGains(words[i]))
                    << kernels->name << ", word " << Hex(words[i]) << ", gains " << g.red << " "
                    << g.green << " " << g.blue;
            }
        }
    }
    TintFactors factors;
    for (float refused : {-1.0f, -0.0f, 0x1p-9f, 0x1p16f, 1e-30f}) {
        EXPECT_FALSE(ExactTint({1.0f, refused, 1.0f}, &factors)) << refused;
    }
}

// Why the fast frame may reorder and merge stamps: once a sprite word (zero top lane) has been
// blended onto a surface word, the word is no longer keyColor, so any sequence of such blends
// leaves d' + the sum of the sprite words, saturated per lane, with d' = 0 for keyColor and d
// otherwise: the order does not matter, and k blends of s are one blend of s scaled by k.
TEST(FastStamps, BlendsOfSpriteWordsAddUpInAnyOrder) {
    XorShift rng{1};
    const uint32_t specials[] = {keyColor, saturatedColor, 0u, 0xFF000001u, 0x00FFFFFFu};
    for (int c = 0; c < 20000; ++c) {
        const uint32_t dest = c % 3 == 0 ? specials[rng.Next() % 5] : rng.Next();
        uint32_t srcs[6];
        const int n = 1 + static_cast<int>(rng.Next() % 6);
        for (int i = 0; i < n; ++i) srcs[i] = (rng.Next() >> (rng.Next() % 8)) & 0x00FFFFFF;
        const uint32_t base = dest == keyColor ? 0 : dest;
        uint32_t expected = base & 0xFF000000;
        for (int shift = 0; shift < 24; shift += 8) {
            uint32_t sum = (base >> shift) & 0xFF;
            for (int i = 0; i < n; ++i) sum += (srcs[i] >> shift) & 0xFF;
            expected |= (sum > 255 ? 255 : sum) << shift;
        }
        uint32_t forward = dest, backward = dest;
        for (int i = 0; i < n; ++i) forward = BlendAdditive(forward, srcs[i], 1.0);
        for (int i = n - 1; i >= 0; --i) backward = BlendAdditive(backward, srcs[i], 1.0);
        ASSERT_EQ(forward, expected) << "case " << c << ", dest " << Hex(dest);
        ASSERT_EQ(backward, expected) << "case " << c << ", dest " << Hex(dest);
    }
}

TEST(FastStamps, StampsOnOneCentreEqualOneStampOfScaledWords) {
    for (const WordPair& p : EveryLanePair()) {
        uint32_t stacked = p.dest;
        for (uint32_t times = 1; times <= 192; ++times) {
            stacked = BlendAdditive(stacked, p.src, 1.0);
            uint32_t scaled;
            ScaleSprite(&p.src, 1, times, &scaled);
            ASSERT_EQ(BlendAdditive(p.dest, scaled, 1.0), stacked)
                << Hex(p.dest) << " + " << times << " x " << Hex(p.src);
        }
    }
}

// The gains are fixed within a frame, so one tint serves all 192 stamps; every lane value under
// every gain the cycler takes in 2000 frames from load.
TEST(FastStamps, TintingOnceGivesApplyColorGainsForEveryLaneAndGain) {
    testing::ResetModuleState();
    std::vector<uint32_t> words;
    for (uint32_t v = 0; v < 256; ++v) words.push_back(v << 16 | (v ^ 0x3C) << 8 | (255 - v));
    std::vector<uint32_t> tinted(words.size());
    for (int frame = 0; frame < 2000; ++frame) {
        StepColorGains(kGainStep);
        TintSprite(words.data(), static_cast<int32_t>(words.size()), tinted.data());
        for (size_t i = 0; i < words.size(); ++i) {
            ASSERT_EQ(tinted[i], ApplyColorGains(words[i]))
                << "frame " << frame << ", word " << Hex(words[i]) << ", gains " << colorGains.red
                << " " << colorGains.green << " " << colorGains.blue;
        }
    }
}

TEST(FastStamps, EveryWordAGlowCanHoldHasAZeroTopLane) {
    for (uint32_t w : kSmallGlowImage) ASSERT_EQ(w >> 24, 0u);
    for (uint32_t w : kLargeGlowImage) ASSERT_EQ(w >> 24, 0u);
    // The hue shift ignores the top lane, so 2^24 inputs are all there are.
    for (uint32_t w = 0; w < 1u << 24; ++w) {
        const uint32_t shifted = ShiftHueDirect(w);
        if (shifted >> 24 != 0) FAIL() << Hex(w) << " shifts to " << Hex(shifted);
    }
}

// The scan's answers, found once per distinct target and remembered.
int32_t RememberedScan(int32_t red, int32_t green, int32_t blue) {
    static std::unordered_map<uint64_t, int32_t> answers;
    const uint64_t key = static_cast<uint64_t>(static_cast<uint32_t>(red)) << 40 |
                         static_cast<uint64_t>(static_cast<uint32_t>(green)) << 20 |
                         static_cast<uint32_t>(blue);
    auto [it, inserted] = answers.try_emplace(key, 0);
    if (inserted) it->second = FindWheelIndex(red, green, blue);
    return it->second;
}

uint32_t lookedUpFor;       // the colour being converted
std::string firstMismatch;  // empty while the lookups agree
int32_t BothLookups(int32_t red, int32_t green, int32_t blue) {
    const int32_t scanned = RememberedScan(red, green, blue);
    const int32_t direct = WheelIndexDirect(red, green, blue);
    if (direct != scanned && firstMismatch.empty()) {
        firstMismatch = Hex(lookedUpFor) + ": target (" + std::to_string(red) + ", " +
                        std::to_string(green) + ", " + std::to_string(blue) + ") scans to " +
                        std::to_string(scanned) + ", calculates to " + std::to_string(direct);
    }
    return scanned;
}

// Every colour's conversion asks the wheel about some target; both lookups answer every target
// any colour asks about alike, so RgbToHsv and its direct form agree on all 2^24 colours.
TEST(FastHue, DirectWheelIndexEqualsTheScanForEveryColour) {
    testing::ResetModuleState();
    for (int32_t i = 0; i < kWheelSize; ++i) {
        const WheelEntry& e = HueWheel[i];
        ASSERT_EQ(WheelIndexDirect(static_cast<int32_t>(e.red), static_cast<int32_t>(e.green),
                                   static_cast<int32_t>(e.blue)),
                  i);
    }
    const int32_t offWheel[][3] = {{0, 0, 0},     {255, 255, 255}, {256, 0, 0}, {255, -1, 0},
                                   {-1, 255, 0},  {255, 0, 256},   {254, 1, 0}, {128, 128, 128},
                                   {255, 255, 1}, {0, 256, 255},   {1, 0, 254}, {255, 0, -1}};
    for (const auto& t : offWheel) {
        EXPECT_EQ(WheelIndexDirect(t[0], t[1], t[2]), 0) << t[0] << ", " << t[1] << ", " << t[2];
        EXPECT_EQ(FindWheelIndex(t[0], t[1], t[2]), 0);
    }
    for (uint32_t w = 0; w < 1u << 24; ++w) {
        lookedUpFor = w;
        RgbToHsvWith(w, BothLookups);
    }
    EXPECT_EQ(firstMismatch, "");
}

// The remembered shifts stay right when the images are put back to load, or given words the
// memory has never seen, or words it saw in another slot.
TEST(FastHue, RememberedShiftsFollowTheImagesThroughResetsAndStrayWords) {
    testing::ResetModuleState();
    XorShift rng{7};
    for (int frame = 1; frame <= 400; ++frame) {
        if (frame == 150) {
            SmallGlow = kSmallGlowImage;
            LargeGlow = kLargeGlowImage;
        }
        if (frame == 250) {
            for (uint32_t& w : SmallGlow) w = rng.Next() % 3 == 0 ? rng.Next() : w;
            for (uint32_t& w : LargeGlow) w = rng.Next() % 3 == 0 ? rng.Next() : w;
        }
        if (frame == 320) std::swap(SmallGlow[40], SmallGlow[61]);
        const auto small = SmallGlow;
        const auto large = LargeGlow;
        ShiftSpriteHues();
        const auto referenceSmall = SmallGlow;
        const auto referenceLarge = LargeGlow;
        SmallGlow = small;
        LargeGlow = large;
        ShiftSpriteHuesFast();
        ASSERT_EQ(SmallGlow, referenceSmall) << "frame " << frame;
        ASSERT_EQ(LargeGlow, referenceLarge) << "frame " << frame;
    }
}

// The approximation's error, measured against the correctly rounded values at every angle the
// flower meets and at a million others up to 64: far inside the bound the offsets rely on.
TEST(FastTrig, ApproximationStaysFarInsideItsBound) {
    std::vector<double> angles = testing::AnglesTheFlowerMeets();
    XorShift rng{3};
    for (int i = 0; i < 1000000; ++i) angles.push_back((rng.Next() / 4294967296.0 - 0.5) * 128);
    double worst = 0, worstAngle = 0;
    for (double a : angles) {
        const SineCosine want = SinCos(a);
        const SineCosine got = ApproxSinCos(a);
        const double error =
            std::max(std::abs(got.sine - want.sine), std::abs(got.cosine - want.cosine));
        if (error > worst) worst = error, worstAngle = a;
    }
    EXPECT_LE(worst, 0x1p-45) << "at " << worstAngle;
    EXPECT_LE(worst * 32, kApproxSinCosBound);
}

// Every kernel's many-angle form gives the scalar approximation's bits, whole vectors and tails.
TEST(FastTrig, EveryKernelApproximatesWithTheSameBits) {
    std::vector<double> angles = testing::AnglesTheFlowerMeets();
    XorShift rng{5};
    for (int i = 0; i < 100003; ++i) angles.push_back((rng.Next() / 4294967296.0 - 0.5) * 128);
    for (double a : {0.0, -0.0, 0.7853981633974483, -0.7853981633974483, 64.0, -64.0}) {
        angles.push_back(a);
    }
    std::vector<double> sine(angles.size()), cosine(angles.size());
    for (const RasterKernels* kernels : AvailableKernels()) {
        kernels->approxSinCosMany(angles.data(), static_cast<int32_t>(angles.size()), sine.data(),
                                  cosine.data());
        for (size_t i = 0; i < angles.size(); ++i) {
            const SineCosine want = ApproxSinCos(angles[i]);
            ASSERT_EQ(testing::DoubleBits(sine[i]), testing::DoubleBits(want.sine))
                << kernels->name << " at " << angles[i];
            ASSERT_EQ(testing::DoubleBits(cosine[i]), testing::DoubleBits(want.cosine))
                << kernels->name << " at " << angles[i];
        }
    }
}

// Every petal offset the module can draw (the spin's angles recur, so their list is complete),
// products at or a rounding away from an integer, which the fallback to SinCos decides, and angles
// beyond the approximation's range.
TEST(FastTrig, PetalOffsetsEqualTheReferenceAtEveryAngleAndRadius) {
    auto expectSame = [](int32_t petal, int32_t radius, double spin) {
        const Point want = PetalOffset(petal, radius, spin);
        const Point got = PetalOffsetFast(petal, radius, spin);
        return want.x == got.x && want.y == got.y;
    };
    for (double angle : testing::AnglesTheFlowerMeets()) {
        const int32_t petal = static_cast<int32_t>(angle + 0.5);
        const double spin = angle - petal;
        for (int32_t radius = 0; radius <= 65; ++radius) {
            ASSERT_TRUE(expectSame(petal, radius, spin))
                << "petal " << petal << ", spin " << spin << ", radius " << radius;
        }
    }
    // sin(pi/6) and cos(pi/3) are 1/2, sin(pi/2) is 1: with these radii the products fall on or
    // beside integers.
    const double pi = 3.14159265358979323846;
    const double nearIntegers[] = {pi / 6, pi / 3, pi / 2, 5 * pi / 6, pi, 3 * pi / 2, 2 * pi};
    for (double angle : nearIntegers) {
        for (double nudge : {0.0, 0x1p-50, -0x1p-50, 0x1p-40, -0x1p-40}) {
            for (int32_t radius : {1, 2, 4, 6, 10, 64, 65}) {
                ASSERT_TRUE(expectSame(1, radius, angle + nudge - 1)) << angle << " " << radius;
                ASSERT_TRUE(expectSame(7, radius, angle + nudge - 7)) << angle << " " << radius;
            }
        }
    }
    for (double spin : {70.0, -100.0, 1e9}) {
        ASSERT_TRUE(expectSame(3, 65, spin)) << spin;
    }
}

// The fast frame merges a petal's mirrors only where they can coincide; everywhere else all eight
// must be distinct. Every offset within the radius cap, on odd and even sizes.
TEST(FastStamps, MirrorsCoincideOnlyWhereTheRuleSaysTheyMay) {
    for (auto [width, height] : {std::pair{320, 200}, {321, 200}, {320, 201}, {97, 61}}) {
        for (int32_t dx = -66; dx <= 66; ++dx) {
            for (int32_t dy = -66; dy <= 66; ++dy) {
                if (MirrorsMayCoincide({dx, dy}, width, height)) continue;
                const auto c = MirroredCentres({dx, dy}, width, height);
                for (int i = 0; i < 8; ++i) {
                    for (int j = i + 1; j < 8; ++j) {
                        ASSERT_FALSE(c[i].x == c[j].x && c[i].y == c[j].y)
                            << "offset (" << dx << ", " << dy << ") on " << width << "x" << height
                            << ": centres " << i << " and " << j;
                    }
                }
            }
        }
    }
}

// Random frames, seeded by the case number: surface sizes from 1 x 1 to past the whole flower,
// odd and even, with gaps between rows or bottom-up; backgrounds of key, saturated, zero and random
// words, kept or refilled; spectra silent, murmuring, small (many petals on few centres), loud or
// random. After every frame each fast path's surface and state equal the reference's.
class FastFrames : public ::testing::TestWithParam<int> {};

struct Spectrum {
    std::vector<uint8_t> bytes = std::vector<uint8_t>(1540, 0);
    void Fill(int mode, XorShift& rng) {
        uint8_t* ch0 = bytes.data() + 1028;
        uint8_t* ch1 = bytes.data() + 1284;
        for (int b = 0; b < 256; ++b) {
            uint32_t a = 0, c = 0;
            switch (mode) {
                case 0:
                    break;  // silence
                case 1:
                    a = c = 255;
                    break;  // loud
                case 2:
                    a = rng.Next() % 22;
                    c = rng.Next() % 21;
                    break;  // murmur
                case 3:
                    a = rng.Next() % 4;
                    c = rng.Next() % 4;
                    break;  // small radii
                case 4:
                    a = rng.Next() % 256;
                    c = rng.Next() % 256;
                    break;  // random
                default:
                    a = rng.Next() % 8 == 0 ? 255 : 0;
                    c = a;
                    break;  // sparse
            }
            ch0[b] = static_cast<uint8_t>(a);
            ch1[b] = static_cast<uint8_t>(c);
        }
    }
};

void FillBackground(GuardedSurface& s, int32_t width, int32_t height, XorShift& rng) {
    for (int32_t y = 0; y < height; ++y) {
        for (int32_t x = 0; x < width; ++x) {
            const uint32_t r = rng.Next();
            s.at(x, y) = r % 8 == 0   ? keyColor
                         : r % 8 == 1 ? saturatedColor
                         : r % 8 == 2 ? 0u
                         : r % 8 == 3 ? rng.Next() | 0xFF000000
                                      : rng.Next();
        }
    }
}

// Empty when equal; otherwise the first differing word by (x, y), or the guard that moved.
std::string SurfaceDifference(GuardedSurface& a, GuardedSurface& b, int32_t width, int32_t height) {
    for (int32_t y = 0; y < height; ++y) {
        for (int32_t x = 0; x < width; ++x) {
            if (a.at(x, y) != b.at(x, y)) {
                return "(" + std::to_string(x) + ", " + std::to_string(y) +
                       "): " + Hex(a.at(x, y)) + " vs " + Hex(b.at(x, y));
            }
        }
    }
    return a.words() == b.words() ? "" : "a guard word";
}

TEST_P(FastFrames, EveryFrameEqualsTheReference) {
    const int seed = GetParam();
    XorShift rng{static_cast<uint32_t>(seed) * 2654435761u};
    const int32_t sizes[] = {1, 2, 3, 7, 10, 11, 14, 15, 16, 21, 33, 64, 97, 150, 161};
    const int32_t width = sizes[rng.Next() % 15];
    const int32_t height = sizes[rng.Next() % 15];
    const int32_t stride = width + static_cast<int32_t>(rng.Next() % 4);
    const int32_t pitch = rng.Next() % 3 == 0 ? -stride : stride;
    const std::vector<const char*> paths = FastPaths();

    testing::ResetModuleState();
    GuardedSurface surface(width, height, pitch);
    Spectrum spectrum;
    int mode = 0;
    for (int frame = 1; frame <= 200; ++frame) {
        if (frame % 10 == 1) mode = static_cast<int>(rng.Next() % 6);
        spectrum.Fill(mode, rng);
        if (frame == 1 || rng.Next() % 2 == 0) FillBackground(surface, width, height, rng);

        const testing::ModuleStateCopy start = testing::SaveModuleState();
        const GuardedSurface before = surface;
        ASSERT_TRUE(SelectRenderPath("reference"));
        RenderFrame(surface.top(), width, height, pitch, spectrum.bytes.data());
        const testing::ModuleStateCopy reference = testing::SaveModuleState();
        for (const char* path : paths) {
            testing::RestoreModuleState(start);
            GuardedSurface fast = before;
            ASSERT_TRUE(SelectRenderPath(path));
            RenderFrame(fast.top(), width, height, pitch, spectrum.bytes.data());
            const std::string where = "seed " + std::to_string(seed) + ", " + path + ", frame " +
                                      std::to_string(frame) + ", " + std::to_string(width) + "x" +
                                      std::to_string(height) + " pitch " + std::to_string(pitch);
            ASSERT_EQ(SurfaceDifference(surface, fast, width, height), "") << where;
            ASSERT_EQ(testing::DifferenceBetween(reference, testing::SaveModuleState()), "")
                << where;
        }
        testing::RestoreModuleState(reference);
        ASSERT_EQ(surface.GuardsIntact(), "");
    }
}

INSTANTIATE_TEST_SUITE_P(Seeds, FastFrames, ::testing::Range(1, 17));

}  // namespace
}  // namespace orvel
