// `orvel render` with many inputs, run as users run it: every good file rendered with the options
// given, a bad one reported without stopping the others, folders walked, clashing names kept
// apart, existing outputs skipped, one line redrawn on a terminal, Ctrl-C leaving nothing, and
// each error one line.
#include <gtest/gtest.h>
#include <pty.h>
#include <signal.h>
#include <sys/stat.h>

#include <filesystem>

#include "tests/host/host_support.h"

namespace orvel {
namespace {

namespace fs = std::filesystem;
using test::Run;
using test::RunResult;
using test::Tree;

// This file defines neither macro, so the build has to supply both as strings: the program under
// test, and the module that the fixture's Orvel() passes to each run.
const std::string kOrvel = ORVEL_PROGRAM;
const std::string kModule = ORVEL_BUILT_MODULE;

// Returns ffprobe's csv text with its line end, such as "160,90\n", which is why the expected
// values carry a newline. The exit code is dropped, so a missing or unreadable video shows up as
// text that does not match.
std::string VideoSize(const std::string& path) {
    return Run({"ffprobe", "-v", "error", "-select_streams", "v", "-show_entries",
                "stream=width,height", "-of", "csv=p=0", path})
        .out;
}

class BatchTest : public ::testing::Test {
  protected:
    test::TempDir dir;
    // The name may hold folders, which are made first. FFmpeg picks the container from the
    // extension, so a name without one needs `format`: "music/untitled" is written with -f wav.
    // EXPECT_TRUE is used because GoogleTest's ASSERT macros do not compile in a function that
    // returns a value.
    std::string Tone(const std::string& name, double seconds, const std::string& format = "") {
        const std::string path = dir / name;
        fs::create_directories(fs::path(path).parent_path());
        std::vector<std::string> extra;
        if (!format.empty()) extra = {"-f", format};
        EXPECT_TRUE(test::MakeAudio(
            path, "sine=f=330:d=" + std::to_string(seconds) + ":sample_rate=44100", extra));
        return path;
    }
    void Text(const std::string& name, const std::string& text) {
        fs::create_directories(fs::path(dir / name).parent_path());
        // The stream is a temporary, closed at the end of this statement, so the text is in the
        // file before the program is started on it.
        std::ofstream(dir / name) << text;
    }
    // The test's folder is the working directory, so the tests give relative names and the
    // messages repeat them as typed: "out/a.mp3.mp4" instead of a full path. The command becomes
    // the program, "render", the test's arguments and last --module.
    RunResult Orvel(std::vector<std::string> args) {
        args.insert(args.begin(), {kOrvel, "render"});
        args.insert(args.end(), {"--module", kModule});
        return test::Run(args, {}, dir.path().string());
    }
};

TEST_F(BatchTest, ABadFileAmongGoodOnesFailsAloneAndClashingNamesStayApart) {
    Tone("a.mp3", 1);
    Tone("a.flac", 1);
    Tone("sub/b c.wav", 1);
    Text("broken.mp3", "not sound at all");
    const RunResult r = Orvel({"a.mp3", "a.flac", "sub/b c.wav", "broken.mp3", "missing.ogg", "-o",
                               "out/", "--size", "160x90", "--duration", "0.5", "--jobs", "2"});
    // Two failures out of five make the whole run exit with 1, although three files were written.
    EXPECT_EQ(r.exitCode, 1) << r.err;
    // Each input once, the clashing a.* keeping their own extension; no temporary files.
    EXPECT_EQ(Tree(dir.path() / "out"),
              (std::vector<std::string>{"a.flac.mp4", "a.mp3.mp4", "b c.mp4"}))
        << r.err;
    EXPECT_EQ(VideoSize(dir / "out/b c.mp4"), "160,90\n") << "the options reach every file";
    EXPECT_NE(r.err.find("orvel: failed: broken.mp3: "), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("orvel: failed: missing.ogg: "), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("wrote out/a.mp3.mp4"), std::string::npos) << r.err;
    // The last "orvel: " in the text starts the closing summary. Comparing rfind(text, 0) with 0
    // is a prefix test, so the rest of that line stays unchecked.
    const std::string last = r.err.substr(r.err.rfind("orvel: "));
    EXPECT_EQ(last.rfind("orvel: 2 of 5 files failed; 3 written into out/", 0), 0) << last;
}

TEST_F(BatchTest, AFolderRendersItsMediaBelowAndSkipsTheRest) {
    Tone("music/Album/01 Intro.mp3", 1);
    Tone("music/02.ogg", 1);
    Tone("music/untitled", 1, "wav");  // no extension: FFmpeg opens it, so it is music
    Tone("music/100%d.wav", 1);        // one picture, not a sequence
    Tone("music/.hidden/secret.mp3", 1);
    Tone("music/.partial.mp3", 1);
    Text("music/cover.jpg", "not a picture either, but its name says what it is");
    Text("music/album.cue", "FILE \"02.ogg\" WAVE");
    Text("music/README", "no extension and not media");
    ASSERT_EQ(mkfifo((dir / "music/pipe").c_str(), 0600), 0);  // opened, it would wait for ever
    // Output inside the input folder: never taken as input, on this or a later run.
    fs::create_directories(dir / "music/videos");
    Text("music/videos/old.mp4", "an earlier output");
    const RunResult r =
        Orvel({"music", "-o", "music/videos", "--format", "png", "--size", "64x40"});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    // The folder below the input, Album, is kept below the output. The % of "100%d" becomes _ in
    // the output's name, so that name does not read as a sequence pattern.
    EXPECT_EQ(Tree(dir.path() / "music/videos"),
              (std::vector<std::string>{"02.png", "100_d.png", "Album/01 Intro.png", "old.mp4",
                                        "untitled.png"}));
    // The four are 01 Intro.mp3, 02.ogg, untitled and 100%d.wav; the three are cover.jpg,
    // album.cue and README. The hidden file, the hidden folder, the pipe and the earlier output
    // are in neither count.
    EXPECT_NE(r.err.find("orvel: 4 written into music/videos, 3 other files (not audio) left out"),
              std::string::npos)
        << r.err;

    // Again, quietly, the extension as a user may write it: the outputs are still not inputs,
    // and all of them are there already.
    const RunResult again = Orvel({"music/", "-o", "music/videos/", "--format", ".png", "--size",
                                   "64x40", "--skip-existing", "-q"});
    ASSERT_EQ(again.exitCode, 0) << again.err;
    EXPECT_EQ(again.err, "") << "--quiet says nothing when all is well";
}

TEST_F(BatchTest, SkipExistingLeavesFinishedOutputsAlone) {
    Tone("a.wav", 1);
    Tone("b.wav", 1);
    fs::create_directories(dir / "out");
    // Plain text in place of a video: had a.wav been rendered after all, this text would be gone.
    Text("out/a.mp4", "finished earlier");
    const RunResult r = Orvel({"a.wav", "b.wav", "-o", "out", "--skip-existing", "--size", "160x90",
                               "--duration", "0.3"});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(test::ReadFile(dir / "out/a.mp4"), "finished earlier");
    EXPECT_EQ(VideoSize(dir / "out/b.mp4"), "160,90\n");
    EXPECT_NE(r.err.find("1 output exists already; skipped (--skip-existing)"), std::string::npos)
        << r.err;
    EXPECT_NE(r.err.find("1 written into out, 1 skipped (the output exists)"), std::string::npos)
        << r.err;

    // Without it, the output is made again.
    const RunResult again = Orvel({"a.wav", "-o", "out/", "--size", "160x90", "--duration", "0.3"});
    ASSERT_EQ(again.exitCode, 0) << again.err;
    // ffprobe can give a size only if the text written above has been replaced by a real video.
    EXPECT_EQ(VideoSize(dir / "out/a.mp4"), "160,90\n");
}

TEST_F(BatchTest, ErrorsAreOneLineAndMakeNothing) {
    Tone("a.wav", 1);
    Tone("b.wav", 1);
    Text("notes/readme.txt", "words");
    Text("file", "a file, not a folder");
    // An empty folder is enough here, because the cases that name it are refused for where the
    // output goes and not for a lack of audio.
    fs::create_directories(dir / "music");
    struct Case {
        std::vector<std::string> args;
        std::string message;
    };
    // The messages are compared as beginnings. One that ends in ": " leaves the cause after it
    // unchecked, such as the system's wording for a folder that cannot be made.
    const std::vector<Case> cases = {
        {{"notes", "-o", "out/"}, "notes: no audio or video files in it (1 other file)"},
        {{"a.wav", "b.wav", "-o", "file/out/"}, "-o file/out/: cannot make the folder: "},
        {{"a.wav", "b.wav", "-o", "file"}, "-o file: not a folder; a batch writes into a folder"},
        {{"a.wav", "b.wav", "-o", "out/", "--format", "txt"}, "--format 'txt': "},
        {{"a.wav", "b.wav", "-o", "out/", "--format", "%d.png"}, "--format '%d.png': "},
        {{"a.wav", "b.wav", "-o", "out/", "--size", "161x90"}, "--size '161x90': "},
        {{"a.wav", "b.wav", "-o", "out/", "--format", "png", "--crf", "20"}, "--crf: "},
        {{"a.wav", "-", "-o", "out/"}, "AUDIO -: a batch renders files and folders"},
        {{"music", "a.wav"}, "AUDIO music: a folder renders into an output folder"},
        {{"music", "-o", "music/"}, "-o music/: is the input folder music"},
        {{"a.wav", "--skip-existing"}, "--skip-existing: for a batch only"},
        {{"a.wav", "-o", "a.mp4", "--format", "webm"}, "--format: for a batch only"},
    };
    // The cases share one folder, so an output folder left behind by one case would fail the later
    // ones too. PrintToString shows which arguments were running.
    for (const Case& c : cases) {
        const RunResult r = Orvel(c.args);
        const std::string shown = ::testing::PrintToString(c.args);
        EXPECT_NE(r.exitCode, 0) << shown;
        EXPECT_EQ(r.err.rfind("orvel: " + c.message, 0), 0) << shown << "\n" << r.err;
        EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << shown << "\n" << r.err;
        // This holds also where out/ is a usable name and another option is at fault, so the
        // options must be checked before the output folder is made.
        EXPECT_FALSE(fs::exists(dir / "out")) << shown;
        EXPECT_FALSE(fs::exists(dir / "a.mp4")) << shown;
    }
}

TEST_F(BatchTest, ATerminalGetsOneLineRedrawnAndALineForEachFile) {
    Tone("a.wav", 3);
    Tone("a name as long as the terminal is wide, or longer.wav", 3);
    // The name has 53 characters. With the 12 of "[0/2 files, " before it that makes 65, more than
    // the 60 columns given below, so the redrawn line has to shorten something.
    const std::string longName = "a name as long as the terminal is wide, or longer.wav";
    const RunResult r = test::RunOnTerminal(
        {kOrvel, "render", "a.wav", longName, "-o", "out/", "--jobs", "1", "--module", kModule},
        dir.path(), 60);
    const std::string& shown = r.err;
    EXPECT_EQ(r.exitCode, 0) << shown;
    EXPECT_NE(shown.find("\r\33[K[0/2 files, "), std::string::npos) << shown;
    EXPECT_NE(shown.find("a.wav "), std::string::npos) << "the running file and its percent";
    // Each redrawn line fits the terminal, so that it never wraps onto a second line.
    for (size_t at = 0; (at = shown.find("\33[K", at)) != std::string::npos; at += 3) {
        if (shown.compare(at + 3, 1, "[") != 0) continue;  // a line of its own, not redrawn
        const size_t end = shown.find_first_of("\r\n", at);
        EXPECT_LT((end == std::string::npos ? shown.size() : end) - at - 3, 60u) << shown;
    }
    EXPECT_NE(shown.find("\33[Korvel: [1/2] wrote out/a.mp4"), std::string::npos) << shown;
    EXPECT_NE(shown.find("orvel: 2 written into out/ in "), std::string::npos) << shown;
}

TEST_F(BatchTest, InterruptStopsEveryRenderAndLeavesNothing) {
    // Three inputs for two jobs, so at the interrupt two renders are running and one is still
    // waiting. The summary's "2 stopped" and "1 not started" come from this.
    const std::vector<std::string> inputs = {Tone("a.wav", 30), Tone("b.wav", 30),
                                             Tone("c.wav", 30)};
    const std::string out = dir / "out/";
    // Started with posix_spawn because the test needs the process id while the program runs.
    // mkstemp writes the final name into this array, so it must be writable.
    char errName[] = "/tmp/orvel-batch-int-XXXXXX";
    const int errFd = mkstemp(errName);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, errFd, 2);
    std::vector<std::string> args = {kOrvel,   "render", "-o",       out,
                                     "--jobs", "2",      "--module", kModule};
    args.insert(args.end(), inputs.begin(), inputs.end());
    // These pointers go into the strings of `args`, which must therefore stay unchanged until the
    // spawn. The array has to end with a null pointer.
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    pid_t pid = 0;
    ASSERT_EQ(posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ), 0);
    posix_spawn_file_actions_destroy(&actions);
    // Interrupt once both renders are writing, well before their 30 s are done.
    size_t partial = 0;
    // Looks up to 2000 times, 5 ms apart, so about 10 s at most. The count starts again at each
    // look, since it is the number of partial files there at that moment.
    for (int i = 0; i < 2000 && partial < 2; ++i) {
        partial = 0;
        for (const std::string& name : Tree(out))
            partial += name.find(".partial") != std::string::npos;
        if (partial < 2) usleep(5000);
    }
    // An EXPECT and not an ASSERT, so that the program is still interrupted and waited for when
    // the partial files did not appear.
    EXPECT_EQ(partial, 2u);
    kill(pid, SIGINT);  // as Ctrl-C: the children are in groups of their own, so only orvel
    int status = 0;
    waitpid(pid, &status, 0);
    close(errFd);
    const std::string err = test::ReadFile(errName);
    unlink(errName);
    // 130 is the shell convention of 128 plus the signal's number, 2 for SIGINT. WIFEXITED
    // requires that the program ended by itself after its clean-up, and was not killed by the
    // signal.
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 130) << err;
    EXPECT_NE(err.find("orvel: interrupted: 0 written into " + out), std::string::npos) << err;
    EXPECT_NE(err.find("2 stopped with nothing written, 1 not started"), std::string::npos) << err;
    EXPECT_EQ(Tree(out), std::vector<std::string>{}) << "neither outputs nor partial files";
}

}  // namespace
}  // namespace orvel
