// The encode `orvel render` asks for: libx264's, read back from the options it writes into every
// stream it makes (the default, and --preset, --crf, --keyint, --bitrate and --maxrate overriding
// it), and the other codecs, pixel formats, containers and audio codecs as ffprobe finds them.
#include <gtest/gtest.h>

#include <map>
#include <sstream>

#include "tests/host/host_support.h"

namespace orvel {
namespace {

using test::RunResult;

// libx264's options as written into FILE ("ref" -> "3", "analyse" -> "0x3:0x113", ...); empty
// if there are none.
std::map<std::string, std::string> X264Options(const std::string& file) {
    const std::string bytes = test::ReadFile(file);
    std::map<std::string, std::string> options;
    const size_t start = bytes.find(" - options: ");
    if (start == std::string::npos) return options;
    std::istringstream words(bytes.substr(start + 12, bytes.find('\0', start) - start - 12));
    for (std::string word; words >> word;)
        if (const size_t eq = word.find('='); eq != std::string::npos)
            options[word.substr(0, eq)] = word.substr(eq + 1);
    return options;
}

struct EncodeCase {
    const char* name;
    std::vector<std::string> args;
    std::map<std::string, std::string> expected;
};

TEST(EncodeTest, DefaultEncodeAndItsOverrides) {
    test::TempDir dir;
    const std::string audio = dir / "tone.wav";
    ASSERT_TRUE(test::MakeAudio(audio, "sine=f=440:d=0.3"));
    // analyse: intra partitions for I frames : partitions for P and B frames; 0x3 is i4x4 and
    // i8x8, 0x113 adds p8x8 and b8x8.
    const std::vector<EncodeCase> cases = {
        {"default", {}, {{"analyse", "0x3:0x3"}, {"subme", "7"}, {"ref", "2"}, {"crf", "20.0"}}},
        {"--crf alone", {"--crf", "26"}, {{"analyse", "0x3:0x3"}, {"ref", "2"}, {"crf", "26.0"}}},
        {"--preset medium",
         {"--preset", "medium"},
         {{"analyse", "0x3:0x113"}, {"ref", "3"}, {"crf", "20.0"}}},
        {"--preset fast --crf 23",
         {"--preset", "fast", "--crf", "23"},
         {{"analyse", "0x3:0x113"}, {"subme", "6"}, {"ref", "2"}, {"crf", "23.0"}}},
        // A fixed interval: no key frames at scene cuts (x264 clips keyint_min to half of it).
        {"--keyint 1", {"--keyint", "1"}, {{"keyint", "60"}, {"scenecut", "0"}, {"rc", "crf"}}},
        {"--bitrate 500k", {"--bitrate", "500k"}, {{"rc", "abr"}, {"bitrate", "500"}}},
        {"--maxrate 800k: constant quality with a bound",
         {"--maxrate", "800k"},
         {{"rc", "crf"}, {"crf", "20.0"}, {"vbv_maxrate", "800"}, {"vbv_bufsize", "1600"}}},
        {"--bitrate 500k --maxrate 0.6M",
         {"--bitrate", "500k", "--maxrate", "0.6M"},
         {{"rc", "abr"}, {"bitrate", "500"}, {"vbv_maxrate", "600"}}},
    };
    for (const EncodeCase& c : cases) {
        const std::string out = dir / "out.mp4";
        std::vector<std::string> args = {ORVEL_PROGRAM, "render",          audio,    "-o",
                                         out,           "--size",          "160x90", "--quiet",
                                         "--module",    ORVEL_BUILT_MODULE};
        args.insert(args.end(), c.args.begin(), c.args.end());
        const RunResult r = test::Run(args);
        ASSERT_EQ(r.exitCode, 0) << c.name << ": " << r.err;
        const std::map<std::string, std::string> options = X264Options(out);
        ASSERT_FALSE(options.empty()) << c.name << ": no libx264 options in the file";
        for (const auto& [key, value] : c.expected) {
            const auto found = options.find(key);
            EXPECT_EQ(found == options.end() ? "(none)" : found->second, value)
                << c.name << ": " << key;
        }
    }
}

// ffprobe's "codec,pixels" of a file's video and "codec" of its audio, as one line each.
std::string Streams(const std::string& file) {
    const RunResult v =
        test::Run({"ffprobe", "-v", "error", "-select_streams", "v", "-show_entries",
                   "stream=codec_name,pix_fmt", "-of", "csv=p=0", file});
    const RunResult a = test::Run({"ffprobe", "-v", "error", "-select_streams", "a",
                                   "-show_entries", "stream=codec_name", "-of", "csv=p=0", file});
    // Each stream once (MPEG-TS lists them again under its program).
    std::string streams;
    std::istringstream lines(v.out + a.out);
    for (std::string line; std::getline(lines, line);)
        if (!line.empty() && streams.find(line + "\n") == std::string::npos) streams += line + "\n";
    return streams;
}

TEST(EncodeTest, CodecsPixelFormatsContainersAndAudioCodecs) {
    test::TempDir dir;
    const std::string audio = dir / "tone.wav";
    ASSERT_TRUE(test::MakeAudio(audio, "sine=f=440:d=0.3"));
    struct Case {
        const char* out;
        std::vector<std::string> args;
        const char* streams;  // what ffprobe finds
    };
    const Case cases[] = {
        {"h265.mp4", {"--codec", "h265"}, "hevc,yuv420p\naac\n"},
        {"h265-444-10.mkv",
         {"--codec", "h265", "--pixel-format", "yuv444p10le"},
         "hevc,yuv444p10le\naac\n"},
        {"h264-422.mov", {"--pixel-format", "yuv422p"}, "h264,yuv422p\naac\n"},
        {"av1.webm", {"--codec", "av1"}, "av1,yuv420p\nopus\n"},
        {"av1-10.mp4", {"--codec", "av1", "--pixel-format", "yuv420p10"}, "av1,yuv420p10le\naac\n"},
        {"vp9-444.mkv",
         {"--codec", "vp9", "--pixel-format", "yuv444p", "--audio-codec", "opus"},
         "vp9,yuv444p\nopus\n"},
        {"prores.mov", {"--codec", "prores"}, "prores,yuv422p10le\naac\n"},
        {"flac.mkv", {"--audio-codec", "flac"}, "h264,yuv420p\nflac\n"},
        {"pcm.mov", {"--audio-codec", "pcm", "--crf", "30"}, "h264,yuv420p\npcm_s16le\n"},
        {"mp3.mp4", {"--audio-codec", "mp3", "--audio-bitrate", "96k"}, "h264,yuv420p\nmp3\n"},
        // Other names FFmpeg knows.
        {"clip.m4v", {}, "h264,yuv420p\naac\n"},
        {"clip.ts", {"--codec", "h265"}, "hevc,yuv420p\naac\n"},
        {"clip.avi", {}, "h264,yuv420p\naac\n"},
    };
    for (const Case& c : cases) {
        const std::string out = dir / c.out;
        std::vector<std::string> args = {ORVEL_PROGRAM, "render",          audio,    "-o",
                                         out,           "--size",          "160x90", "--quiet",
                                         "--module",    ORVEL_BUILT_MODULE};
        args.insert(args.end(), c.args.begin(), c.args.end());
        const RunResult r = test::Run(args);
        ASSERT_EQ(r.exitCode, 0) << c.out << ": " << r.err;
        EXPECT_EQ(r.err, "") << c.out << ": --quiet, and no encoder's own chatter";
        EXPECT_EQ(Streams(out), c.streams) << c.out;
    }
}

// --audio-codec copy: the input's own packets, from the one that holds --start, as long as the
// pictures; not encoded again.
TEST(EncodeTest, CopyingTheSoundAsItIs) {
    test::TempDir dir;
    const std::string audio = dir / "tone.mp3", out = dir / "copied.mp4";
    ASSERT_TRUE(test::MakeAudio(audio, "sine=f=440:d=6", {"-c:a", "libmp3lame"}));
    const RunResult r =
        test::Run({ORVEL_PROGRAM, "render", audio, "-o", out, "--audio-codec", "copy", "--start",
                   "2", "--duration", "3", "--size", "160x90", "--preset", "ultrafast", "--quiet",
                   "--module", ORVEL_BUILT_MODULE});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(Streams(out), "h264,yuv420p\nmp3\n");
    const RunResult length = test::Run({"ffprobe", "-v", "error", "-select_streams", "a",
                                        "-show_entries", "stream=duration", "-of", "csv=p=0", out});
    EXPECT_NEAR(std::atof(length.out.c_str()), 3.0, 0.05);
    // The same bytes as the input's: the packets of 2 s to 5 s are in the output unchanged.
    const RunResult theirs = test::Run({"ffmpeg", "-v", "error", "-ss", "2", "-i", audio, "-t", "3",
                                        "-c", "copy", "-f", "mp3", "-"});
    const RunResult ours = test::Run(
        {"ffmpeg", "-v", "error", "-i", out, "-map", "0:a", "-c", "copy", "-f", "mp3", "-"});
    ASSERT_GT(ours.out.size(), 1000u);
    EXPECT_NE(test::ReadFile(audio).find(ours.out.substr(200, 400)), std::string::npos)
        << "the sound was encoded again";
}

// A video carries its input's title, artist and album, its comment names what made it, and
// --metadata sets or leaves out any tag.
TEST(EncodeTest, TagsOfTheInputAndOfTheCommandLine) {
    test::TempDir dir;
    const std::string audio = dir / "tagged.ogg";
    ASSERT_TRUE(test::MakeAudio(audio, "sine=f=440:d=0.3",
                                {"-c:a", "libvorbis", "-metadata", "title=Night Drive", "-metadata",
                                 "artist=Élan", "-metadata", "album=Roads"}));
    auto tags = [&](const std::vector<std::string>& extra) {
        const std::string out = dir / "tagged.mp4";
        std::vector<std::string> args = {ORVEL_PROGRAM, "render",          audio,   "-o",
                                         out,           "--size",          "64x40", "--quiet",
                                         "--module",    ORVEL_BUILT_MODULE};
        args.insert(args.end(), extra.begin(), extra.end());
        const RunResult r = test::Run(args);
        EXPECT_EQ(r.exitCode, 0) << r.err;
        return test::Run({"ffprobe", "-v", "error", "-show_entries",
                          "format_tags=title,artist,album,date,comment", "-of",
                          "default=noprint_wrappers=1", out})
            .out;
    };
    EXPECT_EQ(
        tags({}),
        "TAG:title=Night Drive\nTAG:artist=Élan\nTAG:album=Roads\nTAG:comment=orvel " ORVEL_VERSION
        "\n");
    EXPECT_EQ(tags({"--metadata", "album=", "--metadata", "date=2024", "--metadata",
                    "title=Night Drive (live)"}),
              "TAG:title=Night Drive "
              "(live)\nTAG:artist=Élan\nTAG:date=2024\nTAG:comment=orvel " ORVEL_VERSION "\n");
}

TEST(EncodeTest, PresetMediumAtCrf20IsLibx264sOwnMediumAtCrf20) {
    // The encode orvel made by default before: nothing of the new default may leak into it.
    test::TempDir dir;
    const std::string audio = dir / "tone.wav";
    ASSERT_TRUE(test::MakeAudio(audio, "sine=f=440:d=0.3"));
    const std::string ours = dir / "ours.mp4", theirs = dir / "theirs.mp4";
    const RunResult r =
        test::Run({ORVEL_PROGRAM, "render", audio, "-o", ours, "--size", "160x90", "--preset",
                   "medium", "--crf", "20", "--quiet", "--module", ORVEL_BUILT_MODULE});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    const std::map<std::string, std::string> options = X264Options(ours);
    ASSERT_FALSE(options.empty());
    // The thread count is the run's thread budget, not the preset's (on two CPUs of many orvel
    // gives libx264 two, where libx264 alone would take three): theirs is given the same.
    ASSERT_TRUE(options.contains("threads"));
    const RunResult f =
        test::Run({"ffmpeg", "-nostdin", "-v", "error", "-f", "lavfi", "-i",
                   "testsrc=s=160x90:r=60:d=0.3", "-c:v", "libx264", "-preset", "medium", "-crf",
                   "20", "-threads", options.at("threads"), "-pix_fmt", "yuv420p", theirs});
    ASSERT_EQ(f.exitCode, 0) << f.err;
    EXPECT_EQ(options, X264Options(theirs));
}

}  // namespace
}  // namespace orvel
