// Saved looks, the engine's service: a look file's lines split into options (comments, both
// spellings, quotes, a picture kept beside the look), refused naming the file and the line; NAME
// found in the user's folder before the built-in ones; a picture beside the looks not listed; and
// `orvel render --look` drawing what the same options typed draw, with what is typed winning, for
// a single render and a manifest's entry.
#include "engine/saved_looks.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <map>

#include "tests/host/host_support.h"

namespace orvel {
namespace {

namespace fs = std::filesystem;
using test::RunResult;

const std::string kOrvel = ORVEL_PROGRAM;
const std::string kModule = ORVEL_BUILT_MODULE;
// The prefix with which these in-process calls have option names spelled in messages, as in
// "--fade 7: must be 0 to 1", though the look file itself says "fade 7".
const OptionNames kDashes{"--"};

// GoogleTest builds a new fixture for each test, so files that one test writes under dir are not
// seen by another.
class SavedLooksTest : public ::testing::Test {
  protected:
    test::TempDir dir;
    // Changes this process's environment, so a setting on the host does not reach the calls made
    // here; runs of the program get their own value from Orvel.
    void SetUp() override { unsetenv("XDG_CONFIG_HOME"); }
    // The name may include folders, which are made first. Binary mode keeps "\r\n" and the picture
    // bytes as given, and the temporary stream closes at the end of its statement, so the file is
    // complete when its path is returned.
    std::string Write(const std::string& name, const std::string& text) {
        fs::create_directories(fs::path(dir / name).parent_path());
        std::ofstream(dir / name, std::ios::binary) << text;
        return dir / name;
    }
    // The arguments are taken by value because the program goes in front of them and the module
    // behind. With the configuration folder set to dir's config, a look written to
    // config/orvel/looks/small is found as "--look small", and relative names such as a.wav are
    // those in dir.
    RunResult Orvel(std::vector<std::string> args) {
        args.insert(args.begin(), kOrvel);
        args.insert(args.end(), {"--module", kModule});
        return test::Run(args, {"XDG_CONFIG_HOME=" + dir.path().string() + "/config"},
                         dir.path().string());
    }
};

TEST_F(SavedLooksTest, ALookFileIsOptionsAndValuesInEitherSpelling) {
    Write("looks/glow.png", "a picture");
    const std::string path = Write("looks/mine",
                                   "# Mine: for the channel\n"
                                   "\n"
                                   "zoom 3\n"
                                   "  --fade   0.8  \r\n"
                                   "scale=log\n"
                                   "position \"top-left\"\n"
                                   "background glow.png\n"
                                   "position 'bottom'\n"
                                   "# a comment between\n"
                                   "gain -6\n");
    // Read from the file just written, in which blank lines, indentation, a "\r" line ending, "="
    // and both kinds of quote must leave the names and values unchanged.
    Result<SavedLook> look = ReadLook(path, kDashes);
    ASSERT_TRUE(look) << look.message();
    // The description comes from the opening comment, without its "# "; the later "# a comment
    // between" does not replace it.
    EXPECT_EQ(look->about, "Mine: for the channel");
    EXPECT_EQ(look->look.zoom, 3);
    EXPECT_EQ(look->look.mapping.scale, Scale::Log);
    // Sets tells an option that the file names from one left at its default: gain is on the last
    // line, fall is nowhere.
    EXPECT_TRUE(look->Sets("gain"));
    EXPECT_FALSE(look->Sets("fall"));
    std::vector<std::tuple<int, std::string, std::string>> got;
    for (const LookSetting& s : look->settings) got.emplace_back(s.line, s.name, s.value);
    const std::vector<std::tuple<int, std::string, std::string>> want = {
        {3, "zoom", "3"},
        {4, "fade", "0.8"},
        {5, "scale", "log"},
        {6, "position", "top-left"},
        {7, "background", dir / "looks/glow.png"},
        {8, "position", "bottom"},
        {10, "gain", "-6"},
    };
    EXPECT_EQ(got, want);
}

TEST_F(SavedLooksTest, ABadLineIsRefusedWithTheFileAndTheLine) {
    const struct Case {
        const char* text;
        const char* says;
    } cases[] = {
        {"zoom 2\nsize 640x360\n", "line 2: --size is not for a look, which sets --zoom, --fade"},
        {"# only\nfade\n", "line 2: --fade: needs a value"},
        {"--\n", "line 1: '--': give an option and its value"},
        {"---zoom 2\n", "line 1: '---zoom 2': give an option and its value"},
        {"title Hello\n", "line 1: --title is not for a look"},
        {"title-time 0-5\n", "line 1: --title-time is not for a look"},
        {"# ok\nzoom 2\nfade 7\n", "line 3: --fade 7: must be 0 to 1"},
        {"palette #12345\n", "line 1: --palette '#12345': '#12345' is not a colour"},
        {"low 900\nhigh 800\n", "line 2: --low 900: must be under --high (800)"},
    };
    for (const Case& c : cases) {
        const std::string path = Write("bad", c.text);
        Result<SavedLook> look = ReadLook(path, kDashes);
        ASSERT_FALSE(look) << c.text;
        EXPECT_EQ(look.error().kind, Failure::Usage);
        // rfind with position 0 matches at the start alone, so this is a "starts with" test, and
        // the long list of options after "--zoom, --fade" need not be repeated here.
        EXPECT_EQ(look.message().rfind(path + " " + c.says, 0), 0u) << look.message();
    }
    // The length is passed because the bytes contain NULs, at the first of which a plain C string
    // would end.
    const std::string picture = Write("picture", std::string("\x89PNG\r\n\x1a\n\0\0\0\rIHDR", 16));
    // A folder, a device that never reaches end of file, and binary data. Reading /dev/zero to its
    // end would not return, so the refusal has to come from a bounded read.
    for (const std::string& notALook : {dir.path().string(), std::string("/dev/zero"), picture}) {
        Result<SavedLook> look = ReadLook(notALook, kDashes);
        ASSERT_FALSE(look);
        EXPECT_EQ(look.message(), "--look " + notALook +
                                      ": not a look (a small text file of "
                                      "options)");
    }
}

TEST_F(SavedLooksTest, ANameIsLookedForInTheUsersFolderFirst) {
    // The lookup is passed in as a function, so the environment can be faked. A relative
    // XDG_CONFIG_HOME is passed over, and the folder falls back to .config under HOME.
    const std::map<std::string, std::string> env = {{"HOME", dir / "home"},
                                                    {"XDG_CONFIG_HOME", "relative/ignored"}};
    EXPECT_EQ(UserLookFolder([&](const char* name) -> const char* {
                  const auto it = env.find(name);
                  return it == env.end() ? nullptr : it->second.c_str();
              }),
              dir / "home/.config/orvel/looks");
    EXPECT_EQ(UserLookFolder([&](const char* name) -> const char* {
                  return std::string(name) == "XDG_CONFIG_HOME" ? "/cfg" : nullptr;
              }),
              "/cfg/orvel/looks");
    // With neither variable set there is no user folder, which is given as an empty string.
    EXPECT_EQ(UserLookFolder([](const char*) -> const char* { return nullptr; }), "");

    const std::string user = dir / "user";
    Write("user/soft", "# my soft\nfade 0.95\n");
    Write("user/mine", "fade 0.3\npalette fire\n");
    Write("user/.hidden", "fade 0\n");
    Write("user/glow.png", std::string("\x89PNG\r\n\x1a\n\0\0\0\rIHDR", 16));
    Write("user/README", "Looks for the stream.\n");
    Result<SavedLook> soft = LoadLook("soft", user, kDashes);
    ASSERT_TRUE(soft) << soft.message();
    EXPECT_EQ(soft->path, dir / "user/soft") << "the user's look takes the built-in one's place";
    EXPECT_EQ(soft->look.fade, 0.95);
    Result<SavedLook> punchy = LoadLook("punchy", user, kDashes);
    ASSERT_TRUE(punchy) << punchy.message();
    // An empty path marks a built-in look, there being no file to name; Where() then describes it
    // in words.
    EXPECT_EQ(punchy->path, "");
    EXPECT_EQ(punchy->Where(), "punchy (built in)");
    ASSERT_TRUE(LoadLook(dir / "user/soft", "", kDashes)) << "a path is read as it is";
    // The file .hidden exists in the folder but is refused as a name. The names offered are
    // sorted, with soft given once although it is both the user's and built in.
    EXPECT_EQ(LoadLook(".hidden", user, kDashes).message(),
              "--look .hidden: no such look in " + user +
                  " or built in (mine, night, punchy, soft; ./.hidden for a file here)");

    const LookListing listed = ListLooks(user);
    std::vector<std::pair<std::string, std::string>> got;
    for (const LookEntry& e : listed.looks) got.emplace_back(e.name, e.path);
    // The user's and built-in looks share one list sorted by name, and the user's soft replaces
    // the built-in entry instead of standing beside it.
    const std::vector<std::pair<std::string, std::string>> want = {
        {"mine", dir / "user/mine"}, {"night", ""}, {"punchy", ""}, {"soft", dir / "user/soft"}};
    EXPECT_EQ(got, want) << "no picture, no README, no hidden file";
    // README fails as a look and is reported, while the picture and the hidden file are passed
    // over silently, hence one refusal and not three.
    ASSERT_EQ(listed.refused.size(), 1u);
    EXPECT_EQ(listed.refused[0].rfind(dir / "user/README" + std::string(" line 1: "), 0), 0u)
        << listed.refused[0];
    EXPECT_EQ(listed.looks[3].about, "my soft");
    EXPECT_EQ(ListLooks(dir / "nowhere").looks.size(), 3u) << "the built-in looks alone";
}

// The same picture as the options typed, what is typed winning over the look; and a manifest's
// entry with a look of its own drawn with it, not with the run's.
TEST_F(SavedLooksTest, RenderWithALookDrawsWhatItsOptionsTypedDraw) {
    ASSERT_TRUE(test::MakeAudio(dir / "a.wav", "sine=f=220:d=1"));
    Write("config/orvel/looks/small", "# small\nzoom 2\nfade 0.9\nposition top-left\n");
    Write("config/orvel/looks/wide", "zoom 4\nfall 60\n");
    Write("config/orvel/looks/titled", "zoom 2\ntitle-color gold\ntitle-position top\n");
    const std::vector<std::string> common = {"render", "a.wav", "--size", "160x90",
                                             "--at",   "0.5",   "-q"};
    // Returns the bytes of the picture written, so the comparisons below are exact. It uses EXPECT
    // because ASSERT cannot be used in a function that returns a value.
    auto render = [&](const std::string& out, std::vector<std::string> extra) {
        std::vector<std::string> args = common;
        args.insert(args.end(), extra.begin(), extra.end());
        args.insert(args.end(), {"-o", out});
        const RunResult r = Orvel(args);
        EXPECT_EQ(r.exitCode, 0) << out << ": " << r.err;
        return test::ReadFile(dir / out);
    };
    const std::string typed =
        render("typed.png", {"--zoom", "2", "--fade", "0.9", "--position", "top-left"});
    const std::string looked = render("looked.png", {"--look", "small"});
    // Two empty results would compare equal, so the picture is first shown to have content.
    EXPECT_FALSE(looked.empty());
    EXPECT_EQ(looked, typed);
    EXPECT_NE(render("plain.png", {}), typed) << "the look changes the picture";
    // Zoom is 3 from the command line in place of the look's 2, while fade 0.9 and the position
    // still come from the look.
    EXPECT_EQ(render("over.png", {"--zoom", "3", "--look", "small"}),
              render("over-typed.png", {"--zoom", "3", "--fade", "0.9", "--position", "top-left"}))
        << "typed before or after --look, a typed option wins";

    // A title's style waits for a title: without one the rest of the look still applies.
    EXPECT_EQ(render("titled.png", {"--look", "titled", "--title", "Rain"}),
              render("titled-typed.png", {"--zoom", "2", "--title", "Rain", "--title-color", "gold",
                                          "--title-position", "top"}));
    EXPECT_EQ(render("untitled.png", {"--look", "titled"}), render("zoom2.png", {"--zoom", "2"}));

    // A task of the entry, and the batch's child that renders it.
    Write("m.csv", "input,output,look,size,at\na.wav,entry.png,wide,160x90,0.5\n");
    // Just the settings of wide: if the run's small were mixed in, its fade 0.9 and top-left
    // position would change the picture.
    const std::string wide = render("wide-typed.png", {"--zoom", "4", "--fall", "60"});
    for (const bool task : {true, false}) {
        // Without this the second pass could succeed on the picture left by the first.
        fs::remove(dir / "entry.png");
        std::vector<std::string> args = {"render", "--manifest", "m.csv", "--look", "small", "-q"};
        if (task) args.insert(args.end(), {"--index", "0"});
        const RunResult entry = Orvel(args);
        ASSERT_EQ(entry.exitCode, 0) << entry.err;
        EXPECT_EQ(test::ReadFile(dir / "entry.png"), wide) << (task ? "task" : "batch");
    }
}

TEST_F(SavedLooksTest, ABadLookStopsTheCommandWithOneLine) {
    ASSERT_TRUE(test::MakeAudio(dir / "a.wav", "sine=f=220:d=0.5"));
    const std::string bad = Write("config/orvel/looks/bad", "# bad\nzoom 2\nfade 7\n");
    // A bad look found by name, the same look under another command, an unknown name, and a path,
    // which is reported as a missing file and not as an unknown name.
    const struct Case {
        std::vector<std::string> args;
        std::string says;
    } cases[] = {
        {{"render", "a.wav", "--look", "bad", "-o", "x.png"},
         bad + " line 3: --fade 7: must be 0 to 1"},
        {{"analyse", "a.wav", "--look", "bad"}, bad + " line 3: --fade 7: must be 0 to 1"},
        {{"render", "a.wav", "--look", "none", "-o", "x.png"}, "--look none: no such look in "},
        {{"play", "a.wav", "--look", "./missing"}, "--look ./missing: No such file or directory"},
    };
    for (const Case& c : cases) {
        const RunResult r = Orvel(c.args);
        EXPECT_EQ(r.exitCode, 2) << c.says;
        EXPECT_EQ(r.err.rfind("orvel: " + c.says, 0), 0u) << r.err;
        // One newline in the error output means one line, with no usage text or second message
        // after it.
        EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
    }
    EXPECT_FALSE(fs::exists(dir / "x.png"));
}

// The built-in looks are listed with the user's, a picture kept beside them is not, and each
// draws.
TEST_F(SavedLooksTest, TheShippedLooksAreListedAndDraw) {
    ASSERT_TRUE(test::MakeAudio(dir / "a.wav", "sine=f=220:d=0.5"));
    Write("config/orvel/looks/mine", "# my own\nfade 0.2\npalette #9146ff\n");
    Write("config/orvel/looks/glow.png", std::string("\x89PNG\r\n\x1a\n\0\0\0\rIHDR", 16));
    Write("config/orvel/looks/notes", "Looks I like\n");
    // Run directly and not through Orvel, which would add --module to the arguments.
    const RunResult listed = test::Run(
        {kOrvel, "looks"}, {"XDG_CONFIG_HOME=" + dir.path().string() + "/config"}, dir.path().string());
    ASSERT_EQ(listed.exitCode, 0) << listed.err;
    EXPECT_EQ(listed.out.find("glow.png"), std::string::npos) << listed.out;
    EXPECT_EQ(listed.out.find("notes"), std::string::npos) << listed.out;
    // A file that is not a look is named on the error output while the command still exits with 0,
    // so one stray file does not spoil the listing.
    EXPECT_NE(listed.err.find("orvel: not a look: " + (dir / "config/orvel/looks/notes") +
                              " line 1: "),
              std::string::npos)
        << listed.err;
    // Names are padded to a column: "mine" and four spaces take the same 8 characters as "punchy"
    // and two.
    EXPECT_NE(listed.out.find("mine    my own  (" + (dir / "config/orvel/looks/mine") + ")"),
              std::string::npos)
        << listed.out;
    for (const char* name : {"mine", "night", "punchy", "soft"}) {
        EXPECT_NE(listed.out.find(std::string(name) + " "), std::string::npos) << listed.out;
        const RunResult r = Orvel({"render", "a.wav", "--look", name, "--size", "160x90", "-o",
                                   std::string(name) + ".png"});
        EXPECT_EQ(r.exitCode, 0) << name << ": " << r.err;
    }
    EXPECT_NE(listed.out.find("punchy  Drums"), std::string::npos) << listed.out;
    EXPECT_NE(listed.out.find("(built in)"), std::string::npos) << listed.out;
}

}  // namespace
}  // namespace orvel
