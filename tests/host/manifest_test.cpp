// Manifests as a scheduler's tasks read them: the three forms with their quoting, the errors that
// fail a whole manifest (each naming the line), the entry an --index or a scheduler's variable
// names, the outputs named by the batch's rules, and a manifest written out read back alike.
#include "host/cli/manifest.h"

#include <gtest/gtest.h>

#include <map>

namespace orvel {
namespace {

using Options = std::vector<std::pair<std::string, std::string>>;

struct Expected {
    int line;
    std::string input, output;
    // Names carry no leading dashes and values are text, so a JSON 12.5 is "12.5" and true is
    // "true". The comparison is of vectors, so the order counts as well: that of the columns or of
    // the object's members.
    Options options;
};

// An ASSERT here returns from this helper alone, so the caller's loop still goes on to its next
// case; `label` tells which one failed.
void ExpectEntries(Result<Manifest> m, const std::vector<Expected>& want,
                   const std::string& label) {
    ASSERT_TRUE(m) << label << ": " << m.message();
    // Must come before the loop, which indexes both lists by the wanted size.
    ASSERT_EQ(m->entries.size(), want.size()) << label;
    for (size_t i = 0; i < want.size(); ++i) {
        const ManifestEntry& e = m->entries[i];
        EXPECT_EQ(e.line, want[i].line) << label << " entry " << i;
        EXPECT_EQ(e.input, want[i].input) << label << " entry " << i;
        EXPECT_EQ(e.output, want[i].output) << label << " entry " << i;
        EXPECT_EQ(e.options, want[i].options) << label << " entry " << i;
    }
}

// What the texts pin down: a plain line keeps its leading spaces but loses a carriage return, and
// the last one needs no newline. A byte order mark before a CSV header does not become part of the
// first column's name. An empty cell or a JSON null gives no option at all, not an empty one.
TEST(ManifestTest, EachFormReadsItsQuotingAndLeavesOutWhatIsNotAnEntry) {
    struct Case {
        const char* label;
        ManifestForm form;
        std::string text;
        std::vector<Expected> entries;
    } cases[] = {
        {"text",
         ManifestForm::Text,
         "a.flac\n# a comment\n\n  spaced name.mp3\r\nlast.ogg",
         {{1, "a.flac", "", {}}, {4, "  spaced name.mp3", "", {}}, {5, "last.ogg", "", {}}}},
        {"csv",
         ManifestForm::Csv,
         "\xEF\xBB\xBFinput,output,--title,size\r\n"
         "a.flac,out/a.mp4,\"Dawn, and \"\"after\"\"\",640x360\r\n"
         "\r\n"
         "\"two\nlines.wav\",,,\n"
         "c.ogg,,-5 at the start,\n",
         {{2, "a.flac", "out/a.mp4", {{"title", "Dawn, and \"after\""}, {"size", "640x360"}}},
          {4, "two\nlines.wav", "", {}},
          {6, "c.ogg", "", {{"title", "-5 at the start"}}}}},
        {"json lines",
         ManifestForm::JsonLines,
         "{\"input\": \"a.flac\", \"at\": 12.5, \"transparent\": true, \"title\": null}\n"
         "   \n"
         "{\"output\": \"x/b.png\", \"input\": \"b\\nc.wav\", \"--zoom\": 3}\n",
         {{1, "a.flac", "", {{"at", "12.5"}, {"transparent", "true"}}},
          {3, "b\nc.wav", "x/b.png", {{"zoom", "3"}}}}},
    };
    for (const Case& c : cases)
        ExpectEntries(ParseManifest(c.text, c.form, "m"), c.entries, c.label);
}

TEST(ManifestTest, AMalformedManifestFailsWholeNamingTheLine) {
    struct Case {
        ManifestForm form;
        std::string text;
        // The whole message, compared for equality; its leading "m" is the name handed to
        // ParseManifest below.
        const char* message;
    } cases[] = {
        {ManifestForm::Csv, "input,title\na.flac,\"open\nb.flac,x\n",
         "m line 2: a quoted field is never closed"},
        {ManifestForm::Csv, "input,title\na.flac,x,y\n", "m line 2: 3 fields for 2 columns"},
        {ManifestForm::Csv, "file,title\na.flac,x\n",
         "m line 1: no 'input' column; the header row names the columns, as input,output,title"},
        {ManifestForm::Csv, "input,title,--title\n", "m line 1: the column '--title' twice"},
        {ManifestForm::Csv, "input,title\na.flac,x\"y\n",
         "m line 2: a quote inside a field that does not start with one"},
        {ManifestForm::Csv, "input,jobs\na.flac,4\n",
         "m line 2: --jobs is the run's: renders at a time"},
        {ManifestForm::Csv, "input,title\n,x\n", "m line 2: no input"},
        {ManifestForm::JsonLines, "{\"input\": \"a\"}\n{\"input\": \"b\"\n", "m line 2: not JSON"},
        {ManifestForm::JsonLines, "[\"a.flac\"]\n",
         "m line 1: not a JSON object; give one object a line, as {\"input\": \"a.flac\", "
         "\"title\": \"A\"}"},
        {ManifestForm::JsonLines, "{\"input\": \"a\", \"size\": [640, 360]}\n",
         "m line 1: 'size': give a string, a number or true/false"},
        {ManifestForm::JsonLines, "{\"input\": \"a\", \"threads\": 2}\n",
         "m line 1: --threads is the run's: the threads come from the task's allocation"},
        {ManifestForm::Csv, "input,module\na.flac,/tmp/evil.so\n",
         "m line 2: --module is the run's: a module is code, chosen on the command line only"},
        {ManifestForm::JsonLines, "{\"input\": \"a\", \"size=1 --module\": \"x\"}\n",
         "m line 1: 'size=1 --module' is not an option's name"},
        {ManifestForm::JsonLines, "{\"input\": \"-\"}\n",
         "m line 1: input '-': standard input cannot be a manifest's track"},
        {ManifestForm::Text, "# nothing but a comment\n\n", "m: no entries in it"},
    };
    for (const Case& c : cases) {
        Result<Manifest> m = ParseManifest(c.text, c.form, "m");
        // A text that parses after all ends the test here, as there is no error message to
        // compare.
        ASSERT_FALSE(m) << c.text;
        EXPECT_EQ(m.message(), c.message) << c.text;
    }
}

// A number given outright wins over the environment, and under `auto` SLURM_ARRAY_TASK_ID wins
// over JOB_COMPLETION_INDEX when both are set.
TEST(ManifestTest, TheIndexComesFromTheCommandLineOrTheSchedulersVariable) {
    struct Case {
        const char* text;
        std::map<std::string, std::string> env;
        // Signed, unlike the size_t that ManifestIndex gives, so that -1 can mark a failing case.
        long long index;  // < 0: fails with `message`
        const char* message;
    } cases[] = {
        {"0", {}, 0, ""},
        {"4", {{"SLURM_ARRAY_TASK_ID", "1"}}, 4, ""},
        {"auto", {{"SLURM_ARRAY_TASK_ID", "3"}, {"JOB_COMPLETION_INDEX", "1"}}, 3, ""},
        {"auto", {{"JOB_COMPLETION_INDEX", "2"}}, 2, ""},
        {"auto", {{"AWS_BATCH_JOB_ARRAY_INDEX", "1"}}, 1, ""},
        {"auto",
         {},
         -1,
         "--index auto: no array index in the environment (SLURM_ARRAY_TASK_ID, "
         "JOB_COMPLETION_INDEX or AWS_BATCH_JOB_ARRAY_INDEX); give the entry's number"},
        {"5", {}, -1, "--index 5: the manifest has 5 entries (0 to 4)"},
        {"auto",
         {{"JOB_COMPLETION_INDEX", "7"}},
         -1,
         "--index auto: JOB_COMPLETION_INDEX 7: the manifest has 5 entries (0 to 4)"},
        {"-1", {}, -1, "--index '-1': give the entry's number, from 0, or auto"},
        {"1e1", {}, -1, "--index '1e1': give the entry's number, from 0, or auto"},
        {"", {}, -1, "--index '': give the entry's number, from 0, or auto"},
    };
    for (const Case& c : cases) {
        // Stands in for the process's environment, so the result does not change when the tests
        // themselves run inside an array job. The pointers it returns are into the case's own map,
        // which outlives the call; an unset name gives null, as the C function does.
        auto getenv = [&](const char* name) -> const char* {
            const auto it = c.env.find(name);
            return it == c.env.end() ? nullptr : it->second.c_str();
        };
        // With 5 entries the last index is 4, which makes 5 the first one refused.
        Result<size_t> index = ManifestIndex(c.text, 5, getenv);
        if (c.index >= 0) {
            ASSERT_TRUE(index) << c.text << ": " << index.message();
            // The cast cannot wrap, as this branch has only indexes from 0 up.
            EXPECT_EQ(*index, static_cast<size_t>(c.index)) << c.text;
        } else {
            ASSERT_FALSE(index) << c.text;
            EXPECT_EQ(index.message(), c.message);
        }
    }
}

// The array range list --entries takes and --dry-run prints: each entry once, in order.
TEST(ManifestTest, AnEntryListIsReadAndWrittenAsSchedulersWriteArrays) {
    struct Case {
        const char* text;
        const char* list;  // as EntryList writes it back; null: fails with `message`
        const char* message;
    } cases[] = {
        {"0-4,7,9", "0-4,7,9", ""},
        {"9,7,0-4,3", "0-4,7,9", ""},
        {"5", "5", ""},
        {"5-6,8-9", "5-6,8-9", ""},
        {"", "0-9", ""},
        {"4-2", nullptr, "--entries '4-2': 4-2 runs backwards"},
        {"0-10", nullptr, "--entries '0-10': 10 is past the manifest's 10 entries"},
        {"1,,2", nullptr, "--entries '1,,2': give entries and ranges of them from 0, as 0-4,7,9"},
        {"0-4%2", nullptr, "--entries '0-4%2': give entries and ranges of them from 0, as 0-4,7,9"},
        {"-3", nullptr, "--entries '-3': give entries and ranges of them from 0, as 0-4,7,9"},
    };
    for (const Case& c : cases) {
        // Against 10 entries, so 9 is the last number allowed. "9,7,0-4,3" comes back as
        // "0-4,7,9": sorted, with the second 3 dropped, and 7 and 9 left apart because 8 is
        // missing between them.
        Result<std::vector<size_t>> listed = ParseEntryList(c.text, 10);
        if (c.list) {
            ASSERT_TRUE(listed) << c.text << ": " << listed.message();
            EXPECT_EQ(EntryList(*listed), c.list) << c.text;
        } else {
            ASSERT_FALSE(listed) << c.text;
            EXPECT_EQ(listed.message(), c.message);
        }
    }
    EXPECT_EQ(EntryList({}), "");
    auto none = [](const char*) -> const char* { return nullptr; };
    // With a list, the index is a position in it, from 0: "2,5-6" stands for 2, 5, 6, so index 1
    // is entry 5 of the manifest.
    EXPECT_EQ(*ManifestIndex("1", 10, none, "2,5-6"), 5u);
}

// a.mp3 and a.flac would both become out/a.mp4, so both keep their extension in the name, while
// b.wav, which clashes with nothing, becomes out/b.mp4. An output the manifest gives itself stays
// as written, even outside the folder passed in.
TEST(ManifestTest, OutputsAreNamedByTheBatchsRulesAndNeverShared) {
    Result<Manifest> m =
        ParseManifest("input,output\nmusic/a.mp3,\nother/a.flac,\nb.wav,\nc.wav,keep/c.webm\n",
                      ManifestForm::Csv, "m.csv");
    ASSERT_TRUE(m) << m.message();
    // Fills in the empty outputs in place, which is why the names are then read from `m` itself.
    ASSERT_TRUE(NameManifestOutputs(*m, "out/", "mp4"));
    std::vector<std::string> outputs;
    for (const ManifestEntry& e : m->entries) outputs.push_back(e.output);
    EXPECT_EQ(outputs, (std::vector<std::string>{"out/a.mp3.mp4", "out/a.flac.mp4", "out/b.mp4",
                                                 "keep/c.webm"}));

    // Paths are compared by the file they lead to, not by spelling: x/a.mp4 and x/./a.mp4 clash,
    // and the message quotes the later one.
    struct Case {
        std::string text, format;
        const char* message;
    } cases[] = {
        {"input,output\na.wav,x/a.mp4\nb.wav,x/./a.mp4\n", "mp4",
         "m.csv: lines 2 and 3 both write x/./a.mp4"},
        {"input,output\na.wav,rtmp://live.example.com/app/key\n", "mp4",
         "m.csv line 2: output rtmp://live.example.com/app/key: a manifest's outputs are files, "
         "not live streams"},
        {"input,output\na.wav,-\n", "mp4",
         "m.csv line 2: output '-': a manifest's outputs are files"},
        {"input\na.wav\n", "txt",
         "--format 'txt': give the extension of one output file, as mp4, webm or png"},
    };
    for (const Case& c : cases) {
        Result<Manifest> bad = ParseManifest(c.text, ManifestForm::Csv, "m.csv");
        // If the parse itself fails, its error is carried on and shows up as a wrong message
        // below, instead of an empty result being dereferenced.
        Status s = bad ? NameManifestOutputs(*bad, "out/", c.format) : bad.error();
        ASSERT_FALSE(s) << c.text;
        EXPECT_EQ(s.message(), c.message);
    }
}

// The entries hold what quoting has to survive: commas, quotes, a newline inside a name and UTF-8
// bytes. Their options differ too, and since a CSV has one header for all rows, a cell left empty
// must read back as no option.
TEST(ManifestTest, AManifestWrittenOutReadsBackAlike) {
    std::vector<ManifestEntry> entries(3);
    // The line is 0 as these entries come from no file; reading back sets real ones, so lines are
    // not compared.
    entries[0] = {0, "music/plain.flac", "out/plain.mp4", {}};
    entries[1] = {0, "music/a, \"b\"\nc.wav", "out/a, \"b\"\nc.mp4", {{"title", "T, \"x\""}}};
    entries[2] = {0, "music/\xC3\xA9t\xC3\xA9.ogg", "out/\xC3\xA9t\xC3\xA9.mp4", {{"at", "1:00"}}};
    // Plain text is left out: its lines hold an input alone, with no place for an output or
    // options, and a newline in a name would split it in two.
    for (ManifestForm form : {ManifestForm::Csv, ManifestForm::JsonLines}) {
        Result<Manifest> back = ParseManifest(WriteManifest(entries, form), form, "m");
        ASSERT_TRUE(back) << back.message();
        ASSERT_EQ(back->entries.size(), entries.size());
        for (size_t i = 0; i < entries.size(); ++i) {
            EXPECT_EQ(back->entries[i].input, entries[i].input);
            EXPECT_EQ(back->entries[i].output, entries[i].output);
            EXPECT_EQ(back->entries[i].options, entries[i].options);
        }
    }
}

TEST(ManifestTest, TheFormFollowsTheExtension) {
    // The extension's case does not matter.
    EXPECT_EQ(ManifestFormOf("tracks.CSV"), ManifestForm::Csv);
    EXPECT_EQ(ManifestFormOf("a/tracks.jsonl"), ManifestForm::JsonLines);
    EXPECT_EQ(ManifestFormOf("tracks.ndjson"), ManifestForm::JsonLines);
    EXPECT_EQ(ManifestFormOf("tracks.json"), ManifestForm::JsonLines);
    EXPECT_EQ(ManifestFormOf("tracks.txt"), ManifestForm::Text);
    // The dot belongs to the folder, so the file has no extension and is read as plain text.
    EXPECT_EQ(ManifestFormOf("v1.5/tracks"), ManifestForm::Text);
}

}  // namespace
}  // namespace orvel
