// Titles: the words from tags and files, the layout on wide, tall and square pictures, the errors
// for a title that does not fit or a font that is not there, and drawtext drawing the text
// literally inside the boxes the layout gave.
#include <gtest/gtest.h>
#include <stb/stb_image_write.h>

extern "C" {
#include <libavfilter/buffersink.h>
#include <libavfilter/buffersrc.h>
}

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "host/compose/title.h"
#include "tests/host/host_support.h"

namespace orvel {
namespace {

void WriteFile(const std::string& path, const std::string& bytes) {
    std::ofstream(path, std::ios::binary) << bytes;
}

std::string Text(const Result<std::string>& r) {
    return r ? r.value() : "error: " + r.message();
}

TEST(TitleTextTest, ReadsTheTitleAndArtistTags) {
    test::TempDir dir;
    struct Case {
        const char* file;
        std::vector<std::string> tags;
        std::string expected;
    };
    const Case cases[] = {
        // MP3 keeps its tags in the container, Ogg in the audio stream.
        {"both.mp3",
         {"-metadata", "title=Night: 100%", "-metadata", "artist=Élan"},
         "Night: 100%\nÉlan"},
        {"both.ogg", {"-metadata", "title=Rain", "-metadata", "artist=Ünder"}, "Rain\nÜnder"},
        {"title-only.flac", {"-metadata", "title=  Alone  "}, "Alone"},
        {"album-artist.m4a", {"-metadata", "album_artist=The Band"}, "The Band"},
        // Two TITLE comments reach orvel as FFmpeg joins them, "First;Second": the first is
        // shown. A ';' that a person typed, a space after it, is kept.
        {"two-titles.ogg",
         {"-metadata", "title=First;Second", "-metadata", "artist=One;Two"},
         "First\nOne"},
        {"semicolon.flac", {"-metadata", "title=Act 1; Scene 2"}, "Act 1; Scene 2"},
        {"none.wav",
         {},
         "error: --title tags: " + (dir / "none.wav") + " has no title or artist tags"},
    };
    for (const Case& c : cases) {
        const std::string path = dir / c.file;
        std::vector<std::string> extra = c.tags;
        extra.insert(extra.begin(), {"-t", "0.2"});
        ASSERT_TRUE(test::MakeAudio(path, "sine=f=440:r=44100", extra)) << c.file;
        EXPECT_EQ(Text(TitleText("tags", "", path)), c.expected) << c.file;
    }
    EXPECT_EQ(
        Text(TitleText("tags", "", dir / "gone.mp3")),
        "error: --title tags: cannot read " + (dir / "gone.mp3") + ": No such file or directory");
    EXPECT_EQ(Text(TitleText("tags", "", "-")).rfind("error: --title tags: standard input", 0), 0u);
    EXPECT_EQ(Text(TitleText("tags", "", "")).rfind("error: --title tags: ", 0), 0u);
}

TEST(TitleTextTest, ReadsTitleFilesAndTypedTitles) {
    test::TempDir dir;
    struct Case {
        const char* name;
        std::string bytes;
        std::string expected;  // "error: " and the text after the option and file
    };
    const Case cases[] = {
        {"lines.txt", "Line one\nLine two\n\n", "Line one\nLine two"},
        {"windows.txt", "\xEF\xBB\xBF\tOne\r\n\r\nTwo  \r\n", "One\n\nTwo"},
        {"utf8.txt", "Café ☕ 東京\n", "Café ☕ 東京"},
        {"latin1.txt", "Caf\xE9\n", "error: not UTF-8 text (byte 4)"},
        {"overlong.txt", "a\xC0\xAF", "error: not UTF-8 text (byte 2)"},
        {"blank.txt", " \n\n", "error: has no text"},
        {"huge.txt", std::string(70000, 'a'), "error: too long for a title (over 64 KiB)"},
    };
    for (const Case& c : cases) {
        const std::string path = dir / c.name;
        WriteFile(path, c.bytes);
        std::string expected = c.expected;
        if (expected.rfind("error: ", 0) == 0) expected.insert(7, "--title-file " + path + ": ");
        EXPECT_EQ(Text(TitleText("", path, "")), expected) << c.name;
    }
    EXPECT_EQ(
        Text(TitleText("", dir / "gone.txt", "")),
        "error: --title-file " + (dir / "gone.txt") + ": cannot read: No such file or directory");
    EXPECT_EQ(Text(TitleText("", dir.path().string(), "")),
              "error: --title-file " + dir.path().string() + ": is a folder");

    EXPECT_EQ(Text(TitleText("Live at 100% : 'x' \\n", "", "")), "Live at 100% : 'x' \\n");
    // One limit, however the title comes: typed (or from a manifest) as from a file.
    const std::string most(kMostTitleBytes, 'a');
    EXPECT_EQ(Text(TitleText(most, "", "")), most);
    WriteFile(dir / "most.txt", most);
    EXPECT_EQ(Text(TitleText("", dir / "most.txt", "")), most);
    EXPECT_EQ(Text(TitleText(most + "a", "", "")),
              "error: --title: too long for a title (over 64 KiB)");
    EXPECT_EQ(Text(TitleText("bad \xFF", "", "")), "error: --title: not UTF-8 text (byte 5)");
    // UTF-8 at its edges: what is refused names the first byte of the sequence that is not UTF-8;
    // U+FFFF and the last code point are text like any other.
    const std::pair<std::string, std::string> edges[] = {
        {"a\xED\xA0\x80", "error: --title: not UTF-8 text (byte 2)"},          // a surrogate
        {"ab\xF4\x90\x80\x80", "error: --title: not UTF-8 text (byte 3)"},     // past U+10FFFF
        {"x \xE2\x98", "error: --title: not UTF-8 text (byte 3)"},               // cut short
        {"\xF8\x88\x80\x80\x80", "error: --title: not UTF-8 text (byte 1)"},  // five bytes
        {"a\x80", "error: --title: not UTF-8 text (byte 2)"},                    // a tail alone
        {"\xE0\x80\xAF", "error: --title: not UTF-8 text (byte 1)"},            // overlong
        {"\xEF\xBF\xBF", "\xEF\xBF\xBF"},                                     // U+FFFF
        {"\xF4\x8F\xBF\xBF!", "\xF4\x8F\xBF\xBF!"},                          // U+10FFFF
        {"\xF0\x9F\x8C\xB8 bloom", "\xF0\x9F\x8C\xB8 bloom"},                // four bytes
    };
    for (const auto& [bytes, expected] : edges) EXPECT_EQ(Text(TitleText(bytes, "", "")), expected);
    EXPECT_EQ(Text(TitleText("", "", "")), "error: --title, --title-file: give one of the two");
    EXPECT_EQ(Text(TitleText("a", dir / "lines.txt", "")),
              "error: --title, --title-file: give one of the two, not both");
}

// The layout's promises on one picture: every box inside it, centred, the lines in order at one
// pitch, and the whole block where the shape puts it.
void ExpectLaidOut(const TitleLayout& layout, int width, int height) {
    ASSERT_FALSE(layout.lines.empty());
    EXPECT_TRUE(std::filesystem::exists(layout.fontFile)) << layout.fontFile;
    const int margin = static_cast<int>(0.05 * std::min(width, height) + 0.5);
    for (const TitleLayout::Line& line : layout.lines) {
        EXPECT_GE(line.x, margin) << line.text;
        EXPECT_LE(line.x + line.width, width - margin) << line.text;
        EXPECT_LE(std::abs(2 * line.x + line.width - width), 1) << line.text << " is centred";
        EXPECT_GE(line.y, margin) << line.text;
        EXPECT_LE(line.y + line.height, height - margin) << line.text;
        EXPECT_GT(line.height, layout.fontSize / 2) << line.text;
    }
    for (size_t i = 1; i < layout.lines.size(); ++i) {
        const auto& a = layout.lines[i - 1];
        const auto& b = layout.lines[i];
        EXPECT_GT(b.y, a.y);
        // Each box ends at the font's descent below its baseline: the pitch shows there.
        EXPECT_EQ(b.y + b.height - (a.y + a.height),
                  layout.lines[1].y + layout.lines[1].height -
                      (layout.lines[0].y + layout.lines[0].height));
    }
}

TEST(TitleLayoutTest, PlacesAndSizesForTheShape) {
    struct Case {
        int width, height;
        int leastSize, mostSize;
        double blockFrom, blockTo;  // where the block lies, as parts of the height
    };
    const Case cases[] = {
        {1920, 1080, 60, 70, 0.75, 0.95},  // a caption at the bottom, ~6% of the height
        {1080, 1920, 70, 80, 0.62, 0.9},   // the lower third, ~7% of the width
        {1080, 1080, 65, 75, 0.75, 0.95},  // between
    };
    for (const Case& c : cases) {
        Result<TitleLayout> layout =
            LayoutTitle("Spring Rain\nThe Orvel Quartet", "", c.width, c.height);
        ASSERT_TRUE(layout) << layout.message();
        SCOPED_TRACE(std::to_string(c.width) + "x" + std::to_string(c.height));
        ExpectLaidOut(*layout, c.width, c.height);
        EXPECT_GE(layout->fontSize, c.leastSize);
        EXPECT_LE(layout->fontSize, c.mostSize);
        EXPECT_NE(layout->fontFile.find("DejaVuSans-Bold"), std::string::npos);
        const auto& last = layout->lines.back();
        EXPECT_GE(layout->lines.front().y, c.blockFrom * c.height);
        EXPECT_LE(last.y + last.height, c.blockTo * c.height);
    }
}

// A line a little too wide shrinks and stays whole; a longer one, once the letters are three
// quarters of their size, is broken at its spaces into even lines; only a word or a block that
// fits no size is refused.
TEST(TitleLayoutTest, ShrinksThenBreaksALongLineAndRefusesWhatCannotFit) {
    const std::string line = "A Rather Long Title For A Piece Of Music, Live";
    struct Case {
        std::string text;
        int width, height;
        size_t lines;
        int leastSize, mostSize;
    } cases[] = {
        {line + ", 1998", 1920, 1080, 1, 49, 64},  // 65 px wanted: shrunk a little, whole
        {line, 1080, 1920, 2, 57, 57},             // 76 px wanted: no smaller than 57, in two lines
        {line + " " + line + " " + line, 1920, 1080, 3, 49, 49},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.width) + "x" + std::to_string(c.height) + " " + c.text);
        Result<TitleLayout> layout = LayoutTitle(c.text, "", c.width, c.height);
        ASSERT_TRUE(layout) << layout.message();
        ExpectLaidOut(*layout, c.width, c.height);
        EXPECT_EQ(layout->lines.size(), c.lines);
        EXPECT_GE(layout->fontSize, c.leastSize);
        EXPECT_LE(layout->fontSize, c.mostSize);
        std::string words;
        int widest = 0, narrowest = c.width;
        for (const TitleLayout::Line& l : layout->lines) {
            words += (words.empty() ? "" : " ") + l.text;
            widest = std::max(widest, l.width);
            narrowest = std::min(narrowest, l.width);
        }
        EXPECT_EQ(words, c.text) << "broken at spaces only, every word kept";
        EXPECT_LT(widest - narrowest, widest / 3) << "even lines";
    }

