// Output files that appear only when complete, and the removal of this process's temporary files
// by a process that must end at once (a signal after the first): every uncommitted one in every
// folder goes, and nothing else does.
#include "host/output/output_file.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "tests/host/host_support.h"

namespace orvel {
namespace {

namespace fs = std::filesystem;

TEST(OutputFileTest, RemovingTemporaryFilesNowTakesOnlyTheUncommittedOnes) {
    test::TempDir dir;
    fs::create_directories(dir.path() / "other");
    OutputFile open(dir / "open.mp4"), elsewhere(dir / "other/open.png"), done(dir / "done.mp4");
    for (OutputFile* file : {&open, &elsewhere, &done}) ASSERT_TRUE(file->Write("x", 1));
    ASSERT_TRUE(done.Commit());
    // Not this process's: a name of the same form from another process, and a file of the user's.
    const std::string others = dir / ".orvel-1-0.partial", mine = dir / "notes.txt";
    for (const std::string& name : {others, mine}) std::ofstream(name) << "kept";

    RemoveTemporaryFilesNow();
    EXPECT_FALSE(fs::exists(open.temporaryPath()));
    EXPECT_FALSE(fs::exists(elsewhere.temporaryPath()));
    EXPECT_TRUE(fs::exists(dir / "done.mp4"));
    EXPECT_TRUE(fs::exists(others));
    EXPECT_TRUE(fs::exists(mine));
}

}  // namespace
}  // namespace orvel
