// The exit codes schedulers act on, case by case as docs/cli.md's table gives them: a failure that
// would come again alike is 1, one that may pass is 75 (worth a retry), and a reader of the
// progress that goes away early fails nothing. (`orvel play` stopped by a signal: play_test.cpp.)
#include "host/cli/exit_codes.h"

#include <gtest/gtest.h>

#include <fstream>

#include "tests/host/live_support.h"

namespace orvel {
namespace {

using test::RunResult;

const std::string kOrvel = ORVEL_PROGRAM;
const std::string kModule = ORVEL_BUILT_MODULE;

TEST(ExitCodes, EachCaseExitsAsTheTableSays) {
    const test::TempDir dir;
    const std::string tone = dir / "tone.wav";
    ASSERT_TRUE(test::MakeAudio(tone, "sine=f=330:d=1"));
    const std::string body = test::ReadFile(tone);
    test::HttpServer missing(body, true, SIZE_MAX, false, "404 Not Found");
    test::HttpServer forbidden(body, true, SIZE_MAX, false, "403 Forbidden");
    test::HttpServer busy(body, true, SIZE_MAX, false, "503 Service Unavailable");
    const std::string small = " --size 32x18 --fps 10 --module '" + kModule + "'";
    const std::string video = " --preset ultrafast -o '" + (dir / "out.mp4") + "'" + small;
    struct Case {
        const char* what;
        std::string command;  // run by sh; the exit code is its last command's
        int exit;
        const char* says;  // in standard error
    };
    const Case cases[] = {
        {"an input URL answering 404", kOrvel + " render " + missing.url("a.wav") + video,
         kExitFailed, "404"},
        {"an input URL answering 403", kOrvel + " render " + forbidden.url("a.wav") + video,
         kExitFailed, "403"},
        {"analyse of an input URL answering 404",
         kOrvel + " analyse " + missing.url("a.wav") + " --module '" + kModule + "'", kExitFailed,
         "404"},
        {"play of an input URL answering 404",
         kOrvel + " play " + missing.url("a.wav") + " --module '" + kModule + "'", kExitFailed,
         "404"},
        {"an input URL whose server is down for now (503)",
         kOrvel + " render " + busy.url("a.wav") + video, kExitTemporary, "5XX"},
        // (A sanitizer build is told to leave the crash to the system, as a release build does.)
        {"a batch whose render crashed",
         "ASAN_OPTIONS=${ASAN_OPTIONS:+$ASAN_OPTIONS:}handle_segv=0 " + kOrvel + " render '" +
             tone + "' '" + tone + "' -o '" + (dir / "batch/") +
             "' --size 32x18 --fps 10 --module '" + ORVEL_FAKE_CRASH_PATH + "'",
         kExitFailed, "crashed"},
        {"a report that meets a full disk",
         kOrvel + " render '" + tone + "'" + video + " --report-file /dev/full", kExitTemporary,
         "--report-file /dev/full: cannot write: No space left on device"},
        // The progress is not the output: a feed that cannot be written is a warning.
        {"progress into a file on a full disk",
         kOrvel + " render '" + tone + "'" + video + " --progress /dev/full", kExitDone,
         "warning: --progress: cannot write to /dev/full: No space left on device"},
        // The render finishes; the records stop quietly once nobody reads them.
        {"progress read by a reader that closes early",
         "code=$( { { " + kOrvel + " render '" + tone + "'" + video +
             " --progress - 3>&-; echo $? >&3; } | true; } 3>&1); exit $code",
         kExitDone, "wrote "},
    };
    for (const Case& c : cases) {
        std::filesystem::remove(dir / "out.mp4");
        const RunResult r = test::Run({"sh", "-c", c.command});
        EXPECT_EQ(r.exitCode, c.exit) << c.what << ": " << r.err;
        EXPECT_NE(r.err.find(c.says), std::string::npos) << c.what << ": " << r.err;
        if (c.exit == kExitDone) {
            EXPECT_TRUE(std::filesystem::exists(dir / "out.mp4")) << c.what;
            EXPECT_EQ(r.err.find("Broken pipe"), std::string::npos) << c.what << ": " << r.err;
        }
    }
}

}  // namespace
}  // namespace orvel
