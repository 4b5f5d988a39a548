// Titles over the picture: the words (typed, read from a file, or the input's own title and
// artist tags), laid out in a font that fontconfig finds and FreeType measures, and drawn by
// libavfilter's drawtext filters appended to a filter graph. No text is ever expanded or parsed.
#pragma once

#include <string>
#include <vector>

#include "engine/result.h"
#include "host/av_owners.h"

namespace orvel {

// The most a title may hold, in bytes, however it is given (typed, a file, a manifest's entry):
// a title, not a book. Fitting a title takes time in proportion to its length.
constexpr size_t kMostTitleBytes = 64 * 1024;
// "NAME: too long for a title (over 64 KiB)".
std::string TooLongForATitle(const std::string& name);

// The title's words: `title` as typed ("tags": the title and artist tags of the file or URL
// `audio`, as two lines, title above artist, a URL waited for `timeout` seconds as ReadTags
// waits; standard input cannot be read for them), or the
// contents of `titleFile`, each at most kMostTitleBytes. Exactly one of the two is given. The words are UTF-8,
// line breaks kept ("\r\n" becomes "\n"), tabs made spaces, other control characters and the
// spaces around each line dropped, blank lines at the ends removed. An error names the option and
// the file: what cannot be read, is not UTF-8, holds no text, or has no such tags.
Result<std::string> TitleText(const std::string& title, const std::string& titleFile,
                              const std::string& audio, double timeout = 10);

// How a title is drawn, beyond its font: the letters' size, their colour and where the block sits.
struct TitleStyle {
    double size = 0;  // the letters, as a share of the picture's shorter side; 0: by its shape
    std::string color = "white";  // a colour as FFmpeg writes them
    enum class Vertical { Auto, Top, Centre, Bottom } vertical = Vertical::Auto;
    enum class Horizontal { Left, Centre, Right } horizontal = Horizontal::Centre;
};

// --title-size PERCENT ("8" or "8%" of the shorter side, 2.5 to 33; empty: by the shape),
// --title-color COLOR (empty: white) and --title-position (empty or auto: by the shape; center,
// top, bottom, left, right, top-left, top-right, bottom-left, bottom-right). A usage error names
// the option and the value.
Result<TitleStyle> ParseTitleStyle(const std::string& size, const std::string& color,
                                   const std::string& position);

struct TitleLayout {
    std::string fontFile;  // the file fontconfig chose for the font asked for (runs may use others)
    int fontSize = 0;      // in pixels
    std::string color = "white";
    struct Line {
        std::string text;
        int x = 0, y = 0;  // the top left of the line's box in the picture
        // The box: the pen's travel across the line, and from its highest glyph top (where
        // drawtext puts y) down to the font's descent. The outline and shadow reach a few pixels
        // beyond it, still inside the margin.
        int width = 0, height = 0;
        // The line as drawn: runs of letters side by side, each in one font (the one asked for,
        // or the first fontconfig offers for letters it lacks), its top left at its own highest
        // glyph, as drawtext places it.
        struct Run {
            std::string fontFile;
            std::string text;
            int x = 0, y = 0;
        };
        std::vector<Run> runs;
    };
    std::vector<Line> lines;
};

// `text` (lines split at '\n') laid out for a width x height picture in `font`, a fontconfig
// pattern such as "DejaVu Sans:bold" (empty: that one); a letter it lacks is drawn in the first font
// fontconfig ranks after it that has the letter (Unifont, a CJK or an emoji font), letter by
// letter. The lines are centred, all in one size: on a wide picture (4:3 and wider) at the
// bottom margin, 6% of the height; on a tall one (3:4 and taller) centred at three quarters of the
// height, 7% of the width; in between at the bottom, 6.5% of the side; `style` may choose the
// size, the place (on the margin of its side, or the middle) and the colour. The margin is 5% of
// the shorter side. A line too wide shrinks the size to three quarters at most, and is then
// broken at its spaces into lines that fit; a block taller than a third of the picture shrinks it
// further, to 2.5% of the shorter side at least (8 px). Errors: a font family that is not
// installed (naming the families that are like it), a font that cannot be read, a letter that no
// installed font has, and "the title does not fit a WxH picture (...)".
Result<TitleLayout> LayoutTitle(const std::string& text, const std::string& font, int width,
                                int height, const TitleStyle& style = {});

// Appends one drawtext filter per run of each line to `graph`, fed by `input`'s first output, the
// text taken literally (options set as values, expansion off): white letters with a soft dark outline and
// shadow that read on light pictures too. Returns the last of them, whose output the caller links
// onward (`input` itself when every line is blank).
Result<AVFilterContext*> AddTitleFilters(AVFilterGraph* graph, AVFilterContext* input,
                                         const TitleLayout& layout);

}  // namespace orvel
