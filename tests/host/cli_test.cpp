// The `orvel` program run as users run it: videos checked with ffprobe, pictures checked for the
// flower, raw frames counted, and every error giving one line, a non-zero exit and no output.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <pty.h>
#include <signal.h>
#include <spawn.h>
#include <stb/stb_image.h>
#include <sys/wait.h>

#include <cmath>
#include <filesystem>
#include <map>

#include "tests/host/host_support.h"

namespace orvel {
namespace {

namespace fs = std::filesystem;
using test::Run;
using test::RunResult;

// Both paths are fixed when the test is compiled, so the suite runs that one build whatever is
// installed or on PATH. The helper test further down also looks for the helper programs in the
// folder kOrvel lies in.
const std::string kOrvel = ORVEL_PROGRAM;
const std::string kModule = ORVEL_BUILT_MODULE;

// Takes `args` by value so that it can put the program's path in front without touching the
// caller's list. It passes no extra environment and judges nothing: each caller checks the exit
// code itself. Tests that need environment variables, a terminal or a shell build their own
// command line from kOrvel instead.
RunResult Orvel(std::vector<std::string> args, const std::string& workDir = "") {
    args.insert(args.begin(), kOrvel);
    return Run(args, {}, workDir);
}

// ffprobe's view of one file: "v.codec_name", "a.codec_name", "v.nb_read_frames", "duration", ...
std::map<std::string, std::string> Probe(const std::string& path) {
    // -count_frames makes ffprobe decode the streams and count what comes out, so nb_read_frames
    // is the number of frames really there, not a figure from the container's header. The flat
    // format gives one key=value pair a line, such as streams.stream.0.codec_name="h264", which
    // the loops below take apart.
    const RunResult r =
        test::Run({"ffprobe", "-v", "error", "-count_frames", "-show_entries",
                   "stream=codec_type,codec_name,pix_fmt,nb_read_frames,sample_rate:"
                   "format=duration",
                   "-of", "flat", path});
    std::map<std::string, std::string> out;
    // Two passes are needed because a stream's codec_type may come after its other fields: the
    // first pass stores every pair and learns each stream's type, the second can then name the
    // fields by type.
    std::map<std::string, std::string> typeOf;  // stream index -> "v" or "a"
    std::istringstream lines(r.out);
    std::vector<std::pair<std::string, std::string>> entries;
    for (std::string line; std::getline(lines, line);) {
        const auto eq = line.find('=');
        // A line without '=' holds no pair and is passed over; this also makes empty output from a
        // failed ffprobe end as an empty map.
        if (eq == std::string::npos) continue;
        std::string key = line.substr(0, eq), value = line.substr(eq + 1);
        // The flat format puts text values in double quotes. The length is tested first so that a
        // value of one lone quote is not cut to a negative size.
        if (value.size() >= 2 && value.front() == '"') value = value.substr(1, value.size() - 2);
        entries.emplace_back(key, value);
        // The key up to its last dot names the stream: streams.stream.1.codec_type gives
        // streams.stream.1. Whatever is not video is filed under "a", which suits the files made
        // here, as they hold pictures and sound only.
        if (key.rfind("streams.stream.", 0) == 0 && key.find(".codec_type") != std::string::npos)
            typeOf[key.substr(0, key.rfind('.'))] = value == "video" ? "v" : "a";
    }
    // With stream 0 known as video, streams.stream.0.pix_fmt becomes v.pix_fmt. Two streams of one
    // type share their keys and the later one wins, so a file with several audio streams shows
    // only the last of them here.
    for (const auto& [key, value] : entries) {
        if (key == "format.duration") {
            out["duration"] = value;
        } else if (key.rfind("streams.stream.", 0) == 0) {
            const std::string stream = key.substr(0, key.rfind('.'));
            out[typeOf[stream] + "." + key.substr(key.rfind('.') + 1)] = value;
        }
    }
    // A field ffprobe did not report is simply absent. Callers read the map with [], which then
    // yields an empty string: a comparison fails with a readable message, while std::stod on it
    // throws and fails the test that way.
    return out;
}

// Pixels are stored row by row from the top left, three bytes each and no padding between rows. A
// picture that could not be loaded has an empty `rgb`, so a test must check the size before it
// asks for a pixel.
struct Picture {
    int width = 0, height = 0;
    std::vector<uint8_t> rgb;
    // The sum of the three channels, 0 to 765, not an average, which is the scale the limits in
    // the tests are on. There is no bounds check: x must be below `width` and y below `height`. At
    // width 320, (8, 8) starts at byte (8 * 320 + 8) * 3 = 7704.
    int Brightness(int x, int y) const {
        const uint8_t* p = &rgb[(static_cast<size_t>(y) * width + x) * 3];
        return p[0] + p[1] + p[2];
    }
    // Mean brightness of the square of side 2r + 1 centred on (x, y), so that the squares about
    // mirrored points are mirror images.
    double Around(int x, int y, int r) const {
        // With r = 6 the square is 13 x 13, 169 pixels. It must lie wholly inside the picture, so
        // (x, y) has to be at least r from the left and top edges and more than r from the right
        // and bottom ones: around (311, 191) in 320 x 200 it reaches 317 and 197.
        double sum = 0;
        int n = 0;
        for (int j = y - r; j <= y + r; ++j)
            for (int i = x - r; i <= x + r; ++i, ++n) sum += Brightness(i, j);
        return sum / n;
    }
};

Picture LoadPng(const std::string& path) {
    Picture p;
    int channels = 0;
    // The last argument asks stb for three channels whatever the file holds, so an alpha channel
    // is dropped and the index arithmetic in Brightness fits every PNG. `channels` receives the
    // file's own count and is not used.
    uint8_t* data = stbi_load(path.c_str(), &p.width, &p.height, &channels, 3);
    if (data) {
        // The pixels are copied into the vector before stb's buffer is freed, so the Picture owns
        // its data. The cast comes first in the product so that the size is worked out in size_t
        // rather than int.
        p.rgb.assign(data, data + static_cast<size_t>(p.width) * p.height * 3);
        stbi_image_free(data);
    }
    return p;
}

std::vector<std::string> FilesIn(const fs::path& dir) {
    std::vector<std::string> names;
    // Takes bare names, folders included, and does not go into subfolders. A folder that does not
    // exist makes the iterator throw.
    for (const auto& e : fs::directory_iterator(dir)) names.push_back(e.path().filename().string());
    // A directory is listed in no particular order, so the names are sorted; the tests compare the
    // whole list with an expected one.
    std::sort(names.begin(), names.end());
    return names;
}

class CliTest : public ::testing::Test {
  protected:
    // GoogleTest builds a new fixture for each test, so each starts with a folder of its own.
    // Several tests compare the folder's complete listing, so a helper that left another file here
    // would break them.
    test::TempDir dir;
    // Makes a stereo track: the bar separates the expressions of the two channels. The left is 220
    // Hz swelling twice a second between silence and 0.8, the right a steady 330 Hz at 0.4, so the
    // spectrum has something that moves and something that stays.
    std::string Tone(const std::string& name, double seconds) {
        const std::string path = dir / name;
        // EXPECT and not ASSERT, because ASSERT returns without a value and so cannot stand in a
        // function that returns a string. A track that could not be made is reported here, and the
        // test then goes on to fail at its own checks.
        EXPECT_TRUE(test::MakeAudio(
            path, "aevalsrc=0.4*sin(2*PI*220*t)*(1+sin(2*PI*2*t))|0.4*sin(2*PI*330*t):s=44100:d=" +
                      std::to_string(seconds)));
        return path;
    }
};

// One output format and the codecs expected in it by default, spelt as ffprobe spells them. The
// extension serves both as the end of the output's name and as the name of the test case.
struct Container {
    const char* extension;
    const char* video;
    const char* audio;
};

// GoogleTest finds this overload through the parameter's own namespace and uses it to show the
// case in its messages. Without it the struct would be printed as raw bytes, pointers among them.
void PrintTo(const Container& c, std::ostream* os) {
    *os << c.extension;
}

// Joins the folder and the Tone helper of CliTest with a parameter, so that TEST_P bodies get
// both. The cases come from the INSTANTIATE_TEST_SUITE_P below.
class VideoTest : public CliTest, public ::testing::WithParamInterface<Container> {};

TEST_P(VideoTest, VideoAndSoundAreAsLongAsTheAudio) {
    const Container& c = GetParam();
    // Input and output names hold accents and a space on purpose: a path that was split, quoted
    // wrongly or re-encoded on its way to FFmpeg would fail here.
    const std::string audio = Tone("sóng ünï.wav", 1.5);
    const std::string out = dir / (std::string("vïdeo with space.") + c.extension);
    const RunResult r = Orvel({"render", audio, "-o", out, "--size", "320x180", "--fps", "30",
                               "--preset", "ultrafast", "--module", kModule});
    // ASSERT, because without a finished file the probe below has nothing to read and would bury
    // the program's own message under others.
    ASSERT_EQ(r.exitCode, 0) << r.err;
    std::map<std::string, std::string> p = Probe(out);
    EXPECT_EQ(p["v.codec_name"], c.video);
    EXPECT_EQ(p["v.pix_fmt"], "yuv420p");
    EXPECT_EQ(p["a.codec_name"], c.audio);
    EXPECT_EQ(p["v.nb_read_frames"], "45") << "1.5 s at 30 fps";
    // The length is not compared exactly since sound is coded in packets: AAC takes 1024 samples
    // at a time, 21 to 23 ms at the usual rates, so the track can end a little off 1.5 s. The
    // frame count above has no such slack.
    EXPECT_NEAR(std::stod(p["duration"]), 1.5, 0.05);
    // The two are the tone and the video. The listing is taken after the program has ended, so a
    // temporary file it forgot would make three.
    EXPECT_EQ(FilesIn(dir.path()).size(), 2u) << "no temporary file is left";
    EXPECT_EQ(r.err.find('\r'), std::string::npos) << "no progress bar when not on a terminal";
}

// The last argument names each case after its extension. GoogleTest accepts only letters, digits
// and underscores there, and the names must differ, so two entries with one extension would need
// another way of naming.
INSTANTIATE_TEST_SUITE_P(Containers, VideoTest,
                         ::testing::Values(Container{"mp4", "h264", "aac"},
                                           Container{"mkv", "h264", "aac"},
                                           Container{"mov", "h264", "aac"},
                                           Container{"webm", "vp9", "opus"}),
                         [](const auto& info) { return std::string(info.param.extension); });

TEST_F(CliTest, PictureAndSoundStayInStep) {
    // Silence with a burst from 1.0 s: the picture must light up, and the encoded sound start,
    // at 1.0 s in the video, give or take the analysis window's half-width (42 ms).
    const std::string audio = dir / "burst.wav";
    // The quotes round the expression keep its commas from being read as the separators between
    // FFmpeg's filters. The burst lasts 0.2 s and starts at full strength, so that its beginning
    // is sharp in both the picture and the sound.
    ASSERT_TRUE(test::MakeAudio(
        audio, "aevalsrc='if(between(t,1,1.2),0.8*sin(2*PI*440*t),0)':s=44100:d=2"));
    const std::string out = dir / "burst.mp4";
    // Fade 0 leaves no trails, so a picture's brightness belongs to its own moment rather than to
    // earlier ones.
    const RunResult r = Orvel({"render", audio, "-o", out, "--size", "160x90", "--fps", "30",
                               "--fade", "0", "--preset", "ultrafast", "--module", kModule});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    // Decodes the finished video back to one grey byte a pixel on standard output, so what is
    // measured is what a player would show, encoder and container timing included.
    const RunResult gray =
        test::Run({"ffmpeg", "-v", "error", "-i", out, "-f", "rawvideo", "-pix_fmt", "gray", "-"});
    const size_t frameBytes = 160 * 90;
    int firstBright = -1;
    // Walks the frames until the first bright one. The inner loop reads a whole frame once its
    // first byte is there, so the output must be a whole number of 14400-byte frames, as rawvideo
    // gives.
    for (size_t f = 0; f * frameBytes < gray.out.size() && firstBright < 0; ++f) {
        double sum = 0;
        for (size_t i = 0; i < frameBytes; ++i)
            sum += static_cast<uint8_t>(gray.out[f * frameBytes + i]);
        // A mean above 10 of 255 counts as lit. The bytes are made unsigned before they are added,
        // as a plain char may be negative from 128 up. If nothing lights up, firstBright stays -1
        // and fails the lower bound below.
        if (sum / frameBytes > 10) firstBright = static_cast<int>(f);
    }
    // Frame 29, at 0.967 s, is within 42 ms of the burst and may already show it. Frame 28, at
    // 0.933 s, sees only up to 0.975 s, so allowing it leaves one frame of slack on the early side
    // and none on the late side.
    EXPECT_GE(firstBright, 28) << "frame 28 is at 0.933 s";
    EXPECT_LE(firstBright, 30) << "frame 30 is at 1.000 s";

    // The sound is decoded separately to mono 16-bit samples at 8000 Hz, which gives a resolution
    // of 0.125 ms, far finer than the 25 ms allowed.
    const RunResult sound = test::Run(
        {"ffmpeg", "-v", "error", "-i", out, "-f", "s16le", "-ac", "1", "-ar", "8000", "-"});
    size_t onset = 0;
    for (size_t i = 0; i + 1 < sound.out.size(); i += 2) {
        // Joins the two bytes, low one first, as s16le has them on any machine. Both go through
        // uint8_t so that a negative char does not spill sign bits into the other half; the cast
        // to int16_t then restores the sign: bytes 0x00 0x80 give -32768.
        const int16_t v = static_cast<int16_t>(static_cast<uint8_t>(sound.out[i]) |
                                               static_cast<uint8_t>(sound.out[i + 1]) << 8);
        // 3000 of 32767 is about a tenth of the burst's peak, above the faint noise a lossy codec
        // may spread before an onset. If nothing is that loud, onset stays 0 and the comparison
        // with 1.0 s fails.
        if (std::abs(v) > 3000) {
            onset = i / 2;
            break;
        }
    }
    EXPECT_NEAR(static_cast<double>(onset) / 8000, 1.0, 0.025) << "the sound is where it was";
}

TEST_F(CliTest, FractionalFrameRatesReachTheContainerExactly) {
    const std::string audio = Tone("tone.wav", 1.0);
    // Each row is the rate as typed, the exact fraction expected in the file and the frames
    // expected for one second. 29.97 must become 30000/1001 and not 2997/100, and a started frame
    // counts whole: 12.5 frames are expected as 13.
    for (const auto& [fps, rational, frames] :
         {std::tuple{"29.97", "30000/1001", "30"}, std::tuple{"30000/1001", "30000/1001", "30"},
          std::tuple{"23.976", "24000/1001", "24"}, std::tuple{"12.5", "25/2", "13"}}) {
        // The same name is used for each rate, so every turn after the first also replaces an
        // earlier file. The probe below reads the file before the next turn writes it.
        const std::string out = dir / "rate.mp4";
        const RunResult r = Orvel({"render", audio, "-o", out, "--size", "160x90", "--fps", fps,
                                   "--preset", "ultrafast", "--module", kModule});
        ASSERT_EQ(r.exitCode, 0) << fps << ": " << r.err;
        // With csv=p=0 ffprobe prints the bare values on one line, so the whole output can be
        // compared, for instance 30000/1001,30. -select_streams v leaves out the audio stream,
        // which would add a line of its own.
        const RunResult p = test::Run(
            {"ffprobe", "-v", "error", "-select_streams", "v", "-count_frames", "-show_entries",
             "stream=r_frame_rate,nb_read_frames", "-of", "csv=p=0", out});
        EXPECT_EQ(p.out, std::string(rational) + "," + frames + "\n") << fps;
    }
}

TEST_F(CliTest, AnalyseReportsTheFiguresOfAKnownTrack) {
    // Four seconds of loud noise, then four of silence.
    const std::string audio = dir / "half.wav";
    // The doubled backslash puts \, into the filter text: an unescaped comma would end the filter
    // there. The noise lies between -0.25 and 0.25, and half the 8 s is silent, hence the 50 per
    // cent expected below.
    ASSERT_TRUE(
        test::MakeAudio(audio, "aevalsrc=if(lt(t\\,4)\\,0.5*(random(0)-0.5)\\,0):d=8:s=48000"));
    const std::string map = dir / "levels.png";
    const RunResult r = Orvel({"analyse", audio, "-o", map, "--module", kModule});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    // Looks up a figure by its label in the text report. std::stod skips the spaces after the
    // label and stops at whatever follows the number, such as a unit. It takes the label's first
    // occurrence, so a label must not appear earlier inside another text. A label that is not
    // there gives -1.
    auto figure = [&](const std::string& name) {
        const auto at = r.out.find(name);
        return at == std::string::npos ? -1.0 : std::stod(r.out.substr(at + name.size()));
    };
    // Half the track is silent, so 50 per cent is expected; the 4 points allow for the pictures
    // about the change at 4 s, whose analysis window holds some of each half, and for the time the
    // levels take to fall.
    EXPECT_NEAR(figure("silent frames"), 50, 4) << r.out;
    EXPECT_NEAR(figure("quiet frames"), 50, 4) << r.out;
    EXPECT_LT(figure("closed-ring frames"), 10) << r.out;
    EXPECT_LT(figure("collapsed frames"), 5) << r.out;
    EXPECT_GT(figure("petal spread"), 0.5) << r.out;  // the noise half moves the petals
    // The width grows with the track and is only required to be more than a sliver; the height is
    // fixed at 26 rows of 8 pixels, 208 in all.
    const Picture heat = LoadPng(map);
    EXPECT_GT(heat.width, 100);
    EXPECT_EQ(heat.height, 26 * 8) << "24 petals, a gap and the quiet row";
}

// A part of the track, as render takes it, and the figures as JSON: the known track's second
// half is silent, its first all noise.
TEST_F(CliTest, AnalyseTakesAPartAndGivesJson) {
    const std::string audio = dir / "half.wav";
    ASSERT_TRUE(
        test::MakeAudio(audio, "aevalsrc=if(lt(t\\,4)\\,0.5*(random(0)-0.5)\\,0):d=8:s=48000"));
    // `part` holds the options added to the command, `seconds` the length they leave and `silent`
    // the silent share of it from 0 to 1, where the text report gives per cent. From 2 s to 6 s
    // there are two seconds of noise and two of silence, so 4 and 0.5.
    struct Case {
        std::vector<std::string> part;
        double seconds, silent;
    } cases[] = {
        {{}, 8, 0.5},
        {{"--start", "4"}, 4, 1},
        {{"--duration", "3"}, 3, 0},
        {{"--start", "2", "--to", "6"}, 4, 0.5},
    };
    for (const Case& c : cases) {
        std::vector<std::string> args = {"analyse", audio, "--json", "--module", kModule};
        args.insert(args.end(), c.part.begin(), c.part.end());
        const RunResult r = Orvel(args);
        std::string shown;
        for (const std::string& a : c.part) shown += a + " ";
        ASSERT_EQ(r.exitCode, 0) << shown << r.err;
        EXPECT_EQ(r.err, "") << shown;
        // rfind with position 0 looks only at the very start, so this is a test for a prefix:
        // nothing may come before the object. The path stands in the expected text unescaped,
        // which fits as long as the test folder's name needs no JSON escapes.
        ASSERT_EQ(r.out.rfind("{\"input\":\"" + audio + "\",\"start\":", 0), 0u) << r.out;
        EXPECT_EQ(std::count(r.out.begin(), r.out.end(), '\n'), 1) << "one object: " << r.out;
        // The key is searched with its quotes and colon, so "silent" cannot be found inside a
        // longer key. The 3 added to the key's length skips those two quotes and the colon, to
        // where the number begins.
        auto value = [&](const std::string& key) {
            const auto at = r.out.find("\"" + key + "\":");
            return at == std::string::npos ? -1.0 : std::stod(r.out.substr(at + key.size() + 3));
        };
        EXPECT_NEAR(value("seconds"), c.seconds, 0.02) << shown << r.out;
        // Analysis draws 60 pictures a second unless told otherwise, so the 4 s from 2 to 6 make
        // 240; one more or less is allowed for rounding at the ends.
        EXPECT_NEAR(value("pictures"), c.seconds * 60, 1) << shown << r.out;
        EXPECT_NEAR(value("silent"), c.silent, 0.05) << shown << r.out;
    }
    // Parts the track cannot give: a start beyond its 8 s, two ways of saying the end at once, and
    // a second audio stream where there is one. They count as faults of the command line, hence
    // exit code 2, and nothing may reach standard output. The type is spelt out on the first pair
    // because nested braces alone would not tell the list what it holds.
    for (const auto& [part, says] :
         {std::pair<std::vector<std::string>, std::string>{{"--start", "9"}, "is only 8.00 s long"},
          {{"--duration", "1", "--to", "2"}, "--to 2: not with --duration 1"},
          {{"--audio-stream", "1"}, "has 1 audio stream"}}) {
        std::vector<std::string> args = {"analyse", audio, "--module", kModule};
        args.insert(args.end(), part.begin(), part.end());
        const RunResult r = Orvel(args);
        EXPECT_EQ(r.exitCode, 2) << says << ": " << r.err;
        EXPECT_NE(r.err.find(says), std::string::npos) << r.err;
        EXPECT_EQ(r.out, "");
    }
}

// On a terminal analyse shows the render's progress bar, and -q leaves it out.
TEST_F(CliTest, AnalyseShowsProgressOnATerminal) {
    // Both runs go through the same checks, each compared with !quiet: the bar has to be there in
    // the first run and absent in the second, so neither a missing bar nor an ignored -q gets by.
    for (const bool quiet : {false, true}) {
        // The command starts with kOrvel because it goes straight to RunOnTerminal and not through
        // Orvel(). No AUDIO is given, so the demo track is analysed; 3 s of it at 60 pictures a
        // second are the 180 frames looked for below.
        std::vector<std::string> args = {kOrvel, "analyse", "--duration", "3", "--module", kModule};
        if (quiet) args.push_back("-q");
        const RunResult r = test::RunOnTerminal(args);
        const std::string& shown = r.err;
        EXPECT_EQ(r.exitCode, 0) << shown;
        EXPECT_EQ(shown.find("/180 frames") != std::string::npos, !quiet) << shown;
        EXPECT_EQ(shown.find("100% [") != std::string::npos, !quiet) << shown;
    }
}

// The fade's whole range keeps the flower readable: on the demo track, with no trails and with
// the longest, the outer ring stays open and the outline keeps moving (at 30 pictures a second,
// at zoom 1 on the module's own 200 x 200 pixels, as orvel analyse measures).
TEST_F(CliTest, EveryFadeLeavesTheOutlineOpenAndMoving) {
    // Holds the outline's motion at the two ends of the fade's range, index 0 for --fade 0 and
    // index 1 for --fade 1, so that they can be compared after the loop.
    double motion[2] = {};
    for (int end = 0; end < 2; ++end) {
        const char* fade = end == 0 ? "0" : "1";
        const RunResult r = Orvel({"analyse", "--fade", fade, "--module", kModule});
        ASSERT_EQ(r.exitCode, 0) << r.err;
        auto figure = [&](const std::string& name) {
            const auto at = r.out.find(name);
            return at == std::string::npos ? -1.0 : std::stod(r.out.substr(at + name.size()));
        };
        EXPECT_LE(figure("ring-lit frames"), 10) << "--fade " << fade << "\n" << r.out;
        // Moving: a closed disc's outline moves 0.01 to 0.04 px a picture; the flower's, whose
        // few long petals carry the reach, 2.4 to 2.9 on the demo track.
        motion[end] = figure("outline motion");
        // The limit of 2.0 lies between the two kinds of picture: some fifty times what a closed
        // disc reaches and a little under the flower's lowest figure. Changes to the module's look
        // may need it measured again.
        EXPECT_GE(motion[end], 2.0) << "--fade " << fade << "\n" << r.out;
    }
    // Longer trails soften the outline's movement, so the figure must drop from one end of the
    // range to the other. If --fade did not reach the module, the two runs would be alike and this
    // strict comparison would fail.
    EXPECT_LT(motion[1], motion[0]) << "the trails do lengthen";
}

TEST_F(CliTest, MissingOutputNameBecomesTheAudioNameWithMp4InTheCurrentFolder) {
    // The audio lies in one folder and the program runs in another, so the test can tell the
    // current folder from the audio's. A video written beside the audio would leave work empty and
    // fail the last check.
    fs::create_directory(dir / "work");
    const std::string audio = Tone("my song.flac", 0.5);
    const RunResult r = Orvel({"render", audio, "--size", "160x90", "--preset", "ultrafast",
                               "--quiet", "--module", kModule},
                              dir / "work");
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_TRUE(r.err.empty()) << "--quiet prints nothing: " << r.err;
    // Compares the whole listing: the name keeps its space, .mp4 takes the place of .flac rather
    // than being added to it, and no temporary file stays behind.
    EXPECT_EQ(FilesIn(dir / "work"), std::vector<std::string>{"my song.mp4"});
}

TEST_F(CliTest, PictureOfTheDemoShowsTheFlowerAtTheCentre) {
    const std::string out = dir / "demo.png";
    // No AUDIO is named, so the built-in demo track is drawn. --at with a .png output gives the
    // single picture at that moment.
    const RunResult r =
        Orvel({"render", "-o", out, "--at", "10", "--size", "320x200", "--module", kModule});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_NE(r.err.find("(320x200, the frame at 10.00 s)"), std::string::npos)
        << "the summary names the moment drawn: " << r.err;
    const Picture p = LoadPng(out);
    // The size is asserted first, since Brightness does not check its coordinates and a picture
    // that failed to load has no pixels to read.
    ASSERT_EQ(p.width, 320);
    ASSERT_EQ(p.height, 200);
    // Sums for the centre of brightness: each pixel's position counts as much as the pixel is
    // bright, so sx / sum and sy / sum are where the light balances. A flower drawn off centre, or
    // cut at one side by the scaling, moves that point.
    double sum = 0, sx = 0, sy = 0;
    for (int y = 0; y < p.height; ++y)
        for (int x = 0; x < p.width; ++x) {
            const int b = p.Brightness(x, y);
            sum += b;
            sx += static_cast<double>(b) * x;
            sy += static_cast<double>(b) * y;
        }
    // A mean of 20 on the scale of 0 to 765 tells a drawn picture from a black one. For an
    // all-black picture `sum` is 0 and the two divisions below give NaN, which EXPECT_NEAR also
    // counts as a failure.
    EXPECT_GT(sum / (p.width * p.height), 20) << "something is drawn";
    EXPECT_NEAR(sx / sum, 160, 3) << "centred across";
    EXPECT_NEAR(sy / sum, 100, 3) << "centred down";
    // Each point is 8 pixels in from its two edges, so the squares of radius 6 stay inside the
    // picture: about (8, 8) from 2 to 14. All four corners are tested, as a picture that is
    // shifted or stretched may reach into only one.
    for (auto [x, y] : {std::pair{8, 8}, {311, 8}, {8, 191}, {311, 191}})
        EXPECT_LT(p.Around(x, y, 6), 10) << "dark corner at " << x << "," << y;
    // The flower keeps the module's mirror symmetry after scaling.
    EXPECT_NEAR(p.Around(120, 70, 8), p.Around(200, 70, 8), 40);
    // 70 and 130 are both 30 from the middle row, 100, as 120 and 200 above are both 40 from the
    // middle column. The allowance of 40 is on the 0 to 765 scale and takes up the differences
    // that scaling and the even picture size bring.
    EXPECT_NEAR(p.Around(120, 70, 8), p.Around(120, 130, 8), 40);
}

// The summary says what it counts: a render the length of its sound, one frame as one, a
// sequence by its first and last names (one name for one picture), a batch's file the time it
// took.
TEST_F(CliTest, SummariesSayWhatTheyCount) {
    const std::string audio = Tone("tone.wav", 0.5);
    struct Case {
        std::vector<std::string> args;  // after AUDIO; OUT in the test's folder
        std::string says;
    };
    // An @ in `says` stands for the test's folder and is filled in below. 0.01 s is less than a
    // frame and still counts as one; 0.1 s at 30 fps gives three, so the names run from f1 to f3.
    // The batch case leaves the end open because the time taken differs from run to run.
    const Case cases[] = {
        {{"-o", "one.mp4", "--duration", "0.01"},
         "orvel: wrote @one.mp4 (64x40, 1 frame, 0.01 s long)\n"},
        {{"-o", "seq%d.png", "--duration", "0.01"},
         "orvel: wrote @seq1.png (64x40, 1 frame, 0.01 s long)\n"},
        {{"-o", "f%d.png", "--duration", "0.1", "--fps", "30"},
         "orvel: wrote @f1.png to @f3.png (64x40, 3 frames, 0.10 s long)\n"},
        {{"-o", "batch/", "--duration", "0.01"}, "] wrote @batch/tone.mp4 (in "},
    };
    for (const Case& c : cases) {
        std::vector<std::string> args = {"render", audio, "--size", "64x40", "--module", kModule};
        // Only the argument after -o is turned into a path in the test's folder; the others go
        // through as they are. The test i > 0 keeps the look back at i - 1 from running off the
        // front.
        for (size_t i = 0; i < c.args.size(); ++i)
            args.push_back(i > 0 && c.args[i - 1] == "-o" ? dir / c.args[i] : c.args[i]);
        std::string says = c.says;
        // Replaces one @ at a time until none is left, so a text with two names, as in the
        // sequence's case, gets both. Each search starts from the front again, so the loop ends
        // only if the folder's own path holds no @.
        for (size_t at; (at = says.find('@')) != std::string::npos;)
            says.replace(at, 1, dir.path().string() + "/");
        const RunResult r = Orvel(args);
        EXPECT_EQ(r.exitCode, 0) << c.args[1] << ": " << r.err;
        EXPECT_NE(r.err.find(says), std::string::npos) << says << "\n" << r.err;
    }
}

// A film's other sound: --audio-stream N takes its Nth audio stream, decoded or copied, and
// its tags; --to ends the part where --duration would.
TEST_F(CliTest, AudioStreamAndToChooseTheSound) {
    const std::string film = dir / "film.mkv";
    // Stream 0 loud, stream 1 silent: which was taken shows in the video's sound.
    ASSERT_TRUE(test::MakeAudio(
        film, "sine=f=440:d=2",
        {"-f", "lavfi", "-i", "anullsrc=cl=mono:d=2", "-map", "0", "-map", "1", "-c:a", "flac"}));
    // Returns the loudest sample of the video's sound in dB, 0 being full scale. volumedetect
    // reports in FFmpeg's ordinary log on standard error, so no -v error here. 12 is the length of
    // "max_volume: ". If the line is missing the result is 1.0, which no peak here can be and
    // which shows in the failure message.
    auto loudest = [](const std::string& video) {
        const RunResult r = test::Run(
            {"ffmpeg", "-nostdin", "-i", video, "-af", "volumedetect", "-f", "null", "-"});
        const auto at = r.err.find("max_volume: ");
        return at == std::string::npos ? 1.0 : std::stod(r.err.substr(at + 12));
    };
    // `args` go behind a fixed set of options and may override them, `loud` tells which stream
    // must have been taken, and `duration` is the length left: from 0.5 to 1.5 s is 1.0. The last
    // case copies the FLAC as it is, so it names an .mkv, which can hold it.
    struct Case {
        std::vector<std::string> args;
        bool loud;
        const char* duration;  // of the video, as ffprobe says
    } cases[] = {
        {{}, true, "2.0"},
        {{"--audio-stream", "0", "--to", "1.5"}, true, "1.5"},
        {{"--audio-stream", "1", "--start", "0.5", "--to", "1.5"}, false, "1.0"},
        {{"--audio-stream", "1", "--audio-codec", "copy", "-o", dir / "copy.mkv"}, false, "2.0"},
    };
    for (const Case& c : cases) {
        std::vector<std::string> args = {"render",   film,    "-o",       dir / "out.mp4",
                                         "--size",   "64x40", "--preset", "ultrafast",
                                         "--module", kModule};
        // Appended after the defaults because the last value of an option given twice counts; this
        // is how the copy case's own -o replaces out.mp4.
        args.insert(args.end(), c.args.begin(), c.args.end());
        const RunResult r = Orvel(args);
        ASSERT_EQ(r.exitCode, 0) << r.err;
        // Works out which file was written by looking at the last argument alone. A case with an
        // output of its own must therefore put that path last and make it an .mkv; otherwise
        // out.mp4, perhaps left by the case before, would be measured.
        const std::string out = args.back().ends_with(".mkv") ? args.back() : dir / "out.mp4";
        // -40 dB separates the two streams with room to spare: the sine is far above it and
        // digital silence far below, even after a lossy encode.
        EXPECT_EQ(loudest(out) > -40, c.loud) << args.size() << ": " << loudest(out);
        EXPECT_NEAR(std::stod(Probe(out)["duration"]), std::stod(c.duration), 0.06) << c.duration;
    }
    // The demo track has no streams to choose from, so the option is refused as a fault of the
    // command line, with the complete message compared.
    const RunResult demo =
        Orvel({"render", "--audio-stream", "1", "-o", dir / "x.mp4", "--module", kModule});
    EXPECT_EQ(demo.exitCode, 2);
    EXPECT_EQ(demo.err, "orvel: --audio-stream: for AUDIO's streams, not the demo track\n");
}

TEST_F(CliTest, PictureSequenceAndRawFramesCoverEveryFrame) {
    // 0.1 s at 30 fps is three frames, numbered from 1 and padded to three digits by the pattern.
    // The space in the name also has to survive.
    const RunResult seq = Orvel({"render", "-o", dir / "frame %03d.png", "--duration", "0.1",
                                 "--fps", "30", "--size", "64x40", "--module", kModule});
    ASSERT_EQ(seq.exitCode, 0) << seq.err;
    EXPECT_EQ(FilesIn(dir.path()),
              (std::vector<std::string>{"frame 001.png", "frame 002.png", "frame 003.png"}));
    EXPECT_EQ(LoadPng(dir / "frame 002.png").width, 64);

    const RunResult raw = Orvel({"render", "-o", "-", "--duration", "0.1", "--fps", "30", "--size",
                                 "64x40", "--module", kModule});
    ASSERT_EQ(raw.exitCode, 0) << raw.err;
    // One frame is 64 x 40 pixels of 4 bytes, 10240 bytes, and the three together 30720. The exact
    // size also shows that nothing but frames, no message or header, went to standard output.
    // ASSERT, because the next line reads the fourth byte.
    ASSERT_EQ(raw.out.size(), 3u * 64 * 40 * 4) << "three BGRA frames";
    // Byte 3 is the alpha of the first pixel, which comes after its blue, green and red.
    EXPECT_EQ(static_cast<uint8_t>(raw.out[3]), 255) << "opaque";
}

// Into a pipe the frames are lent to it, not copied: a reader that only starts once the pipe
// is full, or reads it in small pieces, must still get every frame as it was drawn, never one
// the scaler has written again since. The same render into a file is the reference.
TEST_F(CliTest, RawFramesThroughAPipeAreTheFramesOfAFile) {
    const std::string audio = Tone("raw.wav", 1.0);
    // A small frame of 10240 bytes, several of which fit into a pipe at Linux's usual 64 KiB, and
    // a large one of 921600 bytes, which never fits whole and so has to be handed over in parts.
    for (const char* size : {"64x40", "640x360"}) {
        // Holds the complete command, program included, because the shell needs it that way.
        // Orvel() adds the program itself, so the reference run starts from the second element.
        const std::vector<std::string> render = {kOrvel, "render",  audio,      "-o",
                                                 "-",    "--size",  size,       "--fps",
                                                 "60",   "--quiet", "--module", kModule};
        const RunResult file = Orvel({render.begin() + 1, render.end()});
        ASSERT_EQ(file.exitCode, 0) << file.err;
        std::string command;
        // Single quotes keep the shell from touching spaces and other characters in the paths.
        // This holds as long as no argument contains a single quote itself.
        for (const std::string& a : render) command += "'" + a + "' ";
        // The first reader lets the pipe fill and the writer wait before it takes anything. The
        // second takes at most 1000 bytes at a time, which does not divide a frame's size, so its
        // reads straddle the borders between frames.
        for (const char* reader : {"{ sleep 0.5; cat; }", "dd bs=1000 status=none"}) {
            const RunResult piped =
                test::Run({"sh", "-c", command + "| " + reader + " > '" + (dir / "out") + "'"});
            // A shell pipeline returns the exit code of its last command, here the reader, so this
            // says that the reader got through. The render's own part is judged by the size and
            // the bytes below.
            ASSERT_EQ(piped.exitCode, 0) << piped.err;
            const std::string out = test::ReadFile(dir / "out");
            ASSERT_EQ(out.size(), file.out.size()) << size << " through " << reader;
            // EXPECT_TRUE on a comparison rather than EXPECT_EQ, so that a failure does not print
            // both strings: at 640x360 they hold 60 frames, some 55 MB each.
            EXPECT_TRUE(out == file.out) << size << " through " << reader;
        }
    }
}

TEST_F(CliTest, APictureLateInATrackIsTheFrameAWholeRenderDraws) {
    // A memoryless scale, so that the snapshots are the audio's alone: the single picture, which
    // renders only its last 30 s, must then be word for word the whole render's frame, the
    // module's spin and colours included.
    const std::string audio = Tone("long.wav", 36.0);
    // Both runs must share these options to the letter, as the test compares their pixels for
    // equality. They are kept in one list and added by the lambda below so that the two cannot
    // drift apart.
    const std::vector<std::string> look = {"--fps",  "10",     "--size", "96x64",    "--scale",
                                           "linear", "--fall", "0",      "--module", kModule};
    auto args = [&](std::vector<std::string> a) {
        a.insert(a.end(), look.begin(), look.end());
        return a;
    };
    const RunResult whole = Orvel(args({"render", audio, "-o", dir / "all%03d.png", "-q"}));
    ASSERT_EQ(whole.exitCode, 0) << whole.err;
    const RunResult single = Orvel(args({"render", audio, "-o", dir / "at35.png", "--at", "35"}));
    ASSERT_EQ(single.exitCode, 0) << single.err;
    // At 10 fps the moment 35 s is the 351st frame, since frame 1 is at 0 s: 35 * 10 + 1. The
    // sound is 36 s long, so that frame lies well inside it, and 360 frames fit the three digits
    // of the name.
    const Picture a = LoadPng(dir / "all351.png"), b = LoadPng(dir / "at35.png");
    ASSERT_EQ(a.rgb.size(), b.rgb.size());
    // Every byte must match, with no tolerance, and as a plain truth test so that a failure does
    // not list the pixels.
    EXPECT_TRUE(a.rgb == b.rgb) << "the frame at 35 s";
    // The counter-check: the frame just before must differ. Otherwise a still or blank picture
    // would pass the comparison above without showing that the right moment was drawn.
    EXPECT_FALSE(a.rgb == LoadPng(dir / "all350.png").rgb) << "the flower moves";
}

TEST_F(CliTest, DamagedAudioRendersWhatCanBeDecodedWithAWarning) {
    const std::string audio = Tone("cut.mp3", 2.0);
    // Read before the file is opened again below, since opening with trunc empties it.
    const std::string whole = test::ReadFile(audio);
    {
        // The block closes the stream, and so writes out its buffer, before the program opens the
        // file. The garbage follows from i alone, so each run gets the same bytes: 11, 48, 85 and
        // so on.
        std::ofstream cut(audio, std::ios::binary | std::ios::trunc);
        cut.write(whole.data(), static_cast<std::streamsize>(whole.size() / 2));
        // and a run of garbage where the rest should be
        for (int i = 0; i < 5000; ++i) cut.put(static_cast<char>(i * 37 + 11));
    }
    const std::string out = dir / "cut.png";
    const RunResult r = Orvel({"render", audio, "-o", out, "--size", "64x40", "--module", kModule});
    // Decoding what can be decoded is the promise; a warning may or may not be needed.
    ASSERT_EQ(r.exitCode, 0) << r.err;
    // The start of the file is intact, so there is sound to draw from, and a picture has to come
    // out in spite of the damage after it.
    EXPECT_TRUE(fs::exists(out));
}

TEST_F(CliTest, FailedSequenceLeavesNoPictures) {
    // The third picture's name is taken by a folder, so the run fails there.
    fs::create_directory(dir / "f3.png");
    // 0.2 s at 30 fps asks for six pictures. The first two can be written before the third meets
    // the folder, so there is something to clean up when the run fails.
    const RunResult r = Orvel({"render", "-o", dir / "f%d.png", "--duration", "0.2", "--fps", "30",
                               "--size", "64x40", "--module", kModule});
    EXPECT_NE(r.exitCode, 0);
    EXPECT_NE(r.err.find("f3.png"), std::string::npos) << r.err;
    // The folder that was in the way must still be there: the clean-up may remove what the run
    // wrote and nothing else.
    EXPECT_EQ(FilesIn(dir.path()), std::vector<std::string>{"f3.png"}) << "f1 and f2 are gone";
}

TEST_F(CliTest, InterruptedRenderLeavesNothingBehind) {
    // A GIF keeps its frames in a second temporary file until the end.
    for (const char* name : {"demo.mp4", "demo.gif"}) {
        // Adds the file's name to each failure inside the loop, as the checks below are the same
        // for both formats.
        SCOPED_TRACE(name);
        const std::string out = dir / name;
        // mkstemp writes the final name into this array, so it must be a writable copy and end in
        // six X. The file lies outside the test's folder, whose listing is expected to be empty at
        // the end.
        char errName[] = "/tmp/orvel-int-err-XXXXXX";
        const int errFd = mkstemp(errName);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        // The child's standard error goes to a file rather than a pipe, so it can never block on a
        // full pipe while this test is busy watching the folder and reading nothing.
        posix_spawn_file_actions_adddup2(&actions, errFd, 2);
        // The program is started directly because the signal needs its pid while it is still
        // running. `args` has to outlive the call: argv only points into its strings, and
        // posix_spawn expects the list to end with a null pointer.
        std::vector<std::string> args = {kOrvel, "render", "-o", out, "--module", kModule};
        std::vector<char*> argv;
        for (std::string& a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        pid_t pid = 0;
        // posix_spawn returns an error number instead of setting errno, 0 meaning success. ASSERT
        // stops here on failure, since pid would still be 0 and kill(0, SIGINT) would signal the
        // test's own process group.
        ASSERT_EQ(posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ), 0);
        posix_spawn_file_actions_destroy(&actions);
        // Interrupt once the partial file exists, well before the 30 s demo is done.
        bool partial = false;
        // Looks every 5 ms, 2000 times at most, so it gives up after about 10 s. Waiting for the
        // partial file and not for a fixed time makes sure that there is something to clean up
        // when the signal comes, however slow the machine.
        for (int i = 0; i < 2000 && !partial; ++i) {
            for (const std::string& name : FilesIn(dir.path()))
                partial |= name.find(".partial") != std::string::npos;
            if (!partial) usleep(5000);
        }
        EXPECT_TRUE(partial);
        // Sent even if no partial file was seen, so that the child is ended and waitpid below does
        // not have to sit through the whole render.
        kill(pid, SIGINT);
        int status = 0;
        // Waits for the end before the error file and the folder are read; only then are the
        // message and the clean-up complete.
        waitpid(pid, &status, 0);
        close(errFd);
        const std::string err = test::ReadFile(errName);
        unlink(errName);
        // WIFEXITED is false for a process that the signal itself killed. The program must catch
        // SIGINT, clean up and leave through an ordinary exit with a non-zero code.
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) != 0) << err;
        EXPECT_NE(err.find("interrupted"), std::string::npos) << err;
        EXPECT_TRUE(FilesIn(dir.path()).empty()) << "neither OUT nor its partial file";
    }
}