    Result<TitleLayout> word = LayoutTitle(std::string(200, 'W'), "", 1920, 1080);
    ASSERT_FALSE(word);
    EXPECT_EQ(word.message().rfind("--title: the title does not fit a 1920x1080 picture (its "
                                   "longest word is ",
                                   0),
              0u)
        << word.message();
    std::string many;
    for (int i = 0; i < 40; ++i) many += "line\n";
    Result<TitleLayout> tall = LayoutTitle(many, "", 1080, 1080);
    ASSERT_FALSE(tall);
    EXPECT_EQ(tall.message().rfind("--title: the title does not fit a 1080x1080 picture (", 0), 0u)
        << tall.message();
}

// The style's size, place and colour.
TEST(TitleLayoutTest, TheStyleSetsSizePlaceAndColour) {
    Result<TitleStyle> style = ParseTitleStyle("10%", "gold@0.8", "top-left");
    ASSERT_TRUE(style) << style.message();
    Result<TitleLayout> layout = LayoutTitle("Spring Rain", "", 1920, 1080, *style);
    ASSERT_TRUE(layout) << layout.message();
    EXPECT_EQ(layout->fontSize, 108);
    EXPECT_EQ(layout->color, "gold@0.8");
    const int margin = 54;
    EXPECT_LE(layout->lines[0].x - margin, 6) << "on the left margin, beyond the outline";
    EXPECT_LE(layout->lines[0].y - margin, layout->fontSize / 4) << "on the top margin";
    for (const auto& [place, low, high] :
         {std::tuple{"center", 0.4, 0.6}, {"bottom-right", 0.85, 0.96}, {"top", 0.04, 0.15}}) {
        Result<TitleStyle> at = ParseTitleStyle("", "", place);
        ASSERT_TRUE(at);
        Result<TitleLayout> placed = LayoutTitle("Spring Rain", "", 1920, 1080, *at);
        ASSERT_TRUE(placed);
        const auto& l = placed->lines[0];
        const double middle = (l.y + l.height / 2.0) / 1080;
        EXPECT_GE(middle, low) << place;
        EXPECT_LE(middle, high) << place;
        if (std::string(place) == "bottom-right")
            EXPECT_NEAR(l.x + l.width, 1920 - margin, 8) << "on the right margin";
    }
    const struct Bad {
        const char *size, *color, *position, *says;
    } bad[] = {
        {"2", "", "", "--title-size '2': give the letters' height in percent"},
        {"x%", "", "", "--title-size 'x%'"},
        {"", "nocolour", "", "--title-color 'nocolour': not a colour"},
        {"", "", "middle", "--title-position 'middle': give auto, center, top"},
    };
    for (const Bad& b : bad) {
        Result<TitleStyle> refused = ParseTitleStyle(b.size, b.color, b.position);
        ASSERT_FALSE(refused) << b.says;
        EXPECT_EQ(refused.error().kind, Failure::Usage);
        EXPECT_EQ(refused.message().rfind(b.says, 0), 0u) << refused.message();
    }
}

