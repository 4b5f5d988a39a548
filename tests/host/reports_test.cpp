// What a run tells scripts is what happened: a failed render's record counts the pictures it drew
// and lists every warning it printed; a batch's last progress record reaches its total, whatever
// the files' lengths were guessed to be; a run that fails before its first picture still ends its
// progress records.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "tests/host/host_support.h"

namespace orvel {
namespace {

using test::RunResult;

const std::string kOrvel = ORVEL_PROGRAM;
const std::string kModule = ORVEL_BUILT_MODULE;

// The value of "key": in a JSON line, as text up to the next comma or brace ("" if absent).
std::string Field(const std::string& line, const std::string& key) {
    const std::string quoted = "\"" + key + "\":";
    const size_t at = line.find(quoted);
    if (at == std::string::npos) return "";
    const size_t from = at + quoted.size();
    if (line[from] == '[') return line.substr(from, line.find(']', from) + 1 - from);
    return line.substr(from, line.find_first_of(",}", from) - from);
}

std::string LastLine(const std::string& text) {
    std::istringstream lines(text);
    std::string line, last;
    while (std::getline(lines, line))
        if (!line.empty()) last = line;
    return last;
}

TEST(TrueReports, AFailedRenderCountsWhatItDrewAndTheWarningsItPrinted) {
    const test::TempDir dir;
    // An MP3 cut to its first quarter: decoded with a warning, and drawn until its reader goes.
    const std::string whole = dir / "whole.mp3", cut = dir / "cut.mp3";
    ASSERT_TRUE(test::MakeAudio(whole, "sine=f=330:d=3"));
    const std::string bytes = test::ReadFile(whole);
    std::ofstream(cut, std::ios::binary) << bytes.substr(0, bytes.size() / 4);
    // Pictures large enough that those after the fourth overflow the pipe (orvel makes it 1 MiB)
    // once its reader has gone (the cut holds 7 at 10 fps), so that the render cannot have
    // written them all ahead of the reader.
    constexpr int kFrameBytes = 640 * 360 * 4;
    const std::string report = dir / "report.json";
    const RunResult r = test::Run(
        {"sh", "-c",
         "code=$( { { " + kOrvel + " render '" + cut + "' -o - --size 640x360 --fps 10 --module '" +
             kModule + "' --report-file '" + report + "' 3>&-; echo $? >&3; } | head -c " +
             std::to_string(4 * kFrameBytes) + " >/dev/null; } 3>&1); exit $code"});
    ASSERT_NE(r.exitCode, 0) << r.err;
    const std::string record = LastLine(test::ReadFile(report));
    EXPECT_EQ(Field(record, "status"), "\"failed\"") << record;
    // At least the four pictures read, and no more than the sound holds.
    const std::string frames = Field(record, "frames");
    ASSERT_FALSE(frames.empty()) << record;
    EXPECT_GE(std::stoi(frames), 4) << record;
    EXPECT_LE(std::stoi(frames), 8) << record;
    // Every warning printed is in the record.
    std::istringstream err(r.err);
    int warnings = 0;
    for (std::string line; std::getline(err, line);) {
        if (!line.starts_with("orvel: warning: ")) continue;
        ++warnings;
        std::string text = line.substr(16);
        EXPECT_NE(Field(record, "warnings").find(text.substr(text.find(": ") + 2)),
                  std::string::npos)
            << line << "\n"
            << record;
    }
    EXPECT_GE(warnings, 1) << r.err;
}

TEST(TrueReports, ABatchsLastProgressRecordReachesItsTotal) {
    const test::TempDir dir;
    // MP3s one after another: the length is guessed from the bit rate (4.6 s for 6 s of sound).
    const std::string a = dir / "a.mp3", b = dir / "b.mp3", joined = dir / "joined.mp3";
    ASSERT_TRUE(test::MakeAudio(a, "sine=f=330:d=3", {"-ac", "2"}));
    ASSERT_TRUE(test::MakeAudio(b, "sine=f=330:d=3", {"-ac", "1"}));
    std::ofstream(joined, std::ios::binary) << test::ReadFile(a) << test::ReadFile(b);
    const std::string tone = dir / "tone.wav", broken = dir / "broken.mp3";
    ASSERT_TRUE(test::MakeAudio(tone, "sine=f=220:d=1"));
    std::ofstream(broken) << "not sound at all";
    const std::string progress = dir / "progress.json";
    const RunResult r = test::Run({kOrvel, "render", joined, tone, broken, "-o", dir / "out/",
                                   "--size", "32x18", "--fps", "10", "--preset", "ultrafast",
                                   "--progress", "json:" + progress, "--module", kModule});
    EXPECT_EQ(r.exitCode, 1) << r.err;  // the broken file
    const std::string last = LastLine(test::ReadFile(progress));
    EXPECT_EQ(Field(last, "progress"), "\"end\"") << last;
    // 6 s (and the MP3s' padding) and 1 s at 10 a second, all of them counted.
    ASSERT_FALSE(Field(last, "frame").empty()) << last;
    EXPECT_NEAR(std::stoi(Field(last, "frame")), 71, 2) << last;
    EXPECT_EQ(Field(last, "frames"), Field(last, "frame")) << last;
    EXPECT_EQ(Field(last, "finished"), "3") << last;
}

TEST(TrueReports, ARunThatCannotOpenItsInputEndsItsProgress) {
    const test::TempDir dir;
    const std::string broken = dir / "broken.mp3";
    std::ofstream(broken) << "not sound at all";
    for (const std::string& input : {dir / "missing.wav", broken}) {
        const std::string progress = dir / "progress.txt";
        const RunResult r = test::Run({kOrvel, "render", input, "-o", dir / "out.mp4", "--progress",
                                       progress, "--module", kModule});
        EXPECT_EQ(r.exitCode, 1) << input << ": " << r.err;
        const std::string records = test::ReadFile(progress);
        EXPECT_EQ(records.rfind("frame=0\n", 0), 0u) << input << ": " << records;
        EXPECT_TRUE(records.ends_with("\nprogress=end\n")) << input << ": " << records;
        EXPECT_FALSE(std::filesystem::exists(dir / "out.mp4")) << input;
    }
}

}  // namespace
}  // namespace orvel