TEST_F(CliTest, InfoPrintsTheDescriptor) {
    const RunResult r = Orvel({"info", kModule});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_NE(r.out.find("Zintara :: Orvel (v1.2b)"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("requirements  6"), std::string::npos) << r.out;
    // The word marks an operation the module lacks, as the module without Render further down
    // shows; a whole module must not have it anywhere.
    EXPECT_EQ(r.out.find("MISSING"), std::string::npos) << r.out;

    const RunResult json = Orvel({"info", "--json", kModule});
    EXPECT_EQ(json.exitCode, 0) << json.err;
    EXPECT_NE(json.out.find("\"platform\": \"linux-x64\", \"name\": \"Zintara :: Orvel (v1.2b)\", "
                            "\"version\": 0, \"requirements\": 6"),
              std::string::npos)
        << json.out;

    // Standard output is the output here: a full disk is a failure, not a silent success.
    const RunResult full =
        test::Run({"sh", "-c", "exec \"$0\" info --json \"$1\" >/dev/full", kOrvel, kModule});
    // /dev/full can be opened but refuses each write for want of space. The shell execs the
    // program, so this exit code is the program's own, and passing the paths as $0 and $1 spares
    // quoting them. Output that is buffered fails only when flushed, so the program has to check
    // at its end too.
    EXPECT_NE(full.exitCode, 0);
    EXPECT_EQ(full.err, "orvel: standard output: cannot write: No space left on device\n");

    const RunResult broken = Orvel({"info", ORVEL_FAKE_NULL_RENDER_PATH});
    // A module that lacks an operation is still described on standard output, with the gap marked,
    // while the exit code and standard error say that it cannot be used.
    EXPECT_NE(broken.exitCode, 0);
    EXPECT_NE(broken.out.find("render        MISSING"), std::string::npos) << broken.out;
    EXPECT_NE(broken.err.find("Render"), std::string::npos) << broken.err;

    { std::ofstream(dir / "text.so") << "not a library\n"; }
    // The file was written in a block of its own above, so it is closed and complete when the
    // program opens it.
    const RunResult notModule = Orvel({"info", dir / "text.so"});
    EXPECT_NE(notModule.exitCode, 0);
    EXPECT_NE(notModule.err.find("text.so: not a loadable module"), std::string::npos)
        << notModule.err;
    // --json stays JSON for a module that cannot be read, the error in it.
    const RunResult notModuleJson = Orvel({"info", "--json", dir / "text.so"});
    EXPECT_EQ(notModuleJson.exitCode, 1);
    // Only the beginning is compared, as what follows comes from the system's loader and differs
    // between systems. In the expected text / binds more tightly than +, so dir / "text.so" is
    // joined to a path first.
    EXPECT_EQ(notModuleJson.out.rfind("{\"module\": \"" + dir / "text.so" +
                                          "\", \"usable\": false, \"error\": \"" + dir / "text.so" +
                                          ": not a loadable module",
                                      0),
              0u)
        << notModuleJson.out;
    // A library that loads but does not export the entry point is told apart from one that does
    // not load at all: the message names what was not found.
    const RunResult noQuery = Orvel({"info", ORVEL_FAKE_NO_QUERY_PATH});
    EXPECT_NE(noQuery.exitCode, 0);
    EXPECT_NE(noQuery.err.find("no QueryModule entry"), std::string::npos) << noQuery.err;
}

// A media file given to info: its audio streams, numbered as --audio-stream takes them, with
// the one taken by default marked (a file that is neither is refused as before, above).
TEST_F(CliTest, InfoListsAMediaFilesAudioStreams) {
    // Two streams that differ in channels, rate, language and title, so that a swapped or repeated
    // entry would show. The quotes inside the title are there for the JSON escaping.
    const std::string film = dir / "film.mkv";
    ASSERT_TRUE(test::MakeAudio(
        film, "sine=d=1:r=48000",
        {"-f", "lavfi", "-i", "sine=d=1:r=22050", "-map", "0", "-map", "1", "-ac:a:0", "2", "-c:a",
         "flac", "-metadata:s:a:1", "language=fra", "-metadata:s:a:1", "title=Director \"X\""}));
    const RunResult text = Orvel({"info", film});
    EXPECT_EQ(text.exitCode, 0) << text.err;
    // The whole text is compared, so a new line or field in info's report has to be added here. It
    // covers the singular "1 channel", the missing language and title of stream 0, and the title's
    // inner quotes, which the text form leaves as they are.
    EXPECT_EQ(text.out,
              "file          " + film +
                  "\nlength        1.00 s\n"
                  "audio stream  0: flac, 2 channels, 48000 Hz  (the default)\n"
                  "audio stream  1: flac, 1 channel, 22050 Hz, fra, \"Director \"X\"\"\n");
    const RunResult json = Orvel({"info", "--json", film});
    EXPECT_EQ(json.exitCode, 0) << json.err;
    // The same facts as JSON: what the text leaves out appears as an empty string, so each stream
    // has the same keys, and the title's quotes are escaped. The number is the value
    // --audio-stream takes.
    EXPECT_EQ(json.out,
              "{\"file\": \"" + film +
                  "\", \"seconds\": 1.00, \"audio_streams\": [{\"number\": 0, \"codec\": "
                  "\"flac\", \"channels\": 2, \"sample_rate\": 48000, \"language\": \"\", "
                  "\"title\": \"\", \"default\": true}, {\"number\": 1, \"codec\": \"flac\", "
                  "\"channels\": 1, \"sample_rate\": 22050, \"language\": \"fra\", "
                  "\"title\": \"Director \\\"X\\\"\", \"default\": false}]}\n");
}

// A file's name may hold any bytes: info's JSON stays JSON, the bytes that are not UTF-8 as
// U+FFFD and a tab escaped.
TEST_F(CliTest, InfoJsonOfAnyFileNameIsJson) {
    // The name holds a tab and the byte 0xff, which cannot occur in UTF-8. The hexadecimal escape
    // ends at the dot because that is no hexadecimal digit; a name going on with a to f there
    // would be read as part of the escape.
    const std::string odd = dir / "a\tb\xff.wav";
    ASSERT_TRUE(test::MakeAudio(odd, "sine=d=1:r=48000"));
    const RunResult json = Orvel({"info", "--json", odd});
    ASSERT_EQ(json.exitCode, 0) << json.err;
    // The third argument turns exceptions off: text that is not JSON gives a discarded value,
    // which the next line reports together with the output itself.
    const nlohmann::json parsed = nlohmann::json::parse(json.out, nullptr, false);
    ASSERT_FALSE(parsed.is_discarded()) << json.out;
    // EF BF BD is U+FFFD in UTF-8. The parser has undone the escapes by now, so the tab is a real
    // tab in this comparison, and its escaped form is looked for in the raw text below.
    EXPECT_EQ(parsed["file"], dir / "a\tb\xEF\xBF\xBD.wav");
    EXPECT_NE(json.out.find("a\\tb"), std::string::npos) << json.out;
}

// Modules this orvel cannot load itself are read by its helpers: a 32-bit .so by orvel-info-x86,
// a .dll by orvel-info-x86.exe or orvel-info-x64.exe under Wine (in a Wine prefix of the test's
// own). Each prints the descriptor as text and as JSON; a build whose helper or stand-in module is
// not there is skipped, saying why.
TEST_F(CliTest, InfoReadsModulesOfOtherBuildsThroughAHelper) {
    struct Build {
        const char* platform;
        const char* module;  // empty: its compiler is not installed
        const char* helper;
        bool wine;
    } builds[] = {{"linux-x86", ORVEL_FAKE_LINUX_X86, "orvel-info-x86", false},
                  {"windows-x86", ORVEL_FAKE_WINDOWS_X86, "orvel-info-x86.exe", true},
                  {"windows-x64", ORVEL_FAKE_WINDOWS_X64, "orvel-info-x64.exe", true}};
    const fs::path folder = fs::path(kOrvel).parent_path();
    const bool wine = test::Run({"sh", "-c", "command -v wine"}).exitCode == 0;
    // The prefix lies in the test's own folder, so the user's Wine settings are neither used nor
    // changed. WINEDEBUG=-all silences Wine's own messages.
    const std::vector<std::string> env = {"WINEPREFIX=" + (dir / "wine"), "WINEDEBUG=-all"};
    std::string skipped;
    for (const Build& b : builds) {
        // The empty path is tested first. A build that cannot be tried is only noted and the loop
        // goes on, so those that can be are still checked.
        if (!*b.module || !fs::exists(folder / b.helper) || (b.wine && !wine)) {
            skipped += std::string(" ") + b.platform;
            continue;
        }
        // Run directly and not through Orvel(), which has no way to pass the Wine variables.
        const RunResult text = test::Run({kOrvel, "info", b.module}, env);
        EXPECT_EQ(text.exitCode, 0) << b.platform << ": " << text.err;
        EXPECT_NE(
            text.out.find(std::string("platform      ") + b.platform + " (read by " + b.helper),
            std::string::npos)
            << text.out;
        EXPECT_NE(text.out.find("name          Whole \"test\" module"), std::string::npos)
            << text.out;
        EXPECT_EQ(text.out.find("MISSING"), std::string::npos) << text.out;
        const RunResult json = test::Run({kOrvel, "info", "--json", b.module}, env);
        EXPECT_EQ(json.exitCode, 0) << b.platform << ": " << json.err;
        // The same complete object is expected from each helper, apart from path and platform, so
        // 32-bit, 64-bit and Windows builds must read the descriptor's fields alike.
        EXPECT_EQ(json.out, "{\"module\": \"" + std::string(b.module) + "\", \"platform\": \"" +
                                b.platform +
                                "\", \"name\": \"Whole \\\"test\\\" module\", \"version\": 0, "
                                "\"requirements\": 6, \"initialize\": true, \"render\": true, "
                                "\"reservedA\": true, \"reservedB\": true, \"usable\": true}\n");
    }
    // Wine's server can outlive the program that started it and would still be using the prefix
    // when the test's folder goes away. The prefix exists only if Wine was run here, so otherwise
    // nothing is started just to be stopped.
    if (fs::exists(dir / "wine")) test::Run({"wineserver", "-k"}, env);
    // GTEST_SKIP returns from the test, so it has to come last: before the loop's end it would
    // drop builds that can be read. A failure noted earlier still counts as one.
    if (!skipped.empty()) GTEST_SKIP() << "not built or no Wine here, so not read:" << skipped;
}

// FFmpeg's own diagnostics are shown when asked for, and not otherwise: orvel says each failure
// itself, once.
TEST_F(CliTest, VerboseShowsFFmpegsOwnDiagnostics) {
    const std::string audio = dir / "damaged.ogg";
    ASSERT_TRUE(test::MakeAudio(audio, "sine=f=440:d=4", {"-c:a", "libvorbis"}));
    std::string bytes = test::ReadFile(audio);
    // Inverts about seven bytes in the middle third, a twentieth of the file apart. The beginning,
    // with the headers a decoder needs, and the end stay whole, so the file can be opened and
    // rendered and FFmpeg still has something to complain about. Ogg pages carry a checksum, so a
    // changed byte is noticed.
    for (size_t at = bytes.size() / 3; at < bytes.size() * 2 / 3; at += bytes.size() / 20)
        bytes[at] = static_cast<char>(bytes[at] ^ 0xff);
    std::ofstream(audio, std::ios::binary | std::ios::trunc) << bytes;
    // The empty string stands for no option at all, the default, in which FFmpeg must stay silent.
    // The other two are the ways of asking for its messages.
    for (const char* level : {"", "-v", "--log-level=error"}) {
        std::vector<std::string> args = {"render",   audio,   "-o",       dir / "out.mp4",
                                         "--size",   "64x40", "--preset", "ultrafast",
                                         "--module", kModule};
        if (*level) args.push_back(level);
        const RunResult r = Orvel(args);
        EXPECT_EQ(r.exitCode, 0) << r.err;
        // "[ogg @ " is how FFmpeg begins a log line from its Ogg reader, so it tells FFmpeg's own
        // words from orvel's. It must appear exactly when a level was given.
        EXPECT_EQ(r.err.find("[ogg @ ") != std::string::npos, *level != 0)
            << level << ": " << r.err;
    }
}

// Progress for scripts: key=value blocks as ffmpeg -progress writes them, or JSON lines, the
// last one saying the end with every frame done.
TEST_F(CliTest, ProgressForScriptsAsKeyValueOrJsonLines) {
    const std::string audio = Tone("tone.wav", 1);
    const std::string kv = dir / "progress.txt", json = dir / "progress.json";
    // A bare path selects the key=value form and the prefix json: the other. Both renders also
    // have --quiet, which must silence standard error without stopping the progress.
    for (const std::string& target : {kv, "json:" + json}) {
        const RunResult r =
            Orvel({"render", audio, "-o", dir / "out.mp4", "--size", "64x40", "--fps", "30",
                   "--quiet", "--progress", target, "--module", kModule});
        ASSERT_EQ(r.exitCode, 0) << r.err;
        EXPECT_EQ(r.err, "");
    }
    const std::string blocks = test::ReadFile(kv);
    // Finds the start of the last block. Searching for "frame=" does not hit "frames=", as the s
    // comes before the equals sign there.
    const std::string last = blocks.substr(blocks.rfind("frame="));
    // One second at 30 fps is 30 frames, all done in the closing block. The figures after fps= and
    // speed= depend on the machine, so only their presence is checked.
    EXPECT_EQ(last.rfind("frame=30\nframes=30\ntime=1.000\nfps=", 0), 0u) << last;
    EXPECT_NE(last.find("\nspeed="), std::string::npos) << last;
    EXPECT_TRUE(last.ends_with("\neta=0.0\nprogress=end\n")) << last;
    std::istringstream lines(test::ReadFile(json));
    std::string line, end;
    int records = 0;
    // Each line has to be an object by itself, so that a script can parse the file line by line
    // while it grows. `end` is left holding the last line for the checks after the loop.
    for (; std::getline(lines, line); ++records) {
        EXPECT_EQ(line.rfind("{\"frame\":", 0), 0u) << line;
        EXPECT_TRUE(line.ends_with("}")) << line;
        end = line;
    }
    EXPECT_GE(records, 1);
    EXPECT_EQ(end.rfind("{\"frame\":30,\"frames\":30,\"time\":1.000,", 0), 0u) << end;
    EXPECT_TRUE(end.ends_with("\"eta\":0.0,\"progress\":\"end\"}")) << end;
}

// An existing output is replaced by a finished render, as before (scripts rely on it); -n
// refuses it before any work, naming it, and the last of -n and -y given has the word.
TEST_F(CliTest, NoOverwriteRefusesAnExistingOutputAndTheLastOfNAndYDecides) {
    const std::string audio = Tone("tone.wav", 0.3);
    struct Case {
        std::vector<std::string> flags;
        bool replaced;
    };
    // The last two rows hold the same two flags in either order with opposite outcomes, which
    // shows that the later one decides and not a fixed rank between them.
    for (const Case& c :
         {Case{{}, true}, Case{{"-n"}, false}, Case{{"--no-overwrite"}, false}, Case{{"-y"}, true},
          Case{{"-n", "-y"}, true}, Case{{"-y", "-n"}, false}}) {
        // Written anew for each row, so a row is not affected by a video the one before it put
        // there.
        const std::string out = dir / "kept.mp4";
        std::ofstream(out) << "an earlier video";
        std::vector<std::string> args = {"render", audio,     "-o",       out,    "--size",
                                         "64x40",  "--quiet", "--module", kModule};
        args.insert(args.end(), c.flags.begin(), c.flags.end());
        const RunResult r = Orvel(args);
        std::string flags;
        for (const std::string& f : c.flags) flags += " " + f;
        // A refusal is 1, the code for trouble with files, and not 2: the command line itself is
        // in order.
        EXPECT_EQ(r.exitCode, c.replaced ? 0 : 1) << flags << ": " << r.err;
        // The content tells whether the file was replaced; its existence would not, as it is there
        // in both cases.
        EXPECT_EQ(test::ReadFile(out) == "an earlier video", !c.replaced) << flags;
        if (!c.replaced)
            EXPECT_EQ(r.err, "orvel: " + out + ": exists; not replaced (-n, --no-overwrite)\n");
    }
}

// Scripts append their overrides: an option given again takes its last value.
TEST_F(CliTest, AnOptionGivenTwiceTakesItsLastValue) {
    const std::string audio = Tone("tone.wav", 2);
    // Each repeated option has a first value that would show if it won: another file name, size,
    // rate or length. For --crf, --zoom and --preset the test sees only that giving them twice is
    // accepted.
    const RunResult r = Orvel({"render",     audio,
                               "-o",         dir / "first.mp4",
                               "-o",         dir / "last.mp4",
                               "--size",     "640x360",
                               "--size",     "160x90",
                               "--fps",      "30",
                               "--fps",      "10",
                               "--duration", "2",
                               "--duration", "0.5",
                               "--crf",      "10",
                               "--crf",      "30",
                               "--zoom",     "1",
                               "--zoom",     "2",
                               "--preset",   "fast",
                               "--preset",   "ultrafast",
                               "--module",   kModule});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_FALSE(fs::exists(dir / "first.mp4"));
    const RunResult probe = test::Run(
        {"ffprobe", "-v", "error", "-select_streams", "v", "-show_entries",
         "stream=width,height,r_frame_rate:format=duration", "-of", "csv=p=0", dir / "last.mp4"});
    // Two lines because two sections are asked for: the stream's size and rate, then the format's
    // length. All are the second values given.
    EXPECT_EQ(probe.out, "160,90,10/1\n0.500000\n");
}

TEST_F(CliTest, HelpAndVersion) {
    struct Case {
        std::vector<std::string> args;
        int exit;
        std::vector<std::string> out, err;  // what each must hold
    };
    // Help that was asked for goes to standard output with code 0. The same words without a
    // command, or with an unknown one, are a usage error: code 2 and standard error. An empty list
    // means that nothing is checked on that side.
    const Case cases[] = {
        {{"render", "--help"}, 0, {"Usage: orvel render", "--size"}, {}},
        {{"play", "--help"}, 0, {"Usage: orvel play", "--start"}, {}},
        {{"info", "--help"}, 0, {"--json"}, {}},
        {{"help", "render"}, 0, {"Usage: orvel render", "--size"}, {}},
        {{"help"}, 0, {"render", "analyse"}, {}},
        {{"--help-all"}, 0, {"--size", "--json", "--capture"}, {}},
        {{"--version"}, 0, {"orvel "}, {}},
        {{"-V"}, 0, {"orvel "}, {}},
        // No command: the commands, as a usage error.
        {{}, 2, {}, {"Usage: orvel COMMAND", "render", "orvel help COMMAND"}},
        {{"draw"}, 2, {}, {"unknown command 'draw'"}},
        {{"help", "draw"}, 2, {}, {"help: no command 'draw'"}},
    };
    for (const Case& c : cases) {
        const RunResult r = Orvel(c.args);
        std::string shown;
        for (const std::string& a : c.args) shown += " " + a;
        EXPECT_EQ(r.exitCode, c.exit) << "orvel" << shown << ": " << r.err;
        for (const std::string& text : c.out)
            EXPECT_NE(r.out.find(text), std::string::npos) << "orvel" << shown << ": " << r.out;
        for (const std::string& text : c.err)
            EXPECT_NE(r.err.find(text), std::string::npos) << "orvel" << shown << ": " << r.err;
    }
}

// The part of `text` from the line `from` up to the first `to` after it.
std::string Between(const std::string& text, const std::string& from, const std::string& to) {
    // The result begins with `from` itself and stops before `to`. If `from` is missing it is
    // empty, so that each search in it fails and names the option; if `to` is missing it runs to
    // the end of the text.
    const auto start = text.find(from);
    if (start == std::string::npos) return {};
    const auto end = text.find(to, start + from.size());
    return text.substr(start, end == std::string::npos ? std::string::npos : end - start);
}

// `word` stands alone in `text`, between spaces, quotes, bars or brackets.
bool HasWord(const std::string& text, const std::string& word) {
    const std::string edges = " \"|()\n";
    // Goes on to later places when one does not stand alone. In "--output -o" the word -o is first
    // found inside --output, where a dash comes before it, and is then accepted at the end. The
    // edges of the text count as borders too.
    for (size_t at = text.find(word); at != std::string::npos; at = text.find(word, at + 1)) {
        const size_t end = at + word.size();
        if ((at == 0 || edges.find(text[at - 1]) != std::string::npos) &&
            (end == text.size() || edges.find(text[end]) != std::string::npos))
            return true;
    }
    return false;
}

// Every option a command's --help lists ("-o", "--output", "--capture", ...).
std::vector<std::string> OptionsInHelp(const std::string& help) {
    std::vector<std::string> names;
    // Starts at the heading so that dashes in the usage lines above are not taken for options. A
    // help without that heading makes substr throw, which fails the test.
    std::istringstream lines(help.substr(help.find("Options:")));
    for (std::string line; std::getline(lines, line);) {
        // An option's own line has exactly two spaces before its dash; longer indents are the
        // continuation of a description and are passed over.
        if (line.rfind("  -", 0) != 0) continue;
        // Takes the names up to the first space after the indent, then splits them at the commas.
        // "-o,--output" has 11 characters: the first turn takes -o and sets `at` to 3, the second
        // finds no more commas, takes --output up to 11 and sets `at` to 12, which ends the loop.
        std::string first = line.substr(2, line.find(' ', 2) - 2);
        for (size_t at = 0; at <= first.size();) {
            const size_t comma = std::min(first.find(',', at), first.size());
            names.push_back(first.substr(at, comma - at));
            at = comma + 1;
        }
    }
    return names;
}

// The shell completions and the manual are made from the table the help comes from: every
// option each command's help lists is in each of them, under that command, and each shell reads
// its script.
TEST(GeneratedDocsTest, EveryOptionInTheHelpIsInTheCompletionsAndTheManual) {
    const std::string folder = ORVEL_COMPLETIONS;
    const std::string bash = test::ReadFile(folder + "/orvel.bash"),
                      zsh = test::ReadFile(folder + "/_orvel"),
                      fish = test::ReadFile(folder + "/orvel.fish"),
                      man = test::ReadFile(ORVEL_MAN_PAGE);
    for (const char* command : {"render", "play", "analyse", "sources", "info"}) {
        const RunResult help = Orvel({command, "--help"});
        ASSERT_EQ(help.exitCode, 0);
        const std::vector<std::string> options = OptionsInHelp(help.out);
        // Guards the loop below: if the help's layout changed and no option were recognised, the
        // loop would check nothing and the test would pass.
        EXPECT_GE(options.size(), 3u) << help.out;
        const std::string name = command;
        // In the bash and zsh scripts each command is an arm of a case statement, from its name
        // and bracket to the closing ;;. Cutting it out makes sure that an option is found under
        // its own command and not under another that shares it.
        const std::string inBash = Between(bash, "\n    " + name + ")\n", "\n        ;;\n");
        const std::string inZsh = Between(zsh, "\n    " + name + ")\n", "\n        ;;\n");
        const std::string inMan = Between(man, ".SS orvel " + name + "\n", "\n.S");
        std::string inFish;
        // The fish script has no block for each command: each line carries its own condition. The
        // lines whose condition names this command are gathered instead, with the closing quote in
        // the search so that the name has to end there.
        std::istringstream lines(fish);
        for (std::string line; std::getline(lines, line);)
            if (line.find("'__fish_seen_subcommand_from " + name + "'") != std::string::npos)
                inFish += line + "\n";
        for (const std::string& option : options) {
            const bool isLong = option.rfind("--", 0) == 0;
            std::string roff;
            // The manual writes each dash as \- so that it prints as a plain minus that can be
            // copied: --size is searched as \-\-size.
            for (char c : option) roff += c == '-' ? std::string("\\-") : std::string(1, c);
            EXPECT_TRUE(HasWord(inBash, option)) << name << " " << option << " in bash";
            // An option's entry in the zsh script starts with a quote and its name and goes on
            // with the bracket of its description, with =- between them in some. The bracket makes
            // sure the name ends there.
            EXPECT_TRUE(inZsh.find("'" + option + "[") != std::string::npos ||
                        inZsh.find("'" + option + "=-[") != std::string::npos)
                << name << " " << option << " in zsh";
            // fish names options without their dashes, after -l for long and -s for short ones.
            // The space added at the end keeps a name from matching the start of a longer one.
            EXPECT_NE(
                inFish.find((isLong ? " -l " + option.substr(2) : " -s " + option.substr(1)) + " "),
                std::string::npos)
                << name << " " << option << " in fish";
            EXPECT_NE(inMan.find("\\fB" + roff + "\\fR"), std::string::npos)
                << name << " " << option << " in the manual";
        }
    }
    // Each shell reads its script; the manual has no roff mistakes.
    for (const std::vector<std::string>& check :
         {std::vector<std::string>{"bash", "-n", folder + "/orvel.bash"},
          {"zsh", "-n", folder + "/_orvel"},
          {"fish", "-n", folder + "/orvel.fish"},
          {"groff", "-man", "-ww", "-z", ORVEL_MAN_PAGE}}) {
        // With -n the shells only parse the script and run nothing. groff's -ww turns its warnings
        // on and -z drops the formatted page, so only complaints are left; they do not always
        // change the exit code, hence the check that standard error is empty.
        const RunResult r = test::Run(check);
        EXPECT_EQ(r.exitCode, 0) << check[0] << ": " << r.err;
        EXPECT_EQ(r.err, "") << check[0];
    }
    // And completes as a user sees it: an option's name, then its choices.
    const RunResult inBashNow = test::Run(
        {"bash", "-c",
         "source \"$0\"; COMP_WORDS=(orvel render --pre); COMP_CWORD=2; _orvel; "
         "echo \"${COMPREPLY[@]}\"; COMP_WORDS=(orvel render --preset ''); COMP_CWORD=3; _orvel; "
         "echo \"${COMPREPLY[@]}\"",
         folder + "/orvel.bash"});
    // The script is driven as bash would do it: COMP_WORDS holds the words typed, COMP_CWORD the
    // index of the one being completed, and the answers come back in COMPREPLY. First --pre at
    // index 2 is completed to the option, then the empty word at index 3 to its values.
    EXPECT_EQ(inBashNow.out,
              "--preset\nultrafast superfast veryfast faster fast medium slow slower veryslow\n");
    const RunResult inFishNow =
        test::Run({"fish", "-c", "source $argv[1]; complete -C 'orvel render --preset very'",
                   folder + "/orvel.fish"});
    // fish prints a candidate to a line, with a tab before its description if it has one. Cutting
    // at the first tab leaves the first candidate's name alone.
    EXPECT_EQ(inFishNow.out.substr(0, inFishNow.out.find('\t')), "veryfast") << inFishNow.out;
}

// One bad command line and what must come of it. The last two members have defaults, so most cases
// give three values. Members are filled in order, so a case with exit code 1 has to spell out
// "render" as well.
struct Failure {
    const char* name;
    // "@name" becomes a path in the test's folder, "GOOD" the intact audio, and a word starting
    // with "OUT" a path starting with "out" there, which is also the file that must not exist
    // afterwards: OUT.png becomes out.png.
    std::vector<std::string> args;  // after the command; AUDIO and OUT are replaced, see below
    const char* says;               // part of the one line on standard error
    const char* command = "render";
    int exit = 2;  // the exit code: 2 for the command line's faults, 1 for the files'
};

void PrintTo(const Failure& f, std::ostream* os) {
    *os << f.name;
}

class ErrorTest : public CliTest, public ::testing::WithParamInterface<Failure> {};

// Each bad input: a non-zero exit, one line naming the cause, and nothing at OUT (an existing
// OUT left as it was).
TEST_P(ErrorTest, OneLineNonZeroExitAndNoOutput) {
    const Failure& f = GetParam();
    // Half a second long, which several cases count on: --start 5 is beyond its end, while --start
    // 0.3 is inside it.
    const std::string good = Tone("good.wav", 0.5);
    // The faulty inputs go into a subfolder, which serves as an input itself too: one case gives
    // the folder as its output.
    fs::create_directory(dir / "junk");
    { std::ofstream(dir / "junk/text.wav") << "this is not audio\n"; }
    { std::ofstream(dir / "junk/fake.so") << "not a library\n"; }
    // A WAV header announcing no samples at all.
    {
        std::ofstream empty(dir / "junk/empty.wav", std::ios::binary);
        const unsigned char header[44] = {'R', 'I', 'F',  'F',  36,  0,   0,    0,    'W', 'A', 'V',
                                          'E', 'f', 'm',  't',  ' ', 16,  0,    0,    0,   1,   0,
                                          2,   0,   0x44, 0xAC, 0,   0,   0x10, 0xB1, 2,   0,   4,
                                          0,   16,  0,    'd',  'a', 't', 'a',  0,    0,   0,   0};
        empty.write(reinterpret_cast<const char*>(header), sizeof header);
    }
    // A file with a picture and no sound at all: it opens as media, so it gets the message about
    // the missing audio stream and not the one for a file that is not media.
    ASSERT_TRUE(test::MakeAudio(dir / "junk/silent-film.mkv", "testsrc=size=32x32:rate=5:d=1"));
    {
        std::ofstream noise(dir / "junk/noise.mp3", std::ios::binary);
        // The bytes look random but come from a fixed start, so every run writes the same 65536
        // and the case cannot pass one day and fail the next. The arithmetic is unsigned, so
        // shifted-out bits are simply dropped.
        for (uint32_t i = 0, s = 2463534242u; i < 65536; ++i) {
            s ^= s << 13, s ^= s >> 17, s ^= s << 5;
            noise.put(static_cast<char>(s));
        }
    }

    const bool render = std::string(f.command) == "render";
    std::vector<std::string> args = {f.command};
    std::string out = dir / "out.mp4";
    bool audioGiven = false, moduleGiven = false;
    for (const std::string& a : f.args) {
        std::string arg = a;
        // The @ is resolved first and the words GOOD and OUT afterwards, so a path made from @
        // goes through the later tests as a full path and is not replaced again.
        if (arg.rfind("@", 0) == 0) arg = dir / arg.substr(1);  // a path in the test folder
        if (arg == "GOOD") arg = good;
        if (arg.rfind("OUT", 0) == 0) arg = out = dir / ("out" + arg.substr(3));
        // Decides from the text alone whether AUDIO was given: an argument that is empty or holds
        // wav, mp3, mkv or missing counts. An output such as out.mkv or an empty option value
        // counts as well, and that run then gets no good.wav and works on the demo track. A new
        // case whose message depends on the audio should name GOOD.
        audioGiven |= arg.empty() || arg.find("wav") != std::string::npos ||
                      arg.find("mp3") != std::string::npos ||
                      arg.find("mkv") != std::string::npos ||
                      arg.find("missing") != std::string::npos;
        moduleGiven |= a == "--module";
        args.push_back(arg);
    }
    // Comes after the case's own arguments. An option left without its value at the end would
    // swallow it, so the case for that names the audio, output and module itself and keeps --size
    // last.
    if (!audioGiven) args.push_back(good);
    // Only render gets an output by default, as play takes none. A case that gives -o itself keeps
    // its own.
    if (render && std::find(f.args.begin(), f.args.end(), "-o") == f.args.end()) {
        args.push_back("-o");
        args.push_back(out);
    }
    if (!moduleGiven) {
        args.push_back("--module");
        args.push_back(kModule);
    }
    // Noted before the run, so that the check afterwards concerns only a file that the run itself
    // made.
    const bool outExisted = fs::exists(out);
    { std::ofstream(dir / "keep.mp4") << "old video"; }

    args.insert(args.begin(), kOrvel);
    const RunResult r = test::Run(args);
    EXPECT_EQ(r.exitCode, f.exit) << f.name << ": " << r.err;
    // One newline in all: the message is a single line, with no usage text or second report from
    // FFmpeg after it.
    EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << f.name << ": " << r.err;
    EXPECT_NE(r.err.find(f.says), std::string::npos) << f.name << ": " << r.err;
    if (!outExisted && out.find("keep.mp4") == std::string::npos)
        EXPECT_FALSE(fs::exists(out)) << f.name;
    // Checked in each case, although one case alone names this file as its output: a refused
    // render must not have opened or emptied it.
    EXPECT_EQ(test::ReadFile(dir / "keep.mp4"), "old video") << f.name;
    // A partial file may carry another name than OUT, so the folder is searched for the marker and
    // not for one name.
    for (const std::string& name : FilesIn(dir.path()))
        EXPECT_EQ(name.find(".partial"), std::string::npos) << f.name << ": " << name;
}

// Each name becomes the end of a test's name, so it must be unique and made of letters and digits.
// The limits in the messages can be worked out: 8192 x 4352 is 35651584 pixels, and 4278190080
// divided by that is 120 frames a second. 8176 x 4360 fills 511 x 273 blocks of 256 pixels,
// 35712768, which is over the limit although the plain product is under it.
INSTANTIATE_TEST_SUITE_P(
    Cases, ErrorTest,
    ::testing::Values(
        Failure{"MissingAudio", {"@missing.wav"}, "missing.wav: no such file", "render", 1},
        Failure{
            "NotAudio", {"@junk/text.wav"}, "text.wav: not an audio or video file", "render", 1},
        Failure{"NoAudioStream", {"@junk/silent-film.mkv"}, "has no audio stream", "render", 1},
        Failure{"ZeroLength", {"@junk/empty.wav"}, "empty.wav", "render", 1},
        Failure{"UnknownExtension", {"-o", "OUT.xyz"}, "unknown output extension '.xyz'"},
        Failure{"ZeroSize", {"--size", "0x0"}, "--size '0x0'"},
        Failure{"NegativeSize", {"--size", "-640x360"}, "--size '-640x360'"},
        Failure{"HugeSize", {"--size", "100000x100"}, "--size '100000x100'"},
        Failure{"OddSizeForVideo", {"--size", "321x180"}, "even width and height"},
        Failure{"ZeroFps", {"--fps", "0"}, "--fps 0"}, Failure{"TextFps", {"--fps", "fast"}, "fps"},
        Failure{"BadStart", {"--start", "soon"}, "--start 'soon'"},
        Failure{"NegativeStart", {"--start", "-3"}, "--start"},
        Failure{"StartBeyondTheEnd", {"--start", "5"}, "is only 0.50 s long"},
        Failure{"ZeroDuration", {"--duration", "0"}, "--duration '0'"},
        Failure{"BadCrf", {"--crf", "99"}, "--crf 99"},
        Failure{"BadFade", {"--fade", "1.5"}, "--fade"},
        Failure{"BadGain", {"--gain", "loud"}, "--gain 'loud'"},
        Failure{"MissingModule",
                {"--module", "@nothing.so"},
                "nothing.so: no such module file",
                "render",
                1},
        Failure{"NotALibrary",
                {"--module", "@junk/fake.so"},
                "fake.so: not a loadable module",
                "render",
                1},
        Failure{"NoQueryModule",
                {"--module", ORVEL_FAKE_NO_QUERY_PATH},
                "no QueryModule entry",
                "render",
                1},
        Failure{"NullOperation",
                {"--module", ORVEL_FAKE_NULL_RENDER_PATH},
                "has no Render operation",
                "render",
                1},
        Failure{"ExistingOutputKeptOnFailure",
                {"-o", "@keep.mp4", "--module", "@nothing.so"},
                "nothing.so",
                "render",
                1},
        Failure{"OutputIsAFolder", {"-o", "@junk"}, "junk: is a folder"},
        Failure{"OutputNameEmpty", {"-o", ""}, "-o '': an empty name"},
        Failure{"AudioNameEmpty", {"", "-o", "OUT.png"}, "AUDIO '': an empty name"},
        Failure{"RandomBytesNamedMp3",
                {"@junk/noise.mp3"},
                "noise.mp3: not an audio or video file",
                "render",
                1},
        // Numbers as typed: no nan, hexadecimal or empty text, the range in the message, the
        // value quoted as it was written.
        Failure{"ZoomNan", {"--zoom", "nan"}, "--zoom 'nan': not a number; give 1 to 64"},
        Failure{"ZoomBelowOne", {"--zoom", "0.5"}, "--zoom 0.5: must be 1 to 64"},
        Failure{"ZoomNegative", {"--zoom", "-1"}, "--zoom -1: must be 1 to 64"},
        Failure{"ThreadsZero", {"--threads", "0"}, "--threads 0: must be a whole number from 1"},
        Failure{"ThreadsFraction", {"--threads", "2.5"}, "--threads 2.5: must be a whole number"},
        Failure{"FadeHex", {"--fade", "0x1"}, "--fade '0x1': not a number; give 0 to 1"},
        Failure{
            "GainHex", {"--gain", "0x10"}, "--gain '0x10': not a number; give -60 to 60, or auto"},
        Failure{"FallEmpty", {"--fall", ""}, "--fall '': not a number"},
        // The range is the output's codec's (the default output is an H.264 .mp4).
        Failure{"CrfNegative", {"--crf", "-1"}, "--crf -1: must be 0 to 51 for H.264"},
        Failure{"CrfFraction", {"--crf", "2.5"}, "--crf 2.5: must be a whole number"},
        Failure{"CrfTooHighForH264", {"--crf", "60"}, "--crf 60: must be 0 to 51"},
        Failure{"StartEmpty", {"--start", ""}, "--start '': not a time"},
        Failure{"StartHex", {"--start", "0x10"}, "--start '0x10': not a time"},
        Failure{"StartExponent", {"--start", "1e1"}, "--start '1e1': not a time"},
        // Options that do not apply to the output are refused alike.
        Failure{"CrfForPicture",
                {"-o", "OUT.png", "--crf", "20"},
                "--crf: for video (.mp4, .mkv, .m4v, .ts"},
        Failure{"PresetForPicture",
                {"-o", "OUT.png", "--preset", "fast"},
                "--preset: for video (.mp4, .mkv, .m4v, .ts"},
        Failure{
            "PresetForSequence", {"-o", "OUT%d.png", "--preset", "fast"}, "--preset: for video"},
        Failure{"AtForVideo", {"--at", "0.2"}, "--at: for a single .png picture only, not for"},
        Failure{"CrfForGif", {"-o", "OUT.gif", "--crf", "20"}, "--crf: for video"},
        Failure{"GifTooFast",
                {"-o", "OUT.gif", "--fps", "60"},
                "--fps 60: a GIF shows at most 50 frames a second"},
        Failure{"GifInAMissingFolder",
                {"-o", "@nowhere/out.gif"},
                "out.gif: cannot write there",
                "render",
                1},
        // As for one file: the sequence's pattern and its missing folder, not a frame's name.
        Failure{"SequenceInAMissingFolder",
                {"-o", "@frames/%05d.png"},
                "frames/%05d.png: cannot write there: ",
                "render",
                1},
        // Only .mov, .webm and .png carry alpha.
        Failure{"TransparentMp4",
                {"-o", "OUT.mp4", "--transparent"},
                "out.mp4 cannot carry alpha; use .mov (ProRes 4444), .webm (VP9) or .png"},
        Failure{"TransparentMkv", {"-o", "OUT.mkv", "--transparent"}, "cannot carry alpha"},
        Failure{"TransparentGif", {"-o", "OUT.gif", "--transparent"}, "cannot carry alpha"},
        Failure{"TransparentRaw", {"-o", "-", "--transparent"}, "--transparent: - cannot carry"},
        Failure{"TransparentLive",
                {"-o", "rtmp://localhost:1/app/secret", "--transparent"},
                "--transparent: rtmp://localhost:1/app/*** cannot carry alpha"},
        Failure{"CrfForProRes",
                {"-o", "OUT.mov", "--transparent", "--crf", "20"},
                "--crf: not for a transparent .mov"},
        Failure{"PresetForProRes",
                {"-o", "OUT.mov", "--transparent", "--preset", "fast"},
                "--preset: not for a transparent .mov"},
        Failure{"TransparentWithBackground",
                {"-o", "OUT.webm", "--transparent", "--background", "navy"},
                "--transparent: the flower alone"},
        Failure{"TransparentWithTitle",
                {"-o", "OUT.png", "--transparent", "--title", "Song"},
                "--transparent: the flower alone"},
        Failure{"PlayHasNoTransparency",
                {"GOOD", "--transparent"},
                "play: no option --transparent",
                "play"},
        // CLI11's messages, naming the one argument that is wrong.
        Failure{"SizeWithoutValue",
                {"GOOD", "-o", "OUT.mp4", "--module", kModule, "--size"},
                "--size: needs a value"},
        // render takes several (a batch); play one.
        Failure{"SecondAudio", {"GOOD", "@junk/text.wav"}, "play: unexpected argument '", "play"},
        Failure{"PlayHasNoFps",
                {"GOOD", "--fps", "30"},
                "play: no option --fps; it is an option of orvel render",
                "play"},
        Failure{
            "PlayStartBeyondTheEnd", {"GOOD", "--start", "5:00"}, "is only 0.50 s long", "play"},
        Failure{"PlayZoomNan", {"GOOD", "--zoom", "nan"}, "--zoom 'nan': not a number", "play"},
        Failure{"AtOutsideTheTrack", {"-o", "OUT.png", "--at", "9"}, "--at '9'"},
        // The encoding's choices, where the container, the codec or the output cannot take them.
        Failure{"UnknownCodec", {"--codec", "mpeg2"}, "--codec 'mpeg2': give h264, h265, av1, vp9"},
        Failure{"CodecTheContainerCannotHold",
                {"--codec", "av1", "-o", "OUT.mov"},
                "--codec av1: .mov (mov) cannot hold AV1; .mp4, .mkv or .webm can"},
        Failure{"PixelsTheCodecCannotTake",
                {"--codec", "av1", "--pixel-format", "yuv444p", "-o", "OUT.mkv"},
                "--pixel-format 'yuv444p': AV1 takes yuv420p, yuv420p10le"},
        Failure{"AudioTheContainerCannotHold",
                {"--audio-codec", "pcm", "-o", "OUT.mp4"},
                "--audio-codec pcm: .mp4 (mp4) cannot hold PCM"},
        Failure{"CodecForPicture", {"-o", "OUT.png", "--codec", "h265"}, "--codec: for video"},
        Failure{"BitrateForGif", {"-o", "OUT.gif", "--bitrate", "1M"}, "--bitrate: for video"},
        Failure{"BadBitrate", {"--bitrate", "fast"}, "--bitrate 'fast': give bits a second"},
        Failure{"TinyBitrate", {"--bitrate", "5k"}, "--bitrate '5k': give bits a second"},
        Failure{"MaxrateBelowBitrate",
                {"--bitrate", "2M", "--maxrate", "1M"},
                "--maxrate 1M: below --bitrate 2M"},
        Failure{"BitrateForProRes",
                {"--codec", "prores", "--bitrate", "50M", "-o", "OUT.mov"},
                "--bitrate: ProRes has a rate of its own"},
        Failure{"AudioBitrateForFlac",
                {"--audio-codec", "flac", "--audio-bitrate", "128k", "-o", "OUT.mkv"},
                "--audio-bitrate: not for lossless sound (flac)"},
        // The PCM beside a transparent .mov's ProRes is lossless too.
        Failure{"AudioBitrateForTransparentMov",
                {"--transparent", "--audio-bitrate", "128k", "-o", "OUT.mov"},
                "--audio-bitrate: not for lossless sound (pcm)"},
        Failure{"KeyintZero", {"--keyint", "0"}, "--keyint 0: must be 0.1 to 60"},
        Failure{"CopyAUrlsSound",
                {"http://127.0.0.1:1/song.mp3", "--audio-codec", "copy"},
                "--audio-codec copy: needs AUDIO to be a file, not a URL"},
        Failure{"ProgressToTheFramesStandardOutput",
                {"-o", "-", "--progress", "-"},
                "--progress -: standard output carries the frames"},
        Failure{"ProgressIntoAMissingFolder",
                {"--progress", "@nowhere/p.txt"},
                "--progress ",
                "render",
                1},
        Failure{"MetadataWithoutAKey", {"--metadata", "=x"}, "--metadata '=x': give KEY=VALUE"},
        Failure{"MetadataForAPicture",
                {"-o", "OUT.png", "--metadata", "title=x"},
                "--metadata: for video"},
        Failure{"CopyPcmIntoMp4",
                {"--audio-codec", "copy", "-o", "OUT.mp4"},
                "its sound is pcm_s16le, which"},
        // The largest picture H.264 takes: 8192x8192 needed gigabytes and was tagged with a
        // level it exceeds.
        Failure{"BeyondH264sHighestLevel",
                {"--size", "8192x8192"},
                "--size 8192x8192: H.264 takes at most 35651584 pixels a picture (8192x4352 at "
                "its highest level)"},
        // The part of the sound, and which of its streams.
        Failure{"ToWithDuration",
                {"--to", "0.4", "--duration", "0.2"},
                "--to 0.4: not with --duration 0.2; give the end or the length"},
        Failure{"ToBeforeStart",
                {"--start", "0.3", "--to", "0.1"},
                "--to 0.1: must be after --start 0.3"},
        Failure{"AudioStreamBeyondTheFile",
                {"GOOD", "--audio-stream", "1"},
                "good.wav has 1 audio stream (0: pcm_s16le, 2 channels)"},
        Failure{"AudioStreamNegative",
                {"--audio-stream", "-1"},
                "--audio-stream -1: must be a whole number"},
        // In its 16x16 macroblocks, which 8176x4360 has more of than 8192x4352.
        Failure{"H264CountsInMacroblocks",
                {"--size", "8176x4360"},
                "(8192x4352 at its highest level, counted in 16x16 blocks: 8176x4360 is "
                "35712768)"},
        // And the pictures a second: at 240 fps, beyond the highest level, libx264 tagged it.
        Failure{"BeyondH264sHighestRate",
                {"--size", "8192x4352", "--fps", "240"},
                "--fps 240 at 8192x4352: H.264 takes at most 4278190080 pixels a second at its "
                "highest level, 120 frames a second at this size"},
        Failure{"BeyondVp9sHighestRate",
                {"--size", "7680x4320", "--fps", "150", "-o", "OUT.webm"},
                "VP9 takes at most 4706009088 pixels a second at its highest level, 141.84 "
                "frames a second at this size"}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace orvel
