// The H.264 encode `orvel render` asks libx264 for, read back from the options libx264 writes
// into every stream it makes: the default, and --preset and --crf overriding it.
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
    const RunResult f = test::Run({"ffmpeg", "-nostdin", "-v", "error", "-f", "lavfi", "-i",
                                   "testsrc=s=160x90:r=60:d=0.3", "-c:v", "libx264", "-preset",
                                   "medium", "-crf", "20", "-pix_fmt", "yuv420p", theirs});
    ASSERT_EQ(f.exitCode, 0) << f.err;
    const std::map<std::string, std::string> options = X264Options(ours);
    ASSERT_FALSE(options.empty());
    EXPECT_EQ(options, X264Options(theirs));
}

}  // namespace
}  // namespace orvel
