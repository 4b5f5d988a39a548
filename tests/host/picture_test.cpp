// The picture scaler against the plain definition of its filter: every kernel gives its scalar
// twin's bytes; a frame made from only the lit part of the surface, in slices on several threads,
// into a frame of the pool that held an earlier picture, is the whole surface filtered as the
// definition says; at the surface's own size the surface comes back unchanged.
#include "host/output/picture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include "engine/bicubic.h"

extern "C" {
#include <libavutil/imgutils.h>
#include <libavutil/pixdesc.h>
}

namespace orvel {
namespace {

// A dark surface of odd size with glows of distinct colours (red on blue shows a lane swap), one
// touching the right edge; `shift` moves them so that two surfaces light different columns.
std::vector<uint32_t> Surface(int w, int h, int shift, int blobs) {
    std::vector<uint32_t> s(static_cast<size_t>(w) * h, 0);
    const uint32_t colours[] = {0x00FF2010, 0x001030FF, 0x00FFFFFF, 0x0080C040};
    for (int b = 0; b < blobs; ++b) {
        const int cx = (b * 11 + shift) % w, cy = (b * 7 + shift / 2) % h;
        for (int y = cy - 2; y <= cy + 2; ++y)
            for (int x = cx - 3; x <= cx + 3; ++x)
                if (x >= 0 && x < w && y >= 0 && y < h)
                    s[static_cast<size_t>(y) * w + x] = colours[b % 4] | 0xAA000000u;
    }
    s[static_cast<size_t>(h / 2) * w + w - 1] = 0x00402010;  // the right edge
    return s;
}

// Random words (the top lane too, which an opaque picture ignores) in a random stretch of each
// row, dark words among them, a third of the rows dark: light wherever it may fall.
std::vector<uint32_t> Noise(int w, int h, unsigned seed) {
    std::mt19937 random(seed);
    std::vector<uint32_t> s(static_cast<size_t>(w) * h, 0xFF000000u);
    for (int y = 0; y < h; ++y) {
        if (random() % 3 == 0) continue;
        const int lo = static_cast<int>(random() % static_cast<unsigned>(w));
        const int hi = lo + static_cast<int>(random() % static_cast<unsigned>(w - lo));
        for (int x = lo; x <= hi; ++x)
            s[static_cast<size_t>(y) * w + x] = random() % 4 == 0 ? 0x7F000000u : random();
    }
    return s;
}

// The definition: both passes over every pixel, as engine/bicubic.h states them, as R, G, B planes.
std::vector<uint8_t> Definition(const std::vector<uint32_t>& surface, int fw, int fh, int w,
                                int h) {
    const std::vector<Tap> across = FilterTaps(fw, w), down = FilterTaps(fh, h);
    std::vector<int> scaled(static_cast<size_t>(fh) * w * 3);
    for (int r = 0; r < fh; ++r)
        for (int x = 0; x < w; ++x)
            for (int lane = 0; lane < 3; ++lane) {
                int sum = 0;
                for (int k = 0; k < kTaps; ++k)
                    sum += across[x].weight[k] *
                           static_cast<int>(
                               (surface[static_cast<size_t>(r) * fw + across[x].index[k]] >>
                                (16 - 8 * lane)) &
                               0xFF);
                scaled[(static_cast<size_t>(r) * w + x) * 3 + lane] = (sum + 128) >> 8;
            }
    std::vector<uint8_t> rgb(static_cast<size_t>(w) * h * 3);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            for (int lane = 0; lane < 3; ++lane) {
                int sum = 0;
                for (int k = 0; k < kTaps; ++k)
                    sum += down[y].weight[k] *
                           scaled[(static_cast<size_t>(down[y].index[k]) * w + x) * 3 + lane];
                rgb[(static_cast<size_t>(y) * w + x) * 3 + lane] =
                    static_cast<uint8_t>(std::clamp((sum + (1 << 19)) >> 20, 0, 255));
            }
    return rgb;
}

// R, G, B of every pixel of a BGRA, RGB24 or GBRP frame.
std::vector<uint8_t> RgbOf(const AVFrame& f) {
    std::vector<uint8_t> rgb;
    for (int y = 0; y < f.height; ++y)
        for (int x = 0; x < f.width; ++x) {
            auto at = [&](int plane, int offset) {
                return f.data[plane][static_cast<ptrdiff_t>(y) * f.linesize[plane] + offset];
            };
            if (f.format == AV_PIX_FMT_BGRA)
                rgb.insert(rgb.end(), {at(0, 4 * x + 2), at(0, 4 * x + 1), at(0, 4 * x)});
            else if (f.format == AV_PIX_FMT_RGB24)
                rgb.insert(rgb.end(), {at(0, 3 * x), at(0, 3 * x + 1), at(0, 3 * x + 2)});
            else
                rgb.insert(rgb.end(), {at(2, x), at(0, x), at(1, x)});
            if (f.format == AV_PIX_FMT_BGRA) EXPECT_EQ(at(0, 4 * x + 3), 255) << x << "," << y;
        }
    return rgb;
}

// Every plane's bytes of the visible picture, without the rows' padding.
std::vector<uint8_t> BytesOf(const AVFrame& f) {
    const auto format = static_cast<AVPixelFormat>(f.format);
    int visible[4] = {};
    av_image_fill_linesizes(visible, format, f.width);
    const int chromaRows = AV_CEIL_RSHIFT(f.height, av_pix_fmt_desc_get(format)->log2_chroma_h);
    std::vector<uint8_t> bytes;
    for (int p = 0; p < 4 && f.data[p]; ++p)
        for (int y = 0; y < (p == 1 || p == 2 ? chromaRows : f.height); ++y) {
            const uint8_t* row = f.data[p] + static_cast<ptrdiff_t>(y) * f.linesize[p];
            bytes.insert(bytes.end(), row, row + visible[p]);
        }
    return bytes;
}

void ExpectSame(const std::vector<uint8_t>& got, const std::vector<uint8_t>& want, int w,
                const std::string& what) {
    ASSERT_EQ(got.size(), want.size()) << what;
    for (size_t i = 0; i < got.size(); ++i)
        if (got[i] != want[i]) {
            const size_t pixel = i / 3;
            FAIL() << what << ": first difference at (" << pixel % w << ", " << pixel / w
                   << ") lane " << i % 3 << ": " << int{got[i]} << ", the definition "
                   << int{want[i]};
        }
}

struct Case {
    int fromWidth, fromHeight, width, height;
    AVPixelFormat format;
    int threads;
};

void PrintTo(const Case& c, std::ostream* os) {
    *os << c.fromWidth << "x" << c.fromHeight << " to " << c.width << "x" << c.height << " "
        << av_get_pix_fmt_name(c.format) << " on " << c.threads << " threads";
}

class ScalerDefinition : public ::testing::TestWithParam<Case> {};

TEST_P(ScalerDefinition, IsTheFilterOverTheWholeSurface) {
    const Case c = GetParam();
    Result<Scaler> scaler = Scaler::Create({c.fromWidth, c.fromHeight}, c.width, c.height, c.format,
                                           Alpha::Opaque, c.threads);
    ASSERT_TRUE(scaler) << scaler.message();
    // A picture, then another lit elsewhere into the same frame of the pool, random light, then
    // the first again while the second is held: each is the definition of its own surface.
    const std::vector<uint32_t> a = Surface(c.fromWidth, c.fromHeight, 0, 5);
    const std::vector<uint32_t> b = Surface(c.fromWidth, c.fromHeight, 9, 2);
    const std::vector<uint32_t> dark(a.size(), 0xFF000000u);
    const std::vector<uint32_t> noise = Noise(c.fromWidth, c.fromHeight, 1);
    const std::vector<uint32_t> noise2 = Noise(c.fromWidth, c.fromHeight, 2);
    for (const auto* s : {&a, &b, &dark, &noise, &noise2}) {
        Result<FramePtr> frame = scaler->Scale(s->data());
        ASSERT_TRUE(frame);
        ExpectSame(RgbOf(**frame), Definition(*s, c.fromWidth, c.fromHeight, c.width, c.height),
                   c.width,
                   s == &a       ? "first"
                   : s == &b     ? "second"
                   : s == &dark  ? "dark"
                   : s == &noise ? "noise"
                                 : "noise 2");
    }
    Result<FramePtr> held = scaler->Scale(b.data());
    ASSERT_TRUE(held);
    const std::vector<uint8_t> heldBytes = RgbOf(**held);
    Result<FramePtr> again = scaler->Scale(a.data());
    ASSERT_TRUE(again);
    EXPECT_NE((*again)->data[0], (*held)->data[0]) << "a frame someone holds is not written";
    EXPECT_EQ(RgbOf(**held), heldBytes);
    ExpectSame(RgbOf(**again), Definition(a, c.fromWidth, c.fromHeight, c.width, c.height), c.width,
               "again");
}

INSTANTIATE_TEST_SUITE_P(
    Sizes, ScalerDefinition,
    ::testing::Values(Case{33, 21, 33, 21, AV_PIX_FMT_BGRA, 1},    // its own size
                      Case{33, 21, 101, 57, AV_PIX_FMT_BGRA, 1},   // odd sides, 3x
                      Case{33, 21, 397, 251, AV_PIX_FMT_BGRA, 3},  // 12x, in three slices
                      Case{34, 20, 128, 72, AV_PIX_FMT_RGB24, 2},  // a picture's layout
                      Case{34, 20, 128, 72, AV_PIX_FMT_GBRP, 4},   // the compositor's
                      Case{40, 30, 37, 29, AV_PIX_FMT_BGRA, 1}),   // smaller than the surface
    [](const auto& info) {
        const Case& c = info.param;
        return std::to_string(c.fromWidth) + "x" + std::to_string(c.fromHeight) + "To" +
               std::to_string(c.width) + "x" + std::to_string(c.height) + "_" +
               av_get_pix_fmt_name(c.format) + "_" + std::to_string(c.threads);
    });

// At the surface's own size the picture is the surface: each word's red, green and blue.
TEST(Scaler, AtItsOwnSizeGivesTheSurfaceBack) {
    const std::vector<uint32_t> s = Surface(33, 21, 4, 6);
    Result<Scaler> scaler = Scaler::Create({33, 21}, 33, 21, AV_PIX_FMT_RGB24);
    ASSERT_TRUE(scaler);
    Result<FramePtr> frame = scaler->Scale(s.data());
    ASSERT_TRUE(frame);
    std::vector<uint8_t> want;
    for (uint32_t word : s)
        want.insert(want.end(), {static_cast<uint8_t>(word >> 16), static_cast<uint8_t>(word >> 8),
                                 static_cast<uint8_t>(word)});
    ExpectSame(RgbOf(**frame), want, 33, "own size");
}

// Every format: light that moves away leaves the pool's frame as a new frame of the same
// surface would be, its black (or transparent) and its chroma included.
TEST(Scaler, LightThatMovesAwayLeavesNothingBehindInAnyFormat) {
    struct Format {
        AVPixelFormat format;
        Alpha alpha;
    };
    for (const Format f : {Format{AV_PIX_FMT_BGRA, Alpha::Opaque},
                           {AV_PIX_FMT_RGB24, Alpha::Opaque},
                           {AV_PIX_FMT_GBRP, Alpha::Opaque},
                           {AV_PIX_FMT_YUV420P, Alpha::Opaque},
                           {AV_PIX_FMT_RGBA, Alpha::Brightness},
                           {AV_PIX_FMT_GBRAP, Alpha::Brightness},
                           {AV_PIX_FMT_YUVA420P, Alpha::Brightness},
                           {AV_PIX_FMT_YUVA444P10LE, Alpha::Brightness}}) {
        const std::string name = av_get_pix_fmt_name(f.format);
        const std::vector<uint32_t> a = Surface(31, 19, 0, 6), b = Surface(31, 19, 13, 1);
        Result<Scaler> reused = Scaler::Create({31, 19}, 94, 58, f.format, f.alpha, 2);
        Result<Scaler> fresh = Scaler::Create({31, 19}, 94, 58, f.format, f.alpha, 2);
        ASSERT_TRUE(reused && fresh) << name;
        ASSERT_TRUE(reused->Scale(a.data())) << name;  // its frame goes back to the pool
        Result<FramePtr> after = reused->Scale(b.data());
        Result<FramePtr> alone = fresh->Scale(b.data());
        ASSERT_TRUE(after && alone) << name;
        EXPECT_EQ(BytesOf(**after), BytesOf(**alone)) << name;
    }
}

// One plane's two passes over every pixel, as engine/bicubic.h states them for planes of 1/64 levels.
std::vector<uint8_t> PlaneDefinition(const std::vector<int16_t>& plane, int fw, int fh, int w,
                                     int h) {
    const std::vector<Tap> across = FilterTaps(fw, w), down = FilterTaps(fh, h);
    std::vector<int> scaled(static_cast<size_t>(fh) * w);
    for (int r = 0; r < fh; ++r)
        for (int x = 0; x < w; ++x) {
            int sum = 0;
            for (int k = 0; k < kTaps; ++k)
                sum +=
                    across[x].weight[k] * plane[static_cast<size_t>(r) * fw + across[x].index[k]];
            scaled[static_cast<size_t>(r) * w + x] = (sum + 8192) >> 14;
        }
    std::vector<uint8_t> out(static_cast<size_t>(w) * h);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            int sum = 0;
            for (int k = 0; k < kTaps; ++k)
                sum += down[y].weight[k] * scaled[static_cast<size_t>(down[y].index[k]) * w + x];
            out[static_cast<size_t>(y) * w + x] =
                static_cast<uint8_t>(std::clamp((sum + (1 << 19)) >> 20, 0, 255));
        }
    return out;
}

// Opaque 4:2:0 video's planes are the surface's Y'CbCr scaled plane by plane: luma to the
// picture, chroma to half of it rounded up (odd sides here), after a picture lit elsewhere, and
// for random light after that.
TEST(Scaler, Yuv420IsEachPlaneOfTheSurfaceScaled) {
    const int fw = 33, fh = 21, w = 101, h = 57;
    const std::vector<uint32_t> before = Surface(fw, fh, 11, 2);
    Result<Scaler> scaler = Scaler::Create({fw, fh}, w, h, AV_PIX_FMT_YUV420P, Alpha::Opaque, 3);
    ASSERT_TRUE(scaler);
    ASSERT_TRUE(scaler->Scale(before.data()));
    for (const std::vector<uint32_t>& s :
         {Surface(fw, fh, 3, 5), Noise(fw, fh, 3), Noise(fw, fh, 4)}) {
        Result<FramePtr> frame = scaler->Scale(s.data());
        ASSERT_TRUE(frame);
        std::vector<int16_t> planes[3];
        for (auto& p : planes) p.resize(s.size());
        for (int r = 0; r < fh; ++r)
            SurfaceYuv(s.data() + static_cast<size_t>(r) * fw, fw, YuvMatrixFor(IsHdHeight(h), 8),
                       planes[0].data() + static_cast<size_t>(r) * fw,
                       planes[1].data() + static_cast<size_t>(r) * fw,
                       planes[2].data() + static_cast<size_t>(r) * fw);
        const AVFrame& f = **frame;
        for (int p = 0; p < 3; ++p) {
            const int pw = p ? (w + 1) / 2 : w, ph = p ? (h + 1) / 2 : h;
            const std::vector<uint8_t> want = PlaneDefinition(planes[p], fw, fh, pw, ph);
            for (int y = 0; y < ph; ++y)
                ASSERT_EQ(std::vector<uint8_t>(
                              f.data[p] + static_cast<ptrdiff_t>(y) * f.linesize[p],
                              f.data[p] + static_cast<ptrdiff_t>(y) * f.linesize[p] + pw),
                          std::vector<uint8_t>(want.begin() + static_cast<ptrdiff_t>(y) * pw,
                                               want.begin() + static_cast<ptrdiff_t>(y + 1) * pw))
                    << "plane " << p << " row " << y;
        }
    }
}

// The Y'CbCr itself: a flat surface of each colour gives, in every sample of each plane, its
// limited-range Y'CbCr (BT.601 below HD heights, BT.709 from them) to within the rounding.
TEST(Scaler, Yuv420OfFlatColoursIsTheirLimitedRangeYCbCr) {
    const uint32_t colours[] = {0x000000, 0xFFFFFF, 0xFF0000, 0x00FF00, 0x0000FF,
                                0x808080, 0xFF8000, 0x13C7A4, 0xFFFF00, 0x4020E0};
    for (const int height : {480, 720}) {
        const bool hd = height == 720;
        const double kr = hd ? 0.2126 : 0.299, kb = hd ? 0.0722 : 0.114, kg = 1 - kr - kb;
        const int width = height * 16 / 9;
        Result<Scaler> scaler =
            Scaler::Create({40, 24}, width, height, AV_PIX_FMT_YUV420P, Alpha::Opaque, 2);
        ASSERT_TRUE(scaler);
        for (const uint32_t colour : colours) {
            const std::vector<uint32_t> s(40 * 24, colour | 0xFF000000u);
            Result<FramePtr> frame = scaler->Scale(s.data());
            ASSERT_TRUE(frame);
            const double r = (colour >> 16) / 255.0, g = ((colour >> 8) & 0xFF) / 255.0,
                         b = (colour & 0xFF) / 255.0;
            const double y = kr * r + kg * g + kb * b;
            const double want[3] = {16 + 219 * y, 128 + 224 * (b - y) / (2 * (1 - kb)),
                                    128 + 224 * (r - y) / (2 * (1 - kr))};
            const AVFrame& f = **frame;
            for (int p = 0; p < 3; ++p) {
                const int pw = p ? (width + 1) / 2 : width, ph = p ? (height + 1) / 2 : height;
                int low = 255, high = 0;
                for (int row = 0; row < ph; ++row)
                    for (int x = 0; x < pw; ++x) {
                        const int v = f.data[p][static_cast<ptrdiff_t>(row) * f.linesize[p] + x];
                        low = std::min(low, v);
                        high = std::max(high, v);
                    }
                EXPECT_EQ(low, high) << std::hex << colour << " plane " << p << " is not flat";
                // Two roundings (to 1/64 of a level, then to the level) and the matrix's own.
                EXPECT_NEAR(low, want[p], 0.52)
                    << std::hex << colour << std::dec << " plane " << p << " at " << height;
            }
        }
    }
}

TEST(Scaler, RefusesWhatItCannotMake) {
    EXPECT_FALSE(Scaler::Create({32, 18}, 64, 36, AV_PIX_FMT_YUV420P, Alpha::Brightness));
    EXPECT_FALSE(Scaler::Create({32, 18}, 64, 36, AV_PIX_FMT_NV12));
    EXPECT_FALSE(Scaler::Create({32, 18}, 0, 36, AV_PIX_FMT_BGRA));
}

// The SSE2 kernels against their scalar twins on random rows, every start and end in a range
// that covers the vector widths and their tails.
#if defined(__SSE2__) && defined(__x86_64__)
TEST(UpscaleKernels, Sse2GivesTheScalarBytes) {
    for (int seed = 0; seed < 20; ++seed) {
        std::mt19937 random(static_cast<unsigned>(seed));
        constexpr int kWidth = 80;
        std::vector<int16_t> rows[kTaps];
        for (auto& r : rows) {
            r.resize(kWidth);
            // The pass across's range, 1/64 of -0.15 .. 1.15 levels of 255.
            for (int16_t& v : r)
                v = static_cast<int16_t>(std::uniform_int_distribution<>(-2500, 18800)(random));
        }
        const int16_t* pointers[kTaps] = {rows[0].data(), rows[1].data(), rows[2].data(),
                                          rows[3].data()};
        const Tap tap = FilterTaps(7, 83)[static_cast<size_t>(seed * 4)];
        std::vector<uint8_t> planes[3];
        for (auto& p : planes) {
            p.resize(kWidth);
            for (uint8_t& v : p) v = static_cast<uint8_t>(random());
        }
        for (int begin = 0; begin < 20; ++begin)
            for (int end = begin; end <= kWidth; end += 7) {
                std::vector<uint8_t> c(kWidth, 7), sse2(kWidth, 7);
                ScaleDown_C(pointers, tap.weight.data(), begin, end, c.data());
                ScaleDown_SSE2(pointers, tap.weight.data(), begin, end, sse2.data());
                ASSERT_EQ(c, sse2)
                    << "ScaleDown seed " << seed << " [" << begin << ", " << end << ")";
                std::vector<uint8_t> pc(kWidth * 4, 7), ps(kWidth * 4, 7);
                PackBgra_C(planes[0].data(), planes[1].data(), planes[2].data(), begin, end,
                           pc.data());
                PackBgra_SSE2(planes[0].data(), planes[1].data(), planes[2].data(), begin, end,
                              ps.data());
                ASSERT_EQ(pc, ps) << "PackBgra seed " << seed << " [" << begin << ", " << end
                                  << ")";
                // From a plane of 23 source columns: the taps at both edges are clamped.
                const std::vector<Tap> across = FilterTaps(23, kWidth);
                std::vector<int16_t> ac(kWidth, 7), as(kWidth, 7);
                ScaleAcrossPlane_C(rows[seed % kTaps].data(), across.data(), begin, end, ac.data());
                ScaleAcrossPlane_SSE2(rows[seed % kTaps].data(), across.data(), begin, end,
                                      as.data());
                ASSERT_EQ(ac, as) << "ScaleAcrossPlane seed " << seed << " [" << begin << ", "
                                  << end << ")";
            }
    }
}
#endif

}  // namespace
}  // namespace orvel
