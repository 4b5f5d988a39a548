// The command line's values: times, sizes, output kinds and picture-sequence names.
#include "host/cli/options.h"

#include <gtest/gtest.h>

#include "host/output/sink.h"

namespace orvel {
namespace {

// Clock fields add up as hours, minutes and seconds: 1:02:03.5 is 3600 + 120 + 3.5 = 3723.5. A
// field after a colon stays below 60, only the last may have a fraction, and there are at most
// three, while plain seconds such as 90 have no such bound. The C library's number parser would
// accept inf, nan, hex, exponents and a leading space, so these are refused here explicitly.
TEST(OptionsTest, TimesInSecondsAndClockForm) {
    struct Case {
        const char* text;
        double seconds;  // < 0: must fail
    } cases[] = {{"0", 0},        {"90", 90},  {"12.5", 12.5}, {"1:30", 90}, {"1:02:03.5", 3723.5},
                 {"", -1},        {"-1", -1},  {"abc", -1},    {"1:60", -1}, {"1.5:10", -1},
                 {"1:2:3:4", -1}, {"10s", -1}, {"inf", -1},    {"nan", -1},  {" 5", -1},
                 {"0x10", -1},    {"1e1", -1}, {"1:0x1", -1},  {".5", 0.5},  {"5.", 5}};
    for (const Case& c : cases) {
        Result<double> t = ParseTime("--start", c.text);
        if (c.seconds < 0) {
            ASSERT_FALSE(t) << c.text;
            // Only the option's name is required in the message; the rest of its wording is free
            // to change.
            EXPECT_NE(t.message().find("--start"), std::string::npos) << t.message();
        } else {
            ASSERT_TRUE(t) << c.text << ": " << t.message();
            EXPECT_DOUBLE_EQ(*t, c.seconds) << c.text;
        }
    }
}

// --start with --duration or --to: at most one of the two, and the end after the start.
TEST(OptionsTest, TheSpanFromStartDurationOrTo) {
    // An empty string stands for an option that was not given. The result holds a length and not
    // an end, so 1:00 to 1:30 gives start 60 and length 30, and an end equal to the start is
    // refused because nothing would be left.
    struct Case {
        const char *start, *duration, *to;
        // Failure needs a mark other than -1, because -1 is the length ParseSpan returns when
        // neither a duration nor an end was given.
        double from, length;  // length -2: must fail, saying `says`
        const char* says;
    } cases[] = {
        {"", "", "", 0, -1, ""},
        {"10", "", "", 10, -1, ""},
        {"10", "5", "", 10, 5, ""},
        {"1:00", "", "1:30", 60, 30, ""},
        {"", "", "0:45", 0, 45, ""},
        {"", "5", "10", 0, -2, "--to 10: not with --duration 5; give the end or the length"},
        {"20", "", "10", 0, -2, "--to 10: must be after --start 20"},
        {"", "", "0", 0, -2, "--to 0: must be after --start (0)"},
        {"5", "", "5", 0, -2, "--to 5: must be after --start 5"},
        {"", "0", "", 0, -2, "--duration '0': must be more than zero"},
        {"", "", "soon", 0, -2, "--to 'soon': not a time"},
    };
    for (const Case& c : cases) {
        Result<TimeSpan> span = ParseSpan(c.start, c.duration, c.to);
        const std::string shown = std::string(c.start) + " / " + c.duration + " / " + c.to;
        if (c.length == -2) {
            ASSERT_FALSE(span) << shown;
            // Searching backwards from position 0 can match only at the very start, so this is a
            // prefix test, and the message may go on after the expected words.
            EXPECT_EQ(span.message().rfind(c.says, 0), 0u) << span.message();
            EXPECT_EQ(span.error().kind, Failure::Usage);
        } else {
            ASSERT_TRUE(span) << shown << ": " << span.message();
            EXPECT_DOUBLE_EQ(span->start, c.from) << shown;
            EXPECT_DOUBLE_EQ(span->duration, c.length) << shown;
        }
    }
}

// Both bounds are included, so 64 passes and 64.5 does not. A leading zero does not mean octal:
// 020 is 20. The messages tell two failures apart: text that is no number appears in quotes, while
// a number that is out of range or not whole appears bare.
TEST(OptionsTest, NumbersAreDecimalsInRangeAndQuotedAsTyped) {
    struct Case {
        const char* text;
        bool whole;
        double value;      // when it parses
        // Left empty when the text should parse, which is how the loop tells the two kinds of case
        // apart.
        const char* says;  // else the whole message
    } cases[] = {
        {"2", false, 2, ""},
        {"+2.5", false, 2.5, ""},
        {"64", false, 64, ""},
        {"1.000", false, 1, ""},
        {"020", true, 20, ""},
        {"nan", false, 0, "--n 'nan': not a number; give 1 to 64"},
        {"inf", false, 0, "--n 'inf': not a number; give 1 to 64"},
        {"0x10", false, 0, "--n '0x10': not a number; give 1 to 64"},
        {"1e1", false, 0, "--n '1e1': not a number; give 1 to 64"},
        {"", false, 0, "--n '': not a number; give 1 to 64"},
        {" 2", false, 0, "--n ' 2': not a number; give 1 to 64"},
        {"-", false, 0, "--n '-': not a number; give 1 to 64"},
        {"0", false, 0, "--n 0: must be 1 to 64"},
        {"-1", false, 0, "--n -1: must be 1 to 64"},
        {"64.5", false, 0, "--n 64.5: must be 1 to 64"},
        {"2.5", true, 0, "--n 2.5: must be a whole number from 1 to 64"},
    };
    for (const Case& c : cases) {
        Result<double> n = ParseNumber("--n", c.text, 1, 64, c.whole);
        if (*c.says) {
            ASSERT_FALSE(n) << c.text;
            EXPECT_EQ(n.message(), c.says);
        } else {
            ASSERT_TRUE(n) << c.text << ": " << n.message();
            // Exact equality is sound here because each expected value, 2.5 included, has an exact
            // binary form.
            EXPECT_EQ(*n, c.value) << c.text;
        }
    }
    // The text is the short decimal form: no trailing point or zeros on a whole number, and 0.1
    // without the digits of its binary error.
    EXPECT_EQ(NumberText(-60), "-60");
    EXPECT_EQ(NumberText(0.1), "0.1");
}

// 321x200 passes or fails by the even flag alone. 8194x8 is even and positive, so its refusal
// comes from the upper limit on a side. A name must be complete: 1080p is known, 1080 is not.
TEST(OptionsTest, SizesWithinLimitsAndEvenForVideo) {
    struct Case {
        const char* text;
        bool even;
        int width;  // 0: must fail
        // Left at 0 the height is not compared, so the cases written as width x height check only
        // their width.
        int height = 0;
    } cases[] = {{"1280x720", true, 1280},
                 {"321x200", false, 321},
                 {"321x200", true, 0},
                 {"0x0", false, 0},
                 {"-2x10", false, 0},
                 {"99999x10", false, 0},
                 {"8194x8", false, 0},
                 {"1280", false, 0},
                 {"x720", false, 0},
                 {"12x12x12", false, 0},
                 {"2x2", true, 2},
                 // By name, case aside.
                 {"1080p", true, 1920, 1080},
                 {"720p", true, 1280, 720},
                 {"4k", true, 3840, 2160},
                 {"4K", true, 3840, 2160},
                 {"2160p", true, 3840, 2160},
                 {"vertical", true, 1080, 1920},
                 {"square", true, 1080, 1080},
                 {"1080", true, 0},
                 {"8k", true, 0}};
    for (const Case& c : cases) {
        Result<Size> s = ParseSize(c.text, c.even);
        if (c.width == 0) {
            EXPECT_FALSE(s) << c.text;
            // The check above does not stop the test, so this guard keeps a size that wrongly
            // parsed from being asked for an error message.
            if (!s) EXPECT_NE(s.message().find(c.text), std::string::npos) << s.message();
        } else {
            ASSERT_TRUE(s) << c.text << ": " << s.message();
            EXPECT_EQ(s->width, c.width);
            if (c.height) EXPECT_EQ(s->height, c.height) << c.text;
        }
    }
    // Every name is an even size within the limits, and the message of a bad size lists them.
    for (const SizeName& n : SizeNames()) {
        // Asks for even sides, so a name added to the table with an odd side fails here.
        Result<Size> s = ParseSize(n.name, true);
        ASSERT_TRUE(s) << n.name;
        EXPECT_EQ(s->width, n.size.width);
    }
    EXPECT_NE(ParseSize("huge", true).message().find("vertical (1080x1920)"), std::string::npos);
}

// The extension decides first, with case aside, and a frame number in the name matters only for
// pictures: f%d.png is a sequence but f%d.mp4 is one video. Two numbers in one picture name are
// refused, and a percent sign that starts no number is plain text, so 100%.png is a single
// picture. A dot in a folder's name gives no extension.
TEST(OptionsTest, OutputKindFollowsTheName) {
    struct Case {
        const char* name;
        // Held as an int so that -1 can mean failure without being one of the enum's values.
        int kind;  // -1: must fail
    } cases[] = {{"a.mp4", static_cast<int>(OutputKind::Video)},
                 {"A.MKV", static_cast<int>(OutputKind::Video)},
                 {"b.mov", static_cast<int>(OutputKind::Video)},
                 {"c.webm", static_cast<int>(OutputKind::Video)},
                 {"d.png", static_cast<int>(OutputKind::Picture)},
                 {"frames/f%05d.png", static_cast<int>(OutputKind::PictureSequence)},
                 {"100%%-%d.png", static_cast<int>(OutputKind::PictureSequence)},
                 {"-", static_cast<int>(OutputKind::RawStdout)},
                 {"e.xyz", -1},
                 // A container FFmpeg knows that takes H.264 and AAC is a video.
                 {"e.avi", static_cast<int>(OutputKind::Video)},
                 {"noext", -1},
                 {"dir.v2/noext", -1},
                 {"f%d%d.png", -1},
                 {"100%.png", static_cast<int>(OutputKind::Picture)},
                 {"50% off %d.png", static_cast<int>(OutputKind::PictureSequence)},
                 {"100% loud.mp4", static_cast<int>(OutputKind::Video)},
                 {"f%d.mp4", static_cast<int>(OutputKind::Video)}};
    for (const Case& c : cases) {
        Result<OutputKind> k = KindOfOutput(c.name);
        if (c.kind < 0) {
            EXPECT_FALSE(k) << c.name;
        } else {
            ASSERT_TRUE(k) << c.name << ": " << k.message();
            EXPECT_EQ(static_cast<int>(*k), c.kind) << c.name;
        }
    }
}

// A width pads with spaces, or with zeros when it starts with one: 42 under %05d is 00042 and 7
// under %3d has two spaces before it. A number wider than its field is not covered here.
TEST(OptionsTest, PatternsNumberFramesSafely) {
    EXPECT_EQ(ExpandPattern("f%05d.png", 42), "f00042.png");
    EXPECT_EQ(ExpandPattern("f%d.png", 7), "f7.png");
    EXPECT_EQ(ExpandPattern("f%3d.png", 7), "f  7.png");
    EXPECT_EQ(ExpandPattern("100%% %d.png", 3), "100% 3.png");
    // The first percent sign stands for itself. Given to printf as a format, "% %" would be read
    // as one conversion and the frame number would be lost.
    EXPECT_EQ(ExpandPattern("50% %d.png", 3), "50% 3.png");
}

}  // namespace
}  // namespace orvel