TEST(TitleLayoutTest, FindsFontsByFamilyAndNamesTheMissing) {
    Result<TitleLayout> serif = LayoutTitle("Title", "DejaVu Serif:italic", 1280, 720);
    ASSERT_TRUE(serif) << serif.message();
    EXPECT_NE(serif->fontFile.find("DejaVuSerif-Italic"), std::string::npos) << serif->fontFile;
    Result<TitleLayout> generic = LayoutTitle("Title", "monospace", 1280, 720);
    ASSERT_TRUE(generic) << generic.message();

    Result<TitleLayout> missing = LayoutTitle("Title", "Dejavu Sanz:bold", 1280, 720);
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.message().rfind(
                  "--font 'Dejavu Sanz:bold': no such font (fontconfig has: DejaVu ", 0),
              0u)
        << missing.message();
    Result<TitleLayout> none = LayoutTitle("Title", "Nothing Like It", 1280, 720);
    ASSERT_FALSE(none);
    EXPECT_EQ(none.message().rfind("--font 'Nothing Like It': no such font (fontconfig has: ", 0),
              0u)
        << none.message();
    // No font has a letter for the last code point there is: a box drawn in its place would
    // pass unnoticed into a published video.
    Result<TitleLayout> letters = LayoutTitle("Title \U0010FFFD", "", 1280, 720);
    ASSERT_FALSE(letters);
    EXPECT_NE(letters.message().find("has no letters for '\U0010FFFD' (U+10FFFD) in the title"),
              std::string::npos)
        << letters.message();
    Result<TitleLayout> bad = LayoutTitle("bad \xC3", "", 1280, 720);
    EXPECT_EQ(bad ? "" : bad.message(), "--title: not UTF-8 text (byte 5)");
}

