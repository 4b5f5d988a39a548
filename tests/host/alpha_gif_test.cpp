// The outputs made to be laid over something else or shared as a loop: each transparent format
// decoded and its alpha compared with the brightness of the opaque render of the same frames, and
// a GIF's bytes read for its one palette, its loop and its timing, its colours compared with the
// render's.
#include <gtest/gtest.h>
#include <stb/stb_image.h>

#include <algorithm>
#include <cmath>
#include <filesystem>

#include "host/output/picture.h"
#include "tests/host/host_support.h"

namespace orvel {
namespace {

namespace fs = std::filesystem;
using test::RunResult;

const std::string kOrvel = ORVEL_PROGRAM;
const std::string kModule = ORVEL_BUILT_MODULE;
constexpr int kWidth = 320, kHeight = 180;

// Frames of 4-byte pixels, top row first; `order` names the lanes ("bgra", "rgba", "rgb0").
struct Frames {
    int width = 0, height = 0;
    std::string bytes;
    size_t count() const { return bytes.size() / (static_cast<size_t>(width) * height * 4); }
    const uint8_t* At(size_t frame, int x, int y) const {
        return reinterpret_cast<const uint8_t*>(bytes.data()) +
               ((frame * height + y) * width + x) * 4;
    }
};

class OutputTest : public ::testing::Test {
  protected:
    test::TempDir dir;
    std::string audio = dir / "tone.wav";
    void SetUp() override {
        // A sweep, loud and soft in turn, so the flower moves and changes size.
        ASSERT_TRUE(test::MakeAudio(
            audio,
            "aevalsrc=0.5*sin(2*PI*(200+400*t)*t)*(1+sin(2*PI*1.5*t))|0.4*sin(2*PI*330*t):"
            "s=44100:d=1"));
    }
    RunResult Orvel(std::vector<std::string> args) {
        args.insert(args.begin(), {kOrvel, "render", audio, "--module", kModule});
        return test::Run(args);
    }
    // The opaque render's BGRA frames, as `orvel render -o -` writes them.
    Frames Opaque(const std::string& size, const std::string& fps) {
        const RunResult r = Orvel({"-o", "-", "--size", size, "--fps", fps});
        EXPECT_EQ(r.exitCode, 0) << r.err;
        const auto x = size.find('x');
        return {std::stoi(size.substr(0, x)), std::stoi(size.substr(x + 1)), r.out};
    }
    // A video or picture decoded by the ffmpeg command into RGBA frames.
    Frames Decode(const std::string& path, const std::vector<std::string>& decoder = {}) {
        std::vector<std::string> args = {"ffmpeg", "-nostdin", "-v", "error"};
        args.insert(args.end(), decoder.begin(), decoder.end());
        args.insert(args.end(), {"-i", path, "-pix_fmt", "rgba", "-f", "rawvideo", "-"});
        const RunResult r = test::Run(args);
        EXPECT_EQ(r.exitCode, 0) << r.err;
        return {kWidth, kHeight, r.out};
    }
};

std::string FfprobeStream(const std::string& path, const std::string& entries,
                          const std::vector<std::string>& decoder = {}) {
    std::vector<std::string> args = {"ffprobe", "-v", "error"};
    args.insert(args.end(), decoder.begin(), decoder.end());
    args.insert(args.end(), {"-select_streams", "v", "-show_entries", "stream=" + entries, "-of",
                             "default=noprint_wrappers=1", path});
    return test::Run(args).out;
}

// Every (colour, alpha) pair the scaler meets, colour <= alpha: the straight colour is the
// rounded C * 255 / A, and laid over black (C' * A / 255, rounded) it is C again.
TEST(Unpremultiply, EveryColourLaidOverBlackComesBack) {
    for (int a = 0; a < 256; ++a)
        for (int c = 0; c <= a; ++c) {
            const int straight = Unpremultiplied(static_cast<uint8_t>(c), static_cast<uint8_t>(a));
            const int want = a == 0 ? 0 : static_cast<int>(std::floor(c * 255.0 / a + 0.5));
            ASSERT_EQ(straight, want) << "C " << c << ", A " << a;
            ASSERT_EQ((straight * a + 127) / 255, c) << "C " << c << ", A " << a;
        }
}

struct Transparent {
    const char* name;
    const char* out;                   // in the test folder
    std::vector<std::string> extra;    // options beyond --transparent
    const char* probed;                // in ffprobe's stream entries
    std::vector<std::string> decoder;  // options before -i that decode the alpha
    int frame;                         // the render's frame in the decoded output's first
    double alphaMean, alphaMax;        // the allowed difference from the brightness
    double colourMean;                 // and of the colour over black from the opaque render
};

void PrintTo(const Transparent& t, std::ostream* os) {
    *os << t.name;
}

class TransparentTest : public OutputTest, public ::testing::WithParamInterface<Transparent> {};

// The alpha is max(R, G, B) of the opaque render, and the colour laid over black gives that
// render back: exactly in PNG, within the coding's error in the videos.
TEST_P(TransparentTest, AlphaIsTheFlowersBrightness) {
    const Transparent& t = GetParam();
    const std::string out = dir / t.out;
    std::vector<std::string> args = {"-o",    out, "--transparent", "--size", "320x180",
                                     "--fps", "30"};
    args.insert(args.end(), t.extra.begin(), t.extra.end());
    const RunResult r = Orvel(args);
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_NE(FfprobeStream(fs::exists(out) ? out : dir / "t001.png",
                            "pix_fmt,profile:stream_tags=alpha_mode")
                  .find(t.probed),
              std::string::npos);

    const Frames opaque = Opaque("320x180", "30");
    ASSERT_EQ(opaque.count(), 30u);
    const Frames decoded =
        fs::exists(out) ? Decode(out, t.decoder)
                        : Decode(dir / "t%03d.png", {"-framerate", "30", "-start_number", "1"});
    const size_t frames = decoded.count();
    ASSERT_GE(frames, 1u);
    ASSERT_LE(t.frame + frames, opaque.count());
    double alphaSum = 0, alphaMax = 0, backSum = 0, lit = 0;
    for (size_t f = 0; f < frames; ++f)
        for (int y = 0; y < kHeight; ++y)
            for (int x = 0; x < kWidth; ++x) {
                const uint8_t* o = opaque.At(f + t.frame, x, y);  // BGRA
                const uint8_t* d = decoded.At(f, x, y);           // RGBA
                const int brightness = std::max({o[0], o[1], o[2]});
                const double a = std::abs(d[3] - brightness);
                alphaSum += a;
                alphaMax = std::max(alphaMax, a);
                lit += brightness > 0;
                // Over black: C * A / 255, rounded.
                for (int c = 0; c < 3; ++c) {
                    const int back = (d[c] * d[3] + 127) / 255;
                    backSum += std::abs(back - o[2 - c]);
                }
            }
    const double pixels = static_cast<double>(frames) * kWidth * kHeight;
    EXPECT_GT(lit / pixels, 0.05) << "the flower is drawn";
    EXPECT_LE(alphaSum / pixels, t.alphaMean) << "mean |A - max(R,G,B)|";
    EXPECT_LE(alphaMax, t.alphaMax) << "largest |A - max(R,G,B)|";
    EXPECT_LE(backSum / pixels / 3, t.colourMean) << "over black: the opaque render";
    for (const auto& e : fs::directory_iterator(dir.path()))
        EXPECT_EQ(e.path().string().find(".partial"), std::string::npos) << e.path();
}

INSTANTIATE_TEST_SUITE_P(
    Formats, TransparentTest,
    ::testing::Values(
        // PNG is exact: the same bits as the formula.
        Transparent{"Png", "t.png", {"--at", "0.5"}, "pix_fmt=rgba", {}, 15, 0, 0, 0},
        Transparent{"PngSequence", "t%03d.png", {}, "pix_fmt=rgba", {}, 0, 0, 0, 0},
        // ProRes keeps the alpha losslessly; its colour is coded with a small loss.
        Transparent{"ProRes", "t.mov", {}, "profile=4444", {}, 0, 0.01, 1, 0.01},
        // VP9 codes the alpha as a second picture, lossy like the first: FFmpeg's own decoder
        // ignores it, libvpx's returns it.
        Transparent{"Vp9", "t.webm", {}, "alpha_mode=1", {"-c:v", "libvpx-vp9"}, 0, 0.75, 96, 0.6}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(OutputTest, TransparentVideoFormatsAndSound) {
    const std::string mov = dir / "t.mov", webm = dir / "t.webm";
    ASSERT_EQ(Orvel({"-o", mov, "--transparent", "--size", "320x180"}).exitCode, 0);
    ASSERT_EQ(Orvel({"-o", webm, "--transparent", "--size", "320x180"}).exitCode, 0);
    EXPECT_NE(FfprobeStream(mov, "codec_name,pix_fmt").find("codec_name=prores\npix_fmt=yuva444p"),
              std::string::npos);
    EXPECT_NE(FfprobeStream(webm, "codec_name:stream_tags=alpha_mode").find("alpha_mode=1"),
              std::string::npos);
    auto audio = [](const std::string& path) {
        return test::Run({"ffprobe", "-v", "error", "-select_streams", "a", "-show_entries",
                          "stream=codec_name,duration", "-of", "default=noprint_wrappers=1", path})
            .out;
    };
    EXPECT_NE(audio(mov).find("codec_name=pcm_s16le\nduration=1.000000"), std::string::npos)
        << audio(mov);
    EXPECT_NE(audio(webm).find("codec_name=opus"), std::string::npos);
    // Without the flag a .mov is H.264 as before.
    ASSERT_EQ(Orvel({"-o", mov, "--size", "320x180", "--preset", "ultrafast"}).exitCode, 0);
    EXPECT_NE(FfprobeStream(mov, "codec_name,pix_fmt").find("codec_name=h264\npix_fmt=yuv420p"),
              std::string::npos);
}

// What a GIF's bytes say: its global palette, its loop count, and per frame whether it brings a
// palette of its own and how long it shows.
struct GifLayout {
    int width = 0, height = 0;
    int globalColours = 0;
    std::vector<uint8_t> palette;  // RGB
    int loop = -1;                 // -1: no NETSCAPE2.0 extension, so it plays once
    int frames = 0;
    int otherPalettes = 0;    // frames with a palette of their own unlike the global one
    std::vector<int> delays;  // 1/100 s
    bool complete = false;
};

GifLayout ReadGif(const std::string& bytes) {
    GifLayout g;
    auto u8 = [&](size_t i) { return i < bytes.size() ? static_cast<uint8_t>(bytes[i]) : 0; };
    auto u16 = [&](size_t i) { return u8(i) | u8(i + 1) << 8; };
    if (bytes.compare(0, 6, "GIF89a") != 0) return g;
    g.width = u16(6);
    g.height = u16(8);
    size_t i = 13;
    if (u8(10) & 0x80) {
        g.globalColours = 1 << ((u8(10) & 7) + 1);
        g.palette.assign(bytes.begin() + 13, bytes.begin() + 13 + g.globalColours * 3);
        i += static_cast<size_t>(g.globalColours) * 3;
    }
    auto skipBlocks = [&] {
        while (i < bytes.size() && u8(i) != 0) i += u8(i) + 1u;
        ++i;
    };
    while (i < bytes.size()) {
        const uint8_t introducer = u8(i);
        if (introducer == 0x3B) {
            g.complete = true;
            break;
        }
        if (introducer == 0x21) {
            const uint8_t label = u8(i + 1);
            i += 2;
            if (label == 0xFF && bytes.compare(i + 1, 11, "NETSCAPE2.0") == 0 && u8(i + 12) == 3)
                g.loop = u16(i + 14);
            if (label == 0xF9) g.delays.push_back(u16(i + 2));
            skipBlocks();
        } else if (introducer == 0x2C) {
            ++g.frames;
            const uint8_t packed = u8(i + 9);
            i += 10;
            if (packed & 0x80) {
                const size_t size = 3u << ((packed & 7) + 1);
                bool subset = true;
                for (size_t c = i; c + 2 < i + size; c += 3) {
                    bool found = false;
                    for (size_t k = 0; k + 2 < g.palette.size() && !found; k += 3)
                        found = g.palette[k] == u8(c) && g.palette[k + 1] == u8(c + 1) &&
                                g.palette[k + 2] == u8(c + 2);
                    subset &= found;
                }
                g.otherPalettes += !subset;
                i += size;
            }
            ++i;  // LZW minimum code size
            skipBlocks();
        } else {
            break;
        }
    }
    return g;
}

TEST_F(OutputTest, GifLoopsForEverWithOnePaletteMadeForTheClip) {
    const std::string out = dir / "clip.gif";
    const RunResult r = Orvel({"-o", out});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_NE(r.err.find("(480x270, 20 frames, 1.00 s long)"), std::string::npos)
        << "the size and rate of a GIF by default: " << r.err;
    const GifLayout g = ReadGif(test::ReadFile(out));
    ASSERT_TRUE(g.complete);
    EXPECT_EQ(g.width, 480);
    EXPECT_EQ(g.height, 270);
    EXPECT_EQ(g.loop, 0) << "NETSCAPE2.0 with a loop count of 0: for ever";
    EXPECT_EQ(g.globalColours, 256);
    EXPECT_EQ(g.frames, 20);
    // (FFmpeg's encoder gives the first frame the colours it uses of the global palette.)
    EXPECT_EQ(g.otherPalettes, 0) << "one palette for the whole clip";
    for (int delay : g.delays) EXPECT_EQ(delay, 5) << "1/20 s";
    EXPECT_EQ(test::Run({"ffprobe", "-v", "error", "-select_streams", "a", "-show_entries",
                         "stream=codec_name", "-of", "csv", out})
                  .out,
              "")
        << "no sound";

    // The colours are the flower's: decoded, the GIF is close to the render, much closer than
    // the same frames in a generic palette (the 216 web colours) would be.
    const Frames opaque = Opaque("480x270", "20");
    std::vector<std::string> args = {"ffmpeg",   "-nostdin", "-v", "error",    "-i", out,
                                     "-pix_fmt", "rgba",     "-f", "rawvideo", "-"};
    const Frames decoded{480, 270, test::Run(args).out};
    ASSERT_EQ(decoded.count(), opaque.count());
    double gifError = 0, genericError = 0;
    for (size_t f = 0; f < decoded.count(); ++f)
        for (int y = 0; y < 270; ++y)
            for (int x = 0; x < 480; ++x)
                for (int c = 0; c < 3; ++c) {
                    const int want = opaque.At(f, x, y)[2 - c];
                    gifError += std::abs(decoded.At(f, x, y)[c] - want);
                    genericError += std::abs((want + 25) / 51 * 51 - want);
                }
    EXPECT_LT(gifError, genericError / 6) << gifError << " against " << genericError;
    // Most of the palette's colours lie off the web colours' grid: they were chosen for the clip.
    int offGrid = 0;
    for (size_t i = 0; i + 2 < g.palette.size(); i += 3)
        offGrid += g.palette[i] % 51 || g.palette[i + 1] % 51 || g.palette[i + 2] % 51;
    EXPECT_GT(offGrid, 200);
    for (const auto& e : fs::directory_iterator(dir.path()))
        EXPECT_EQ(e.path().string().find(".partial"), std::string::npos) << "the kept frames go";
}

// Odd sides, and a large picture, whose kept frames take more slices of the lossless coder
// (4096x4096 in four failed with the coder's "Function not implemented").
TEST_F(OutputTest, GifTakesTheSizeAndRateAsked) {
    struct Case {
        int width, height;
        const char* duration;
        int frames;
    };
    for (const Case& c : {Case{101, 57, "0.4", 10}, Case{4096, 4096, "0.04", 1}}) {
        const std::string out = dir / "sized.gif";
        const std::string size = std::to_string(c.width) + "x" + std::to_string(c.height);
        const RunResult r =
            Orvel({"-o", out, "--size", size, "--fps", "25", "--duration", c.duration});
        ASSERT_EQ(r.exitCode, 0) << size << ": " << r.err;
        const GifLayout g = ReadGif(test::ReadFile(out));
        EXPECT_EQ(g.width, c.width) << "odd sides are fine for a GIF";
        EXPECT_EQ(g.height, c.height);
        EXPECT_EQ(g.frames, c.frames) << size;
        if (c.frames > 1)
            for (int delay : g.delays) EXPECT_EQ(delay, 4) << "1/25 s";
    }
}

}  // namespace
}  // namespace orvel
