// The compositing of `orvel render`: the flower added over each kind of background (a colour, a
// picture, a looping video, the input's own pictures), read back from the PNGs it writes; where
// the flower sits with --position; and the errors, each one line with nothing left behind.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>

#include "tests/host/host_support.h"
#include "tests/host/png_support.h"

namespace orvel {
namespace {

namespace fs = std::filesystem;
using test::Rgb;
using test::RunResult;

const std::string kOrvel = ORVEL_PROGRAM;
const std::string kModule = ORVEL_BUILT_MODULE;

// The strongest of red, green and blue: 0, 1 or 2.
int Dominant(const std::array<int, 3>& rgb) {
    return static_cast<int>(std::max_element(rgb.begin(), rgb.end()) - rgb.begin());
}

class BackgroundTest : public ::testing::Test {
  protected:
    test::TempDir dir;

    RunResult Orvel(std::vector<std::string> args) {
        args.insert(args.begin(), {kOrvel, "render"});
        args.insert(args.end(), {"--module", kModule, "-q"});
        return test::Run(args);
    }
    std::string Tone(double seconds) {
        const std::string path = dir / "tone.wav";
        EXPECT_TRUE(test::MakeAudio(
            path, "aevalsrc=0.4*sin(2*PI*220*t)*(1+sin(2*PI*2*t))|0.4*sin(2*PI*330*t):s=44100:d=" +
                      std::to_string(seconds)));
        return path;
    }
    // Half a second of red, then half a second of blue, at 10 frames a second.
    std::string RedThenBlue(const std::string& name, double half, const std::string& sound = "") {
        const std::string path = dir / name;
        std::vector<std::string> args = {"ffmpeg",
                                         "-nostdin",
                                         "-v",
                                         "error",
                                         "-y",
                                         "-f",
                                         "lavfi",
                                         "-i",
                                         "color=c=red:s=64x48:r=10:d=" + std::to_string(half),
                                         "-f",
                                         "lavfi",
                                         "-i",
                                         "color=c=blue:s=64x48:r=10:d=" + std::to_string(half)};
        if (!sound.empty()) args.insert(args.end(), {"-f", "lavfi", "-i", sound});
        args.insert(args.end(), {"-filter_complex", "[0][1]concat=n=2:v=1[v]", "-map", "[v]"});
        if (!sound.empty()) args.insert(args.end(), {"-map", "2:a"});
        args.insert(args.end(), {"-c:v", "libx264", "-pix_fmt", "yuv420p", path});
        EXPECT_EQ(test::Run(args).exitCode, 0);
        return path;
    }
    // The dominant colour of the top-left corner of each picture of a sequence, as "RRB...";
    // rendered at zoom 1, 320x240, the flower does not reach it.
    std::string Corners(int count) {
        std::string seen;
        for (int i = 1; i <= count; ++i) {
            const Rgb p = test::ReadPng(dir / ("f" + std::to_string(i) + ".png"));
            if (p.pixels.empty()) return seen + "?";
            seen += "RGB"[Dominant(p.At(0, 0))];
        }
        return seen;
    }
};

// Over a colour, every channel of every pixel is the flower's plus the colour's, clipped at
// white: the flower is added (lighter only), the colour shows where the flower is black.
TEST_F(BackgroundTest, OverAColourTheFlowerIsAdded) {
    const std::string audio = Tone(2);
    ASSERT_EQ(Orvel({audio, "-o", dir / "plain.png", "--size", "96x64", "--at", "1"}).exitCode, 0);
    const Rgb plain = test::ReadPng(dir / "plain.png");
    ASSERT_EQ(plain.width, 96);
    struct Colour {
        const char* background;
        std::array<int, 3> rgb;
    };
    for (const Colour& c :
         {Colour{"navy", {0, 0, 128}}, Colour{"#203040", {0x20, 0x30, 0x40}},
          Colour{"0xC08040", {0xC0, 0x80, 0x40}}, Colour{"white@0.5", {127, 127, 127}}}) {
        const RunResult r = Orvel({audio, "-o", dir / "over.png", "--size", "96x64", "--at", "1",
                                   "--background", c.background});
        ASSERT_EQ(r.exitCode, 0) << c.background << ": " << r.err;
        const Rgb over = test::ReadPng(dir / "over.png");
        ASSERT_EQ(over.width, 96) << c.background;
        int bright = 0;
        for (int y = 0; y < 64; ++y)
            for (int x = 0; x < 96; ++x)
                for (int k = 0; k < 3; ++k) {
                    const int flower = plain.At(x, y)[k];
                    bright += flower > 100;
                    ASSERT_EQ(over.At(x, y)[k], std::min(255, flower + c.rgb[k]))
                        << c.background << " at " << x << "," << y << " channel " << k;
                }
        EXPECT_GT(bright, 50) << "the flower is drawn";
    }
}

// A picture is recognised by what it holds (here named .dat), scaled to cover the output and
// centre-cropped: a 200x100 picture whose left quarter is green fills a 320x240 output 480 wide,
// of which the middle 320 columns show, 40 of them green. Where it is transparent (its lower
// half) it lies on black. The flower, 145 pixels across at zoom 1, leaves the corners alone.
TEST_F(BackgroundTest, APictureCoversTheOutputAndIsCropped) {
    const std::string audio = Tone(2);
    const std::string picture = dir / "cover.dat";
    ASSERT_EQ(
        test::Run({"ffmpeg", "-nostdin", "-v", "error", "-y", "-f", "lavfi", "-i",
                   "color=c=red:s=200x100,format=rgba,geq=r='if(lt(X,50),0,255)':g='if(lt(X,50),"
                   "255,0)':b=0:a='if(lt(Y,50),255,0)'",
                   "-frames:v", "1", "-f", "image2", "-c:v", "png", picture})
            .exitCode,
        0);
    const RunResult r = Orvel({audio, "-o", dir / "over.png", "--size", "320x240", "--at", "1",
                               "--background", picture, "--zoom", "1"});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    const Rgb p = test::ReadPng(dir / "over.png");
    ASSERT_EQ(p.width, 320);
    for (auto [x, colour] : {std::pair{2, 1}, {37, 1}, {43, 0}, {317, 0}}) {
        EXPECT_EQ(Dominant(p.At(x, 2)), colour) << "column " << x;
        EXPECT_GE(p.At(x, 2)[colour], 250) << "column " << x;
    }
    const std::array<int, 3> bottom = p.At(317, 237);  // the transparent half, over black
    EXPECT_LT(bottom[0] + bottom[1] + bottom[2], 10);
}

// A video loops to the sound's length, and frame n shows the moment --start + n / fps of it:
// from 1.25 s into the render, a second-long loop is a quarter into its red half.
TEST_F(BackgroundTest, AVideoLoops) {
    const std::string audio = Tone(5);
    const std::string video = RedThenBlue("loop.mp4", 0.5);
    struct Case {
        const char* start;
        const char* seen;
    };
    for (const Case& c : {Case{"0", "RRBBRRBBRRBB"}, Case{"1.25", "RBBRRBBRRBBR"}}) {
        for (const auto& e : fs::directory_iterator(dir.path()))
            if (e.path().extension() == ".png") fs::remove(e.path());
        const RunResult r =
            Orvel({audio, "-o", dir / "f%d.png", "--size", "320x240", "--zoom", "1", "--fps", "4",
                   "--start", c.start, "--duration", "3", "--background", video});
        ASSERT_EQ(r.exitCode, 0) << r.err;
        EXPECT_EQ(Corners(12), c.seen) << "from " << c.start << " s";
    }
}

// --background input: the pictures of the audio file itself, in step from --start, the last one
// held when they end before the sound.
TEST_F(BackgroundTest, TheInputsOwnPicturesStayInStepAndHoldTheLast) {
    const std::string film =
        RedThenBlue("film.mkv", 1, "aevalsrc=0.4*sin(2*PI*220*t)|0.4*sin(2*PI*330*t):s=44100:d=3");
    const RunResult r = Orvel({film, "-o", dir / "f%d.png", "--size", "320x240", "--zoom", "1",
                               "--fps", "4", "--start", "0.5", "--background", "input"});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(Corners(10), "RRBBBBBBBB");
}

// --position puts the flower's centre (the centre of its light: it is symmetric) at fractions of
// the picture, or as far to a named side as it goes whole, a margin of 4% of the shorter side
// from the edge.
TEST_F(BackgroundTest, PositionPlacesTheFlowersCentre) {
    const std::string audio = Tone(2);
    struct Case {
        const char* position;
        double x, y;
    };
    // At zoom 1 the flower is 145 pixels across: a named side puts its centre 72.5 + 14.4 in.
    for (const Case& c : {Case{"0.25,0.75", 160, 270}, Case{"top-left", 87, 87},
                          Case{"right", 553, 180}, Case{"bottom", 320, 273}}) {
        const RunResult r = Orvel({audio, "-o", dir / "at.png", "--size", "640x360", "--at", "1",
                                   "--zoom", "1", "--position", c.position});
        ASSERT_EQ(r.exitCode, 0) << c.position << ": " << r.err;
        const Rgb p = test::ReadPng(dir / "at.png");
        ASSERT_EQ(p.width, 640);
        double sum = 0, sx = 0, sy = 0;
        for (int y = 0; y < p.height; ++y)
            for (int x = 0; x < p.width; ++x) {
                const std::array<int, 3> rgb = p.At(x, y);
                const double b = rgb[0] + rgb[1] + rgb[2];
                sum += b, sx += b * x, sy += b * y;
            }
        ASSERT_GT(sum, 0) << c.position;
        EXPECT_NEAR(sx / sum, c.x, 3) << c.position;
        EXPECT_NEAR(sy / sum, c.y, 3) << c.position;
    }
}

// A title is drawn over the composited picture, over a background or over black: near the
// bottom of a wide picture, white letters where the picture without it has none.
TEST_F(BackgroundTest, ATitleIsDrawnOverTheBackgroundAndOverBlack) {
    const std::string audio = Tone(2);
    for (const std::vector<std::string> background :
         {std::vector<std::string>{"--background", "navy"}, std::vector<std::string>{}}) {
        auto whiteNearTheBottom = [&](const std::vector<std::string>& title) {
            std::vector<std::string> args = {audio,  "-o", dir / "t.png", "--size", "320x180",
                                             "--at", "1",  "--zoom",      "1"};
            args.insert(args.end(), background.begin(), background.end());
            args.insert(args.end(), title.begin(), title.end());
            const RunResult r = Orvel(args);
            EXPECT_EQ(r.exitCode, 0) << r.err;
            const Rgb p = test::ReadPng(dir / "t.png");
            int white = 0;
            for (int y = 130; y < p.height; ++y)
                for (int x = 0; x < p.width; ++x) {
                    const std::array<int, 3> rgb = p.At(x, y);
                    white += std::min({rgb[0], rgb[1], rgb[2]}) > 220;
                }
            return white;
        };
        // The flower's longest petals may touch the strip; the letters fill it.
        const int without = whiteNearTheBottom({});
        EXPECT_LE(without, 10);
        EXPECT_GT(whiteNearTheBottom({"--title", "Orvel"}), without + 50) << background.size();
    }
}

// --title-time shows the title in its window of the output's time alone (counted from --start),
// in every picture of a sequence drawn from the one graph.
TEST_F(BackgroundTest, ATitleShowsInItsTimeAlone) {
    const std::string audio = Tone(2);
    struct Case {
        std::vector<std::string> args;
        int pictures, first, last;  // the pictures, and those with the title, from 1
        std::string warns = "";     // a time after the end is said
    } cases[] = {
        {{"--title-time", "0.5-1.2"}, 20, 6, 12},
        {{"--title-time", "0:01-", "--duration", "1.5"}, 15, 11, 15},
        {{"--title-time", "0-0.3", "--start", "0.5", "--duration", "1"}, 10, 1, 3},
        {{"--title-time", "3-4"}, 20, 1, 0,
         "orvel: warning: --title-time 3-4: starts at 3.00 s, after the output's end (2.00 s); "
         "the title never shows\n"},
        {{"--title-time", "0:01-", "--start", "1.5"}, 5, 1, 0,
         "--title-time 0:01-: starts at 1.00 s, after the output's end (0.50 s)"},
    };
    for (const Case& c : cases) {
        fs::remove_all(dir / "seq");
        fs::create_directory(dir / "seq");
        std::vector<std::string> args = {audio,     "-o",      dir / "seq/%02d.png",
                                         "--size",  "320x180", "--fps",
                                         "10",      "--zoom",  "1",
                                         "--title", "Orvel",   "--title-color",
                                         "#00ff00"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        const RunResult r = Orvel(args);
        ASSERT_EQ(r.exitCode, 0) << r.err;
        if (c.warns.empty())
            EXPECT_EQ(r.err.find("warning"), std::string::npos) << r.err;
        else
            EXPECT_NE(r.err.find(c.warns), std::string::npos) << r.err;
        std::string shown;
        auto picture = [&](int n) {
            return dir / ("seq/" + std::string(n < 10 ? "0" : "") + std::to_string(n) + ".png");
        };
        for (int n = 1; fs::exists(picture(n)); ++n) {
            const Rgb p = test::ReadPng(picture(n));
            // Green letters, a colour the flower never has.
            int green = 0;
            for (int y = 0; y < p.height; ++y)
                for (int x = 0; x < p.width; ++x) {
                    const std::array<int, 3> rgb = p.At(x, y);
                    green += rgb[1] > 200 && rgb[0] < 100 && rgb[2] < 100;
                }
            shown += green > 30 ? '#' : '.';
        }
        std::string want(static_cast<size_t>(c.pictures), '.');
        for (int n = c.first; n <= c.last; ++n) want[n - 1] = '#';
        EXPECT_EQ(shown, want) << c.args[1];
    }
}

// Each bad background, position or title option: a non-zero exit, one line naming it, and no
// output (nor a temporary file).
TEST_F(BackgroundTest, ErrorsAreOneLineAndLeaveNothing) {
    const std::string audio = Tone(1);
    { std::ofstream(dir / "notes.txt") << "words, not pictures\n"; }
    fs::create_directory(dir / "folder");
    struct Case {
        std::vector<std::string> args;
        std::string says;
    };
    const std::vector<Case> cases = {
        {{"--background", "nocolour"}, "--background 'nocolour': no such file, and not a colour"},
        {{"--background", dir / "gone.png"}, "gone.png: cannot read: No such file or directory"},
        {{"--background", dir / "folder"}, "folder: cannot read: Is a directory"},
        {{"--background", dir / "notes.txt"}, "notes.txt: not a picture or video file"},
        {{"--background", audio}, "tone.wav: has no picture (no video stream)"},
        {{"--background", "input"}, "--background input: " + audio + ": has no picture"},
        {{"--position", "middle"}, "--position 'middle': give center, top"},
        {{"--position", "1.5,0.5"}, "--position '1.5,0.5'"},
        {{"--position", "0.5"}, "--position '0.5'"},
        {{"--font", "DejaVu Serif"}, "--font: for a --title or --title-file only"},
        {{"--title-size", "8"}, "--title-size: for a --title or --title-file only"},
        {{"--title", "x", "--title-size", "50"}, "--title-size '50': give the letters' height"},
        {{"--title", "x", "--title-color", "nocolour"}, "--title-color 'nocolour': not a colour"},
        {{"--title", "x", "--title-position", "middle"}, "--title-position 'middle': give auto"},
        {{"--title", "x", "--title-time", "5"}, "--title-time '5': give FROM-TO"},
        {{"--title", "x", "--title-time", "8-2"}, "--title-time '8-2': ends before it begins"},
        {{"--title", "x", "--title-file", dir / "notes.txt"}, "give either --title or"},
        {{"--title", ""}, "--title '': no words"},
        {{"--title", std::string(64 * 1024 + 1, 'x')}, "--title: too long for a title (over 64 KiB)"},
    };
    for (const std::string out : {"out.mp4", "out.png"})
        for (const Case& c : cases) {
            std::vector<std::string> args = {audio, "-o", dir / out};
            args.insert(args.end(), c.args.begin(), c.args.end());
            const RunResult r = Orvel(args);
            EXPECT_NE(r.exitCode, 0) << c.says;
            EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
            EXPECT_NE(r.err.find(c.says), std::string::npos) << r.err;
            for (const auto& e : fs::directory_iterator(dir.path())) {
                const std::string name = e.path().filename().string();
                EXPECT_TRUE(name == "tone.wav" || name == "notes.txt" || name == "folder")
                    << c.says << ": left " << name;
            }
        }
    // The demo track has no pictures to show.
    const RunResult demo = test::Run(
        {kOrvel, "render", "-o", dir / "demo.png", "--module", kModule, "--background", "input"});
    EXPECT_NE(demo.exitCode, 0);
    EXPECT_NE(demo.err.find("--background input: needs AUDIO"), std::string::npos) << demo.err;
}

}  // namespace
}  // namespace orvel