// The grey of an opaque background at (x, y).
using Background = uint8_t (*)(int x, int y, int width);
uint8_t Black(int, int, int) {
    return 0;
}
// Black on the left to white on the right: the title must read on both.
uint8_t Ramp(int x, int, int width) {
    return static_cast<uint8_t>(255 * x / (width - 1));
}

// BGRA pictures of the title drawn over `background`, one per pts, through the filters.
std::vector<std::vector<uint8_t>> Draw(const TitleLayout& layout, int width, int height,
                                       const std::vector<int64_t>& pts,
                                       Background background = Black) {
    FilterGraphPtr graph(avfilter_graph_alloc());
    AVFilterContext *source = nullptr, *sink = nullptr;
    const std::string args = "video_size=" + std::to_string(width) + "x" + std::to_string(height) +
                             ":pix_fmt=bgra:time_base=1/25:" + "pixel_aspect=1/1";
    EXPECT_GE(avfilter_graph_create_filter(&source, avfilter_get_by_name("buffer"), "in",
                                           args.c_str(), nullptr, graph.get()),
              0);
    EXPECT_GE(avfilter_graph_create_filter(&sink, avfilter_get_by_name("buffersink"), "out",
                                           nullptr, nullptr, graph.get()),
              0);
    Result<AVFilterContext*> last = AddTitleFilters(graph.get(), source, layout);
    EXPECT_TRUE(last) << last.message();
    if (!last || avfilter_link(*last, 0, sink, 0) < 0 ||
        avfilter_graph_config(graph.get(), nullptr) < 0)
        return {};
    std::vector<std::vector<uint8_t>> pictures;
    for (int64_t when : pts) {
        FramePtr in(av_frame_alloc()), out(av_frame_alloc());
        in->width = width;
        in->height = height;
        in->format = AV_PIX_FMT_BGRA;
        in->pts = when;
        EXPECT_GE(av_frame_get_buffer(in.get(), 0), 0);
        for (int y = 0; y < height; ++y)
            for (int x = 0; x < width; ++x) {
                uint8_t* p = in->data[0] + y * in->linesize[0] + 4 * x;
                p[0] = p[1] = p[2] = background(x, y, width);
                p[3] = 255;
            }
        EXPECT_GE(av_buffersrc_add_frame(source, in.get()), 0);
        EXPECT_GE(av_buffersink_get_frame(sink, out.get()), 0);
        EXPECT_EQ(out->format, AV_PIX_FMT_BGRA);
        std::vector<uint8_t> picture(static_cast<size_t>(width) * height * 4);
        for (int y = 0; y < height; ++y)
            std::copy_n(out->data[0] + y * out->linesize[0], width * 4,
                        picture.data() + static_cast<size_t>(y) * width * 4);
        pictures.push_back(std::move(picture));
    }
    return pictures;
}

