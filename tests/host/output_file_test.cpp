// Output files that appear only when complete, the lock a process holds on a folder while it has
// temporary files there, the side files an output's writer adds beside it, and the removal of this
// process's temporary files by a process that must end at once (a signal after the first): every
// uncommitted one in every folder goes, with its side files and the lock files, and nothing else.
#include "host/output/output_file.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>

#include "tests/host/host_support.h"

namespace orvel {
namespace {

namespace fs = std::filesystem;

std::string LockFile(const fs::path& folder) {
    return folder / (std::string(".orvel-") + RunName() + ".lock");
}

// A side file of `file`: the pattern's number filled in.
std::string Side(OutputFile& file, int n) {
    const std::string pattern = file.SideFilePattern("ts");
    char name[4096];
    std::snprintf(name, sizeof name, pattern.c_str(), n);
    return name;
}

// Whether another process could take the lock on `path` now (a child, as another run would).
bool LockFreeForOthers(const std::string& path) {
    const pid_t child = fork();
    if (child == 0) {
        const int fd = open(path.c_str(), O_RDONLY);
        struct flock whole {};
        whole.l_type = F_RDLCK;
        whole.l_whence = SEEK_SET;
        _exit(fd >= 0 && fcntl(fd, F_OFD_SETLK, &whole) == 0 ? 0 : 1);
    }
    int status = 0;
    waitpid(child, &status, 0);
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

TEST(OutputFileTest, ARunsNamesHoldItsHostAProcessAndRandomBits) {
    const std::string run = RunName();
    char host[256] = {};
    gethostname(host, sizeof host - 1);
    const std::string shortHost = std::string(host).substr(0, std::string(host).find('.'));
    EXPECT_EQ(run.rfind(shortHost.substr(0, 24) + "-" + std::to_string(getpid()) + "-", 0), 0u)
        << run;
    EXPECT_EQ(run.size() - run.rfind('-') - 1, 16u) << run;
    test::TempDir dir;
    OutputFile a(dir / "a.mp4"), b(dir / "a.mp4");
    EXPECT_NE(a.temporaryPath(), b.temporaryPath());
    EXPECT_EQ(fs::path(a.temporaryPath()).filename().string().rfind(".orvel-" + run + "-", 0), 0u);
}

TEST(OutputFileTest, TheFoldersLockIsHeldWhileItHasTemporaryFiles) {
    test::TempDir dir;
    {
        OutputFile first(dir / "one.png");
        ASSERT_TRUE(first.Write("x", 1));
        ASSERT_TRUE(fs::exists(LockFile(dir.path())));
        EXPECT_FALSE(LockFreeForOthers(LockFile(dir.path())));
        {
            OutputFile second(dir / "two.png");
            ASSERT_TRUE(second.Write("y", 1));
        }  // dropped uncommitted: the first still holds the folder
        EXPECT_FALSE(LockFreeForOthers(LockFile(dir.path())));
        ASSERT_TRUE(first.Commit());
    }
    EXPECT_FALSE(fs::exists(LockFile(dir.path()))) << "gone with the last temporary file";
    EXPECT_EQ(test::ReadFile(dir / "one.png"), "x");
    EXPECT_FALSE(fs::exists(dir / "two.png"));
}

TEST(OutputFileTest, SideFilesAreVisibleOfTheirOutputAndGoOnlyWithAnUncommittedOne) {
    test::TempDir dir;
    const std::string kept = dir / "song.m3u8";
    std::vector<std::string> sides;
    {
        OutputFile done(kept), dropped(dir / "song.m3u8"), odd(dir / "50%d.m3u8");
        for (OutputFile* file : {&done, &dropped})
            for (int n : {0, 1}) {
                sides.push_back(Side(*file, n));
                std::ofstream(sides.back()) << "segment";
            }
        const std::string name = fs::path(sides[0]).filename().string();
        EXPECT_EQ(name.rfind("song-", 0), 0u) << name;
        EXPECT_TRUE(name.ends_with("-000.ts")) << name;
        EXPECT_NE(Side(done, 0), Side(dropped, 0)) << "two outputs of one name";
        EXPECT_EQ(fs::path(Side(odd, 7)).filename().string().rfind("50_d-", 0), 0u)
            << Side(odd, 7);
        ASSERT_TRUE(done.Write("#EXTM3U\n", 8));
        ASSERT_TRUE(done.Commit());
    }
    EXPECT_TRUE(fs::exists(sides[0]) && fs::exists(sides[1])) << "a finished playlist's";
    EXPECT_FALSE(fs::exists(sides[2]) || fs::exists(sides[3])) << "an unfinished playlist's";
}

TEST(OutputFileTest, RemovingTemporaryFilesNowTakesOnlyTheUncommittedOnes) {
    test::TempDir dir;
    fs::create_directories(dir.path() / "other");
    OutputFile open(dir / "open.mp4"), elsewhere(dir / "other/open.m3u8"), done(dir / "done.mp4");
    for (OutputFile* file : {&open, &elsewhere, &done}) ASSERT_TRUE(file->Write("x", 1));
    const std::string segment = Side(elsewhere, 0);
    std::ofstream(segment) << "segment";
    ASSERT_TRUE(done.Commit());
    // Not this process's: a name of the same form from another process, and a file of the user's.
    const std::string others = dir / ".orvel-node-1-00000000000000aa-0.partial",
                      mine = dir / "notes.txt";
    for (const std::string& name : {others, mine}) std::ofstream(name) << "kept";

    RemoveTemporaryFilesNow();
    EXPECT_FALSE(fs::exists(open.temporaryPath()));
    EXPECT_FALSE(fs::exists(elsewhere.temporaryPath()));
    EXPECT_FALSE(fs::exists(segment));
    EXPECT_FALSE(fs::exists(LockFile(dir.path())));
    EXPECT_FALSE(fs::exists(LockFile(dir.path() / "other")));
    EXPECT_TRUE(fs::exists(dir / "done.mp4"));
    EXPECT_TRUE(fs::exists(others));
    EXPECT_TRUE(fs::exists(mine));
}

}  // namespace
}  // namespace orvel
