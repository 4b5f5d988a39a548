// `orvel render --manifest` as a scheduler's tasks and a batch run it: the entry the array index
// names, rendered with its own options through the command line's checks; a finished output
// skipped; one JSON record per task, the same from a task and from a batch; and a manifest of a
// folder that names the outputs as the batch does.
#include <gtest/gtest.h>

#include <filesystem>
#include <nlohmann/json.hpp>

#include "tests/host/host_support.h"

namespace orvel {
namespace {

namespace fs = std::filesystem;
using json = nlohmann::json;
using test::RunResult;
using test::Tree;

const std::string kOrvel = ORVEL_PROGRAM;
const std::string kModule = ORVEL_BUILT_MODULE;

std::vector<json> Records(const std::string& lines) {
    std::vector<json> records;
    std::istringstream in(lines);
    for (std::string line; std::getline(in, line);) {
        json record = json::parse(line, nullptr, false);
        EXPECT_TRUE(record.is_object()) << "not a record: " << line;
        if (record.is_object()) records.push_back(std::move(record));
    }
    return records;
}

class ManifestCliTest : public ::testing::Test {
  protected:
    test::TempDir dir;
    void Tone(const std::string& name, double seconds = 0.5) {
        fs::create_directories(fs::path(dir / name).parent_path());
        ASSERT_TRUE(test::MakeAudio(dir / name, "sine=f=330:d=" + std::to_string(seconds)));
    }
    void Write(const std::string& name, const std::string& text) {
        std::ofstream(dir / name, std::ios::binary) << text;
    }
    RunResult Orvel(std::vector<std::string> args, const std::vector<std::string>& env = {}) {
        args.insert(args.begin(), kOrvel);
        args.insert(args.end(), {"--module", kModule});
        return test::Run(args, env, dir.path().string());
    }
    std::string VideoSize(const std::string& name) {
        return test::Run({"ffprobe", "-v", "error", "-select_streams", "v", "-show_entries",
                          "stream=width,height", "-of", "csv=p=0", dir / name})
            .out;
    }
};

TEST_F(ManifestCliTest, TheArrayIndexPicksTheEntryAndAFinishedOutputIsSkipped) {
    Tone("a.wav");
    Tone("b c.wav");
    Write("m.csv",
          "input,output,size,fps\n"
          "a.wav,,,\n"
          "b c.wav,out/done/b.mp4,320x180,30\n");
    for (const char* variable : {"JOB_COMPLETION_INDEX", "SLURM_ARRAY_TASK_ID"}) {
        fs::remove_all(dir / "out");
        const RunResult r = Orvel({"render", "--manifest", "m.csv", "--index", "auto", "--report",
                                   "json", "-o", "out/", "--size", "160x90"},
                                  {std::string(variable) + "=1"});
        ASSERT_EQ(r.exitCode, 0) << variable << ": " << r.err;
        EXPECT_EQ(VideoSize("out/done/b.mp4"), "320,180\n") << "the entry's own size wins";
        EXPECT_FALSE(fs::exists(dir / "out/a.mp4")) << "entry 0 is another task's";
        const std::vector<json> records = Records(r.out);
        ASSERT_EQ(records.size(), 1u) << r.out;
        const json& rec = records[0];
        EXPECT_EQ(rec["index"], 1);
        EXPECT_EQ(rec["input"], "b c.wav");
        EXPECT_EQ(rec["output"], "out/done/b.mp4");
        EXPECT_EQ(rec["status"], "done");
        EXPECT_EQ(rec["exit"], 0);
        EXPECT_EQ(rec["frames"], 15) << "0.5 s at the entry's 30 fps";
        EXPECT_DOUBLE_EQ(rec["seconds"].get<double>(), 0.5);
        EXPECT_TRUE(rec["warnings"].empty());
    }
    // A restart: the output is there, so nothing is rendered and the task is done.
    const auto written = fs::last_write_time(dir / "out/done/b.mp4");
    const RunResult again =
        Orvel({"render", "--manifest", "m.csv", "--index", "1", "--report", "json", "-o", "out/"});
    EXPECT_EQ(again.exitCode, 0) << again.err;
    EXPECT_EQ(fs::last_write_time(dir / "out/done/b.mp4"), written);
    ASSERT_EQ(Records(again.out).size(), 1u);
    EXPECT_EQ(Records(again.out)[0]["status"], "skipped");
    // Entry 0 has no output of its own: -o names its folder and the batch its name.
    const RunResult first =
        Orvel({"render", "--manifest", "m.csv", "--index", "0", "-o", "out/", "--size", "160x90"});
    EXPECT_EQ(first.exitCode, 0) << first.err;
    EXPECT_EQ(VideoSize("out/a.mp4"), "160,90\n");
}

// A track's options are values of the command line's own options, checked as the command line
// checks them: a value starting with '-' stays a value, and a bad one is refused with the
// option (and the line, where the command line's parser finds it).
TEST_F(ManifestCliTest, PerTrackOptionsGoThroughTheCommandLinesChecks) {
    Tone("a.wav");
    Write("m.jsonl",
          "{\"input\": \"a.wav\", \"output\": \"a.png\", \"title\": \"--module=/nowhere.so\", "
          "\"size\": \"160x90\"}\n"
          "{\"input\": \"a.wav\", \"output\": \"b.mp4\", \"start\": \"-1\"}\n"
          "{\"input\": \"a.wav\", \"output\": \"c.mp4\", \"size\": \"160x90 --crf=0\"}\n"
          "{\"input\": \"a.wav\", \"output\": \"d.png\", \"crf\": 20}\n"
          "{\"input\": \"a.wav\", \"output\": \"e.mp4\", \"output-url-file\": \"a.wav\"}\n");
    const RunResult title = Orvel({"render", "--manifest", "m.jsonl", "--index", "0"});
    EXPECT_EQ(title.exitCode, 0) << title.err;
    EXPECT_TRUE(fs::exists(dir / "a.png"));
    struct Case {
        const char* index;
        const char* says;
    } cases[] = {
        {"1", "orvel: m.jsonl line 2: --start '-1': must not be negative\n"},
        {"2", "orvel: --size '160x90 --crf=0': give width x height"},
        {"3", "orvel: --crf: for video"},
        {"4",
         "orvel: m.jsonl line 5: --output-url-file: not for a manifest's entry, which names "
         "its input and output itself\n"},
    };
    for (const Case& c : cases) {
        const RunResult r = Orvel({"render", "--manifest", "m.jsonl", "--index", c.index});
        EXPECT_EQ(r.exitCode, 2) << "a usage error, as on the command line: " << c.index;
        EXPECT_EQ(r.err.rfind(c.says, 0), 0u) << c.index << ": " << r.err;
        EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
    }
    EXPECT_EQ(Tree(dir.path()), (std::vector<std::string>{"a.png", "a.wav", "m.jsonl"}));
}

TEST_F(ManifestCliTest, ABatchOverAManifestReportsEveryEntryAsItsTasksWould) {
    Tone("a.wav");
    Tone("b.wav");
    Write("m.txt", "a.wav\nmissing.wav\nb.wav\n");
    fs::create_directories(dir / "out");
    Write("out/b.mp4", "finished earlier");
    const RunResult r = Orvel({"render", "--manifest", "m.txt", "-o", "out/", "--size", "160x90",
                               "--report", "json", "-j", "2"});
    EXPECT_EQ(r.exitCode, 1) << r.err;
    std::vector<json> records = Records(r.out);
    ASSERT_EQ(records.size(), 3u) << r.out;
    std::sort(records.begin(), records.end(),
              [](const json& x, const json& y) { return x["index"] < y["index"]; });
    EXPECT_EQ(records[0]["status"], "done");
    EXPECT_EQ(records[0]["frames"], 30);
    EXPECT_EQ(records[1]["status"], "failed");
    EXPECT_EQ(records[1]["exit"], 1);
    EXPECT_EQ(records[1]["error"], "missing.wav: no such file");
    EXPECT_EQ(records[2]["status"], "skipped");
    EXPECT_EQ(test::ReadFile(dir / "out/b.mp4"), "finished earlier");
    // The task's own record is the batch's, key for key; --report-file appends it to the file.
    fs::remove(dir / "out/a.mp4");
    Write("records.jsonl", "{\"earlier\": true}\n");
    const RunResult task = Orvel({"render", "--manifest", "m.txt", "-o", "out/", "--size", "160x90",
                                  "--index", "0", "--report-file", "records.jsonl"});
    EXPECT_EQ(task.out, "");
    const std::vector<json> appended = Records(test::ReadFile(dir / "records.jsonl"));
    ASSERT_EQ(appended.size(), 2u) << task.err;
    EXPECT_EQ(appended[0], json::parse("{\"earlier\": true}"));
    json alone = appended[1];
    // A batch's task runs on its share of the threads, one alone on all of them.
    for (const char* varies : {"elapsed", "host", "threads", "time"}) {
        alone.erase(varies);
        records[0].erase(varies);
    }
    EXPECT_EQ(alone, records[0]);
}

// --progress json for a log collector: a task's records are its render's, a batch's (of files or
// of a manifest) count all its files and come from the batch alone, its children's kept out of
// its messages; each ends with progress "end" and every frame drawn.
TEST_F(ManifestCliTest, ProgressRecordsFromATaskAndFromABatch) {
    Tone("a.wav", 0.5);
    Tone("b.wav", 1);
    Write("m.txt", "a.wav\nb.wav\n");
    struct Case {
        const char* name;
        std::vector<std::string> args;
        int frames;
        bool batch;
    } cases[] = {
        {"task", {"--manifest", "m.txt", "--index", "1", "-o", "task/"}, 30, false},
        {"manifest", {"--manifest", "m.txt", "-o", "all/"}, 45, true},
        {"files", {"a.wav", "b.wav", "-o", "files/"}, 45, true},
    };
    for (const Case& c : cases) {
        std::vector<std::string> args = {"render", "--size",     "64x40", "--fps",
                                         "30",     "--progress", "json"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        const RunResult r = Orvel(args);
        ASSERT_EQ(r.exitCode, 0) << c.name << ": " << r.err;
        std::string others;
        std::vector<json> records;
        std::istringstream lines(r.err);
        for (std::string line; std::getline(lines, line);)
            if (line.starts_with("{"))
                records.push_back(json::parse(line));
            else
                others += line + "\n";
        ASSERT_FALSE(records.empty()) << c.name << ": " << r.err;
        for (const json& rec : records)
            EXPECT_EQ(rec.contains("files"), c.batch) << c.name << ": " << rec;
        const json& end = records.back();
        EXPECT_EQ(end["progress"], "end") << c.name;
        EXPECT_EQ(end["frame"], c.frames) << c.name;
        EXPECT_EQ(end["frames"], c.frames) << c.name;
        EXPECT_DOUBLE_EQ(end["time"].get<double>(), c.frames / 30.0) << c.name;
        EXPECT_EQ(end["eta"], 0) << c.name;
        if (c.batch) {
            EXPECT_EQ(end["files"], 2) << c.name;
            EXPECT_EQ(end["finished"], 2) << c.name;
        }
        EXPECT_EQ(others.find("failed"), std::string::npos) << c.name << ": " << others;
        EXPECT_EQ(others.find('{'), std::string::npos) << c.name << ": " << others;
    }
}

TEST_F(ManifestCliTest, AManifestOfAFolderNamesTheOutputsAsTheBatchDoes) {
    Tone("music/a.mp3");
    Tone("music/a.flac");
    Tone("music/Live/01 \"x\".wav");
    Write("music/cover.jpg", "not music");
    for (const char* form : {"jsonl", "csv"}) {
        const std::string name = std::string("m.") + form;
        std::vector<std::string> args = {"manifest", "music", "-o", "tasks/", "--format", "png"};
        if (std::string(form) == "csv") args.push_back("--csv");
        args.insert(args.begin(), kOrvel);
        const RunResult listed = test::Run(args, {}, dir.path().string());
        ASSERT_EQ(listed.exitCode, 0) << listed.err;
        Write(name, listed.out);
        fs::remove_all(dir / "tasks");
        for (const char* index : {"0", "1", "2"})
            EXPECT_EQ(
                Orvel({"render", "--manifest", name, "--index", index, "--size", "160x90", "-q"})
                    .exitCode,
                0)
                << form << " " << index;
        EXPECT_EQ(Orvel({"render", "--manifest", name, "--index", "3"}).exitCode, 2);
        const RunResult batch =
            Orvel({"render", "music", "-o", "batch/", "--format", "png", "--size", "160x90", "-q"});
        ASSERT_EQ(batch.exitCode, 0) << batch.err;
        EXPECT_EQ(Tree(dir / "tasks"), Tree(dir / "batch")) << form;
        EXPECT_EQ(Tree(dir / "tasks").size(), 3u);
        fs::remove_all(dir / "batch");
    }
}

// --dry-run reads every entry as its task would and renders nothing: one line an entry, a
// summary, and last what is left as the array range list sbatch --array takes; the exit is a
// batch's (1 when any entry would fail), or with --index the entry's own, as its task's would be.
TEST_F(ManifestCliTest, ADryRunSaysWhatEachTaskWouldDoAndWhatIsLeft) {
    Tone("music/a.wav");
    Tone("music/b.wav");
    Write("music/not-audio.ogg", "<html>404</html>\n");
    fs::create_directories(dir / "out");
    Write("out/b.mp4", "finished earlier");
    Write("m.csv",
          "input,output,at,size\n"
          "music/a.wav,,,\n"                        // 0 to do
          "music/b.wav,,,\n"                        // 1 done
          "music/gone.wav,,,\n"                     // 2 missing
          "music/not-audio.ogg,,,\n"                // 3 unreadable
          "music/a.wav,out/at.mp4,0:01,\n"          // 4 bad: --at for a video
          "music/a.wav,out/b.mp4/a.mp4,,\n"         // 5 cannot write: b.mp4 is a file
          "http://127.0.0.1:9/x.wav,out/x.mp4,,\n"  // 6 a URL: not fetched
          "music/a.wav,out/new/deep/a.mp4,,\n"      // 7 to do: its folder is made
          "music/a.wav,out/odd.mp4,,161x90\n");     // 8 bad size
    const std::vector<std::string> before = Tree(dir.path());
    const RunResult r = Orvel({"render", "--manifest", "m.csv", "-o", "out/", "--dry-run"});
    EXPECT_EQ(r.exitCode, 1) << r.err;
    EXPECT_EQ(r.out,
              "0 to do: music/a.wav -> out/a.mp4\n"
              "1 done: out/b.mp4 is there\n"
              "2 missing input: music/gone.wav: no such file\n"
              "3 unreadable: music/not-audio.ogg: not an audio or video file FFmpeg can read "
              "(or its header is damaged)\n"
              "4 bad entry: m.csv line 6: --at: for a single .png picture only, not for "
              "out/at.mp4\n"
              "5 cannot write: out/b.mp4/a.mp4: cannot write there: out/b.mp4 is a file\n"
              "6 to do: http://127.0.0.1:9/x.wav -> out/x.mp4 (a URL: not opened)\n"
              "7 to do: music/a.wav -> out/new/deep/a.mp4\n"
              "8 bad entry: m.csv line 10: --size '161x90': video needs even width and height\n"
              "m.csv, 9 entries: 3 to do, 1 done, 1 missing input, 1 unreadable, 2 bad entries, 1 "
              "cannot write\n"
              "0,6-7\n");
    EXPECT_EQ(r.err, "orvel: 5 of the 9 entries checked would fail (listed above)\n");
    EXPECT_EQ(Tree(dir.path()), before) << "nothing made, nothing written";

    // One entry: the exit its task would have.
    for (const auto& [index, exit] : std::vector<std::pair<std::string, int>>{
             {"0", 0}, {"1", 0}, {"2", 1}, {"3", 1}, {"4", 2}, {"5", 1}, {"9", 2}}) {
        const RunResult one =
            Orvel({"render", "--manifest", "m.csv", "-o", "out/", "--dry-run", "--index", index});
        EXPECT_EQ(one.exitCode, exit) << index << ": " << one.out << one.err;
    }
    // The count a CSV's header row is no part of, and the entries' numbers among --entries'.
    EXPECT_EQ(Orvel({"render", "--manifest", "m.csv", "--count"}).out, "9\n");
    EXPECT_EQ(Orvel({"render", "--manifest", "m.csv", "--count", "--entries", "0,6-7"}).out, "3\n");
    const RunResult left = Orvel({"render", "--manifest", "m.csv", "-o", "out/", "--dry-run",
                                  "--entries", "0,6-7", "--index", "auto"},
                                 {"JOB_COMPLETION_INDEX=2"});
    EXPECT_EQ(left.exitCode, 0) << left.err;
    EXPECT_EQ(left.out.substr(0, left.out.find('\n')), "7 to do: music/a.wav -> out/new/deep/a.mp4");
    EXPECT_EQ(Tree(dir.path()), before);
}

// --entries: an array of their count renders just those, task N the Nth of them (a Job's
// completions for what is left, an array past Slurm's MaxArraySize), its record naming the entry.
TEST_F(ManifestCliTest, AnArrayOverTheEntriesLeftRendersEachOfThem) {
    Tone("a.wav");
    Tone("b.wav");
    Tone("c.wav");
    Write("m.txt", "a.wav\nb.wav\nc.wav\n");
    const RunResult r = Orvel({"render", "--manifest", "m.txt", "-o", "out/", "--size", "160x90",
                               "--entries", "0,2", "--index", "auto", "--report", "json"},
                              {"SLURM_ARRAY_TASK_ID=1"});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    ASSERT_EQ(Records(r.out).size(), 1u) << r.out;
    EXPECT_EQ(Records(r.out)[0]["index"], 2);
    EXPECT_EQ(Tree(dir / "out"), (std::vector<std::string>{"c.mp4"}));
    const RunResult past =
        Orvel({"render", "--manifest", "m.txt", "--entries", "0,2", "--index", "2"});
    EXPECT_EQ(past.exitCode, 2);
    EXPECT_EQ(past.err, "orvel: --index 2: --entries 0,2 names 2 entries (0 to 1)\n");
    // A batch of them: only those.
    const RunResult batch = Orvel({"render", "--manifest", "m.txt", "-o", "out/", "--size",
                                   "160x90", "--entries", "0-1", "-q"});
    EXPECT_EQ(batch.exitCode, 0) << batch.err;
    EXPECT_EQ(Tree(dir / "out"), (std::vector<std::string>{"a.mp4", "b.mp4", "c.mp4"}));
}

TEST_F(ManifestCliTest, WrongUseIsOneLineBeforeAnythingIsRead) {
    Tone("a.wav");
    Write("m.txt", "a.wav\n");
    Write("bad.csv", "input,titel\na.wav,x\n");
    struct Case {
        std::vector<std::string> args;
        const char* says;
        int exit = 2;
    } cases[] = {
        {{"a.wav", "--index", "0"}, "--index: with --manifest only"},
        {{"a.wav", "--manifest", "m.txt"}, "AUDIO a.wav: not with --manifest"},
        {{"--manifest", "m.txt", "--index", "0", "--jobs", "2"}, "--jobs: not with --index"},
        {{"--manifest", "missing.txt", "--index", "0"}, "missing.txt: cannot read", 1},
        {{"--manifest", "bad.csv", "--index", "0"}, "bad.csv line 2: no option --titel"},
        {{"--manifest", "m.txt", "--index", "auto"}, "--index auto: no array index"},
        {{"a.wav", "-o", "-", "--report", "json"}, "standard output carries the frames"},
        {{"--manifest", "m.txt", "--index", "0", "--report", "xml"}, "--report"},
        {{"--manifest", "m.txt", "--progress", "kv:"}, "--progress 'kv:': give FILE or -"},
        {{"a.wav", "--dry-run"}, "--dry-run: with --manifest only"},
        {{"--count"}, "--count: with --manifest only"},
        {{"--manifest", "m.txt", "--count", "--entries", "0-3"},
         "--entries '0-3': 3 is past the manifest's 1 entry"},
    };
    // A task that fails before it knows its entry still leaves its record for the log collector.
    const RunResult unread =
        Orvel({"render", "--manifest", "missing.txt", "--index", "auto", "--report", "json"},
              {"SLURM_ARRAY_TASK_ID=3"});
    ASSERT_EQ(Records(unread.out).size(), 1u) << unread.err;
    EXPECT_EQ(Records(unread.out)[0]["status"], "failed");
    EXPECT_EQ(Records(unread.out)[0]["exit"], 1);
    for (const Case& c : cases) {
        std::vector<std::string> args = {"render"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        const RunResult r = Orvel(args);
        EXPECT_EQ(r.exitCode, c.exit) << c.says;
        EXPECT_NE(r.err.find(c.says), std::string::npos) << r.err;
        EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
    }
    EXPECT_EQ(Tree(dir.path()), (std::vector<std::string>{"a.wav", "bad.csv", "m.txt"}));
}

// What an entry may reach: its output inside the output folder, its title file beside the
// manifest or below, its background a local file unless the run allows URLs, and a title no
// longer than a title may be. Each refusal is a usage error naming the entry's line, before
// anything is read or written; a dry run lists it as a bad entry.
TEST_F(ManifestCliTest, AnEntryReachesOnlyWhatTheRunAllows) {
    Tone("a.wav");
    Write("secret.txt", "not a title");
    fs::create_directories(dir / "list/titles");
    Write("list/titles/t.txt", "Dawn");
    fs::create_symlink("../../secret.txt", dir / "list/titles/link.txt");
    fs::create_directories(dir / "out");
    fs::create_directories(dir / "elsewhere");
    fs::create_symlink("../elsewhere", dir / "out/link");
    const std::string longTitle(64 * 1024 + 1, 'x');
    Write("list/far.look", "background http://127.0.0.1:9/b.png\n");
    Write("list/near.look", "background navy\n");
    struct Case {
        std::string entry;  // the JSON object's members after the input's
        const char* says;   // empty: accepted
    } cases[] = {
        {R"("output": "out/ok.png", "title-file": "list/titles/t.txt")", ""},
        {R"("output": "out/sub/../ok2.png")", ""},
        {R"("output": ")" + (dir / "out/abs.png") + "\"", ""},
        {R"("output": "out/../x.png")", "output out/../x.png: outside the -o folder out/"},
        {R"("output": "../x.png")", "output ../x.png: outside the -o folder out/"},
        {R"("output": "/tmp/x.png")", "output /tmp/x.png: outside the -o folder out/"},
        {R"("output": "out/link/x.png")", "output out/link/x.png: outside the -o folder out/"},
        {R"("output": "out/t1.png", "title-file": "secret.txt")",
         "--title-file secret.txt: outside the manifest's folder"},
        {R"("output": "out/t2.png", "title-file": "list/titles/link.txt")",
         "--title-file list/titles/link.txt: outside the manifest's folder"},
        {R"("output": "out/t3.png", "title-file": "/etc/passwd")",
         "--title-file /etc/passwd: outside the manifest's folder"},
        {R"("output": "out/b4.png", "background": "http://127.0.0.1:9/b.png")",
         "--background http://127.0.0.1:9/b.png: a URL; a manifest's backgrounds are local files"},
        {R"("output": "out/b5.png", "background": "concat:a.png|b.png")",
         "--background concat:a.png|b.png: a URL"},
        {R"("output": "out/b6.png", "background": "navy")", ""},
        {R"("output": "out/t7.png", "title": ")" + longTitle + "\"",
         "--title: too long for a title (over 64 KiB)"},
        {R"("output": "out/l8.png", "look": "list/far.look")",
         "--look: its background http://127.0.0.1:9/b.png is a URL"},
        {R"("output": "out/l9.png", "look": "list/near.look")", ""},
    };
    std::string manifest;
    for (const Case& c : cases) manifest += "{\"input\": \"a.wav\", " + c.entry + "}\n";
    Write("list/m.jsonl", manifest);
    const std::vector<std::string> before = Tree(dir.path());
    for (size_t i = 0; i < std::size(cases); ++i) {
        const Case& c = cases[i];
        const std::string line = "list/m.jsonl line " + std::to_string(i + 1) + ": ";
        for (const char* mode : {"--dry-run", "--report-progress"}) {
            if (*c.says == 0 && std::string(mode) != "--dry-run") continue;  // accepted: not run
            const RunResult r = Orvel({"render", "--manifest", "list/m.jsonl", "-o", "out/",
                                       "--index", std::to_string(i), mode});
            if (*c.says == 0) {
                EXPECT_EQ(r.exitCode, 0) << i << ": " << r.out << r.err;
                EXPECT_EQ(r.out.rfind(std::to_string(i) + " to do: ", 0), 0u) << r.out;
                continue;
            }
            EXPECT_EQ(r.exitCode, 2) << i << " " << mode << ": " << r.out << r.err;
            const std::string said = r.out + r.err;
            EXPECT_NE(said.find(line + c.says), std::string::npos) << i << " " << mode << ": " << said;
            EXPECT_EQ(said.find(line + line), std::string::npos) << "the line said once: " << said;
        }
    }
    EXPECT_EQ(Tree(dir.path()), before) << "nothing made, nothing written";
    // The run may allow URLs: the background is then the render's to open (this one answers no).
    const RunResult allowed = Orvel({"render", "--manifest", "list/m.jsonl", "-o", "out/",
                                     "--index", "10", "--allow-urls", "--dry-run"});
    EXPECT_EQ(allowed.out.find("a URL; a manifest's"), std::string::npos) << allowed.out;
    EXPECT_EQ(allowed.err.find("a URL; a manifest's"), std::string::npos) << allowed.err;
    const RunResult alone = Orvel({"render", "a.wav", "--allow-urls"});
    EXPECT_EQ(alone.exitCode, 2);
    EXPECT_NE(alone.err.find("--allow-urls: with --manifest only"), std::string::npos) << alone.err;
}

}  // namespace
}  // namespace orvel