bool Inked(const std::vector<uint8_t>& picture, int width, int x, int y) {
    const uint8_t* p = &picture[(static_cast<size_t>(y) * width + x) * 4];
    return p[0] > 40 || p[1] > 40 || p[2] > 40;
}

TEST(TitleDrawTest, DrawsTheTextLiterallyInsideItsBoxes) {
    const int width = 640, height = 360;
    // A line of drawtext's own syntax: expanded, '%{pts}' would read 0.000000, then 49.360000.
    // The blank line only spaces the others.
    Result<TitleLayout> layout = LayoutTitle("a:b %{pts} 'c' \\n 100%\n\nxyz", "", width, height);
    ASSERT_TRUE(layout) << layout.message();
    ASSERT_EQ(layout->lines.size(), 3u);
    const auto pictures = Draw(*layout, width, height, {0, 1234});
    ASSERT_EQ(pictures.size(), 2u);
    EXPECT_EQ(pictures[0], pictures[1]) << "the text changed with the time: it was expanded";

    // The ink of each line in its box, give or take the outline and the shadow; nothing outside.
    const int reach = std::max(1, layout->fontSize / 18) + 1;
    int inked = 0, stray = 0;
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            if (!Inked(pictures[0], width, x, y)) continue;
            ++inked;
            bool inside = false;
            for (const TitleLayout::Line& l : layout->lines)
                inside |= x >= l.x - reach && x < l.x + l.width + reach && y >= l.y - reach &&
                          y < l.y + l.height + reach;
            stray += !inside;
        }
    EXPECT_GT(inked, 500);
    EXPECT_EQ(stray, 0);
    // The tops of the letters meet the tops of the boxes: drawtext places lines as measured.
    int from = 0;  // below the line above and its shadow
    for (const TitleLayout::Line& l : layout->lines) {
        if (l.text.empty()) continue;
        int top = height;
        for (int y = from; y < height && top == height; ++y)
            for (int x = l.x; x < l.x + l.width; ++x)
                if (Inked(pictures[0], width, x, y)) top = y;
        EXPECT_NEAR(top, l.y, 1) << l.text;
        from = l.y + l.height + reach;
    }
}

