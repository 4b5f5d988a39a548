// Titles over the picture: the words (typed, read from a file, or the input's own title and
// artist tags), laid out in a font that fontconfig finds and FreeType measures, and drawn by
// libavfilter's drawtext filters appended to a filter graph. No text is ever expanded or parsed.
#pragma once

#include <string>
#include <vector>

#include "host/av_owners.h"
#include "host/result.h"

namespace orvel {

// The title's words: `title` as typed ("tags": the title and artist tags of the file `audio`),
// or the contents of `titleFile` (UTF-8, line breaks kept). An error names what cannot be read,
// or says that the input has no such tags.
Result<std::string> TitleText(const std::string& title, const std::string& titleFile,
                              const std::string& audio);

struct TitleLayout {
    std::string fontFile;  // the file fontconfig chose for the font asked for
    int fontSize = 0;      // in pixels
    struct Line {
        std::string text;
        int x = 0, y = 0;  // the top left of the line's box in the picture
        // The box: the pen's travel across the line, and from its highest glyph top (where
        // drawtext puts y) down to the font's descent. The outline and shadow reach a few pixels
        // beyond it, still inside the margin.
        int width = 0, height = 0;
    };
    std::vector<Line> lines;
};

// `text` (lines split at '\n') laid out for a width x height picture in `font`, a fontconfig
// pattern such as "DejaVu Sans:bold" (empty: the default), sized and placed for the picture's
// shape. An error when the font cannot be found or read, or the text does not fit.
Result<TitleLayout> LayoutTitle(const std::string& text, const std::string& font, int width,
                                int height);

// Appends one drawtext filter per line to `graph`, fed by `input`'s first output, the text taken
// literally; returns the last of them, whose output the caller links onward.
Result<AVFilterContext*> AddTitleFilters(AVFilterGraph* graph, AVFilterContext* input,
                                         const TitleLayout& layout);

}  // namespace orvel