// Letters the font lacks come from the fonts fontconfig offers after it, letter by letter: the
// Latin and Greek ones stay in the font asked for, the CJK and the emoji (which no one font here
// has together) come from others, and every run is drawn where it was measured.
TEST(TitleLayoutTest, FallsBackLetterByLetter) {
    const std::string text = "Night \u6771\u4EAC\U0001F3B5 Drive \u0395\u03BB";
    for (const char* font : {"", "DejaVu Serif:italic"}) {
        Result<TitleLayout> layout = LayoutTitle(text, font, 1280, 720);
        ASSERT_TRUE(layout) << font << ": " << layout.message();
        ASSERT_EQ(layout->lines.size(), 1u);
        const TitleLayout::Line& line = layout->lines[0];
        std::string joined, kinds;
        int x = line.x;
        for (const TitleLayout::Line::Run& run : line.runs) {
            joined += run.text;
            EXPECT_GE(run.x, x) << run.text;
            x = run.x;
            EXPECT_GE(run.y, line.y) << run.text;
            EXPECT_TRUE(std::filesystem::exists(run.fontFile)) << run.fontFile;
            kinds += run.fontFile == layout->fontFile ? 'M' : 'F';
        }
        EXPECT_EQ(joined, line.text) << "every letter drawn once, in order";
        EXPECT_EQ(kinds.front(), 'M') << "\"Night \" in the font asked for";
        EXPECT_EQ(kinds.back(), 'M') << "Greek in the font asked for";
        EXPECT_NE(kinds.find('F'), std::string::npos) << kinds;
        EXPECT_EQ(line.runs[0].text, "Night ");
        EXPECT_NE(line.runs[1].fontFile, layout->fontFile);
        EXPECT_NE(line.runs[1].text.find("\u6771\u4EAC"), std::string::npos) << line.runs[1].text;
        ExpectLaidOut(*layout, 1280, 720);
    }
    // Drawn: ink in the fallback's letters as in the font's, each inside its line's box.
    const int width = 640, height = 360;
    Result<TitleLayout> layout = LayoutTitle("AB \u6771\u4EAC \U0001F3B5 CD", "", width, height);
    ASSERT_TRUE(layout) << layout.message();
    const auto pictures = Draw(*layout, width, height, {0});
    ASSERT_EQ(pictures.size(), 1u);
    const TitleLayout::Line& line = layout->lines[0];
    for (size_t r = 0; r < line.runs.size(); ++r) {
        const TitleLayout::Line::Run& run = line.runs[r];
        if (run.text == " ") continue;
        const int end = r + 1 < line.runs.size() ? line.runs[r + 1].x : line.x + line.width;
        int inked = 0;
        for (int y = line.y; y < line.y + line.height; ++y)
            for (int x = run.x; x < end; ++x) inked += Inked(pictures[0], width, x, y);
        EXPECT_GT(inked, 20) << "run " << r << " '" << run.text << "' in " << run.fontFile;
    }
}

// The three shapes drawn over a ramp, written as PNGs where ORVEL_TEST_PICTURES names a folder, to
// look at.
TEST(TitleDrawTest, DrawsOnEveryShape) {
    const char* folder = std::getenv("ORVEL_TEST_PICTURES");
    for (auto [width, height] : {std::pair{1920, 1080}, {1080, 1920}, {1080, 1080}}) {
        Result<TitleLayout> layout =
            LayoutTitle("Spring Rain (Live at the Hall)\nThe Orvel Quartet", "", width, height);
        ASSERT_TRUE(layout) << layout.message();
        const auto pictures = Draw(*layout, width, height, {0}, Ramp);
        ASSERT_EQ(pictures.size(), 1u);
        int light = 0, dark = 0;  // letters on the dark half, outlines on the light half
        for (int y = 0; y < height; ++y)
            for (int x = 0; x < width; ++x) {
                const uint8_t grey = pictures[0][(static_cast<size_t>(y) * width + x) * 4];
                light += x < width / 4 && grey > 200;
                dark += x > 3 * width / 4 && grey + 60 < Ramp(x, y, width);
            }
        EXPECT_GT(light, 1000);
        EXPECT_GT(dark, 300);
        if (!folder) continue;
        std::vector<uint8_t> rgb;
        for (size_t i = 0; i < pictures[0].size(); i += 4)
            rgb.insert(rgb.end(), {pictures[0][i + 2], pictures[0][i + 1], pictures[0][i]});
        const std::string path = std::string(folder) + "/title-" + std::to_string(width) + "x" +
                                 std::to_string(height) + ".png";
        EXPECT_NE(stbi_write_png(path.c_str(), width, height, 3, rgb.data(), width * 3), 0);
    }
}

}  // namespace
}  // namespace orvel
