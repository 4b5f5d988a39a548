// Titles: the words checked and tidied, a font fontconfig finds and FreeType measures exactly as
// drawtext will draw it, and one drawtext filter per line whose options are set as values.
#include "host/compose/title.h"

#include <fcntl.h>
#include <fontconfig/fontconfig.h>
#include <ft2build.h>
#include <sys/stat.h>
#include <unistd.h>
#include FT_FREETYPE_H
#include FT_GLYPH_H

extern "C" {
#include <libavutil/avstring.h>
#include <libavutil/common.h>
#include <libavutil/dict.h>
#include <libavutil/parseutils.h>
#include <libavutil/time.h>
}

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <memory>
#include <set>
#include <string_view>
#include <unordered_map>

#include "engine/numbers.h"
#include "engine/text.h"
#include "host/compose/filter_graph.h"
#include "host/input/tags.h"

namespace orvel {
namespace {

constexpr const char* kDefaultFont = "DejaVu Sans:bold";

// ---- The words ----

// Strict UTF-8 (no overlong forms, surrogates or code points past U+10FFFF), as libavutil reads
// it: the code points, or the offset of the first byte that is not UTF-8.
struct Decoded {
    std::u32string text;
    size_t badByte = std::string::npos;
};

Decoded DecodeUtf8(std::string_view s) {
    Decoded d;
    const auto* const begin = reinterpret_cast<const uint8_t*>(s.data());
    const uint8_t* const end = begin + s.size();
    for (const uint8_t* p = begin; p < end;) {
        const uint8_t* const at = p;
        int32_t code = 0;
        // U+FFFE and U+FFFF are code points like any other here.
        if (av_utf8_decode(&code, &p, end, AV_UTF8_FLAG_ACCEPT_NON_CHARACTERS) < 0) {
            d.badByte = static_cast<size_t>(at - begin);
            return d;
        }
        d.text.push_back(static_cast<char32_t>(code));
    }
    return d;
}

std::string Utf8(char32_t c) {
    std::string s;
    unsigned byte = 0;
    PUT_UTF8(static_cast<uint32_t>(c), byte, s += static_cast<char>(byte);)
    return s;
}

// Lines end at "\n", "\r\n" or "\r"; a tab is a space; other control characters are dropped
// (drawtext would draw them as boxes). Each line loses its outer spaces, which would only shift a
// centred line, and the text loses its blank lines at either end; blank lines inside stay.
std::string Tidy(std::string_view s) {
    std::vector<std::string> lines(1);
    for (size_t i = 0; i < s.size(); ++i) {
        const char c = s[i];
        if (c == '\r' || c == '\n') {
            if (c == '\r' && i + 1 < s.size() && s[i + 1] == '\n') ++i;
            lines.emplace_back();
        } else if (c == '\t') {
            lines.back() += ' ';
        } else if (static_cast<unsigned char>(c) >= 0x20 && c != 0x7F) {
            lines.back() += c;
        }
    }
    for (std::string& line : lines) {
        line.erase(0, std::min(line.find_first_not_of(' '), line.size()));
        line.erase(line.find_last_not_of(' ') + 1);
    }
    auto first = std::find_if(lines.begin(), lines.end(), [](auto& l) { return !l.empty(); });
    auto last = std::find_if(lines.rbegin(), lines.rend(), [](auto& l) { return !l.empty(); });
    std::string out;
    for (auto line = first; first != lines.end() && line != last.base(); ++line)
        out += (line == first ? "" : "\n") + *line;
    return out;
}

// `text` checked and tidied; errors start with `name`.
Result<std::string> Words(const std::string& name, std::string_view text) {
    if (text.size() > kMostTitleBytes) return Fail(TooLongForATitle(name));
    if (text.substr(0, 3) == "\xEF\xBB\xBF") text.remove_prefix(3);  // a byte-order mark
    if (const size_t bad = DecodeUtf8(text).badByte; bad != std::string::npos)
        return Fail(name + ": not UTF-8 text (byte " + std::to_string(bad + 1) + ")");
    std::string words = Tidy(text);
    if (words.empty()) return Fail(name + ": has no text");
    return words;
}

Result<std::string> ReadTitleFile(const std::string& path) {
    const std::string name = "--title-file " + path;
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return Fail(name + ": cannot read: " + std::strerror(errno));
    const std::unique_ptr<const int, void (*)(const int*)> closer(&fd,
                                                                  [](const int* f) { close(*f); });
    struct stat st {};
    if (fstat(fd, &st) == 0 && S_ISDIR(st.st_mode)) return Fail(name + ": is a folder");
    std::string bytes;
    char buffer[8192];
    while (bytes.size() <= kMostTitleBytes) {
        const ssize_t n = read(fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return Fail(name + ": cannot read: " + std::strerror(errno));
        if (n == 0) break;
        bytes.append(buffer, static_cast<size_t>(n));
    }
    if (bytes.size() > kMostTitleBytes) return Fail(TooLongForATitle(name));
    return Words(name, bytes);
}

// Title above artist: two lines read at a glance on every shape, where "Artist - Title" on one
// line would shrink to fit a tall picture.
Result<std::string> TagTitle(const std::string& audio, double timeout) {
    const std::string name = "--title tags";
    if (audio.empty()) return Fail(name + ": the tags are read from AUDIO, and none is given");
    if (audio == "-")
        return Fail(name +
                    ": standard input cannot be read twice, for its tags and to play it; "
                    "give --title TEXT");
    Result<TrackTags> tags = ReadTags(audio, -1, timeout);
    if (!tags) return Fail(name + ": " + tags.message(), tags.error().kind);
    const std::string& title = tags->title;
    const std::string& artist = tags->artist;
    if (title.empty() && artist.empty())
        return Fail(name + ": " + audio + " has no title or artist tags");
    const std::string text = title + (title.empty() || artist.empty() ? "" : "\n") + artist;
    if (text.size() > kMostTitleBytes) return Fail(TooLongForATitle(name));
    if (DecodeUtf8(text).badByte != std::string::npos)
        return Fail(name + ": the tags of " + audio + " are not UTF-8 text");
    return text;
}

// ---- The font ----

struct FcConfigFreer {
    void operator()(FcConfig* c) const { FcConfigDestroy(c); }
};
struct FcPatternFreer {
    void operator()(FcPattern* p) const { FcPatternDestroy(p); }
};
struct FcFontSetFreer {
    void operator()(FcFontSet* s) const { FcFontSetDestroy(s); }
};
struct FcObjectSetFreer {
    void operator()(FcObjectSet* s) const { FcObjectSetDestroy(s); }
};
struct FcCharSetFreer {
    void operator()(FcCharSet* s) const { FcCharSetDestroy(s); }
};
struct FtLibraryFreer {
    void operator()(FT_Library l) const { FT_Done_FreeType(l); }
};
struct FtFaceFreer {
    void operator()(FT_Face f) const { FT_Done_Face(f); }
};
using FcConfigPtr = std::unique_ptr<FcConfig, FcConfigFreer>;
using FcPatternPtr = std::unique_ptr<FcPattern, FcPatternFreer>;
using FcFontSetPtr = std::unique_ptr<FcFontSet, FcFontSetFreer>;
using FcObjectSetPtr = std::unique_ptr<FcObjectSet, FcObjectSetFreer>;
using FcCharSetPtr = std::unique_ptr<FcCharSet, FcCharSetFreer>;

using FtFacePtr = std::unique_ptr<FT_FaceRec_, FtFaceFreer>;

// The title's faces and the library they came from, released in that order: the font asked for
// first, then those that fontconfig offers for the letters it lacks, each letter drawn in one.
struct Font {
    std::string name;  // "--font 'PATTERN'", for messages
    std::string file;  // the font asked for
    std::unique_ptr<FT_LibraryRec_, FtLibraryFreer> library;
    FtFacePtr face;                  // the font asked for
    std::vector<std::string> files;  // every face's, the first face's first
    std::vector<FtFacePtr> fallbacks;
    std::unordered_map<char32_t, int> faceOf;  // the letters not in the first face: 1, 2, ...
};

const FcChar8* Fc(const std::string& s) {
    return reinterpret_cast<const FcChar8*>(s.c_str());
}

std::string Lower(std::string s) {
    return Lowered(std::move(s));
}

// The families installed that share a word with `family` (or, if none does, all of them), for
// the message that says there is no such font.
std::string FamiliesLike(FcConfig* config, const std::string& family) {
    FcPatternPtr all(FcPatternCreate());
    FcObjectSetPtr fields(FcObjectSetBuild(FC_FAMILY, nullptr));
    FcFontSetPtr fonts(all && fields ? FcFontList(config, all.get(), fields.get()) : nullptr);
    std::set<std::string> families, like;
    for (int i = 0; fonts && i < fonts->nfont; ++i) {
        FcChar8* f = nullptr;
        if (FcPatternGetString(fonts->fonts[i], FC_FAMILY, 0, &f) == FcResultMatch)
            families.insert(reinterpret_cast<const char*>(f));
    }
    std::vector<std::string> words;
    for (size_t start = 0; start < family.size();) {
        const size_t end = std::min(family.find_first_of(" -_", start), family.size());
        if (end - start >= 3) words.push_back(Lower(family.substr(start, end - start)));
        start = end + 1;
    }
    for (const std::string& f : families)
        for (const std::string& w : words)
            if (Lower(f).find(w) != std::string::npos) like.insert(f);
    const std::set<std::string>& shown = like.empty() ? families : like;
    std::string list;
    int count = 0;
    for (const std::string& f : shown) {
        if (count++ == 8) return list + ", ...";
        list += (list.empty() ? "" : ", ") + f;
    }
    return list.empty() ? "no fonts at all" : list;
}

// A family name as fontconfig compares it: without case or spaces.
std::string Squeezed(std::string s) {
    s.erase(std::remove(s.begin(), s.end(), ' '), s.end());
    return Lower(s);
}

// fontconfig's generic names stand for whatever it maps them to.
bool IsGenericFamily(const std::string& family) {
    static const std::set<std::string> kGeneric = {"sans-serif", "sans",    "serif",   "monospace",
                                                   "mono",       "cursive", "fantasy", "system-ui",
                                                   "emoji",      "math"};
    return kGeneric.count(Lower(family)) > 0;
}

// The file fontconfig chooses for `pattern` (empty: the default, which may also follow the
// characters of `text` to a font that has them), opened with FreeType.
Result<Font> OpenFont(const std::string& pattern, const std::u32string& text) {
    const bool asked = !pattern.empty();
    const std::string sought = asked ? pattern : kDefaultFont;
    const std::string name = "--font '" + sought + "'";
    // A configuration of our own rather than fontconfig's global one, which it never frees.
    const FcConfigPtr config(FcInitLoadConfigAndFonts());
    if (!config) return Fail(name + ": fontconfig cannot load its configuration");
    FcPatternPtr wanted(FcNameParse(Fc(sought)));
    if (!wanted) return Fail(name + ": not a font name fontconfig reads (e.g. 'DejaVu Sans:bold')");
    std::string family;
    if (FcChar8* f = nullptr; FcPatternGetString(wanted.get(), FC_FAMILY, 0, &f) == FcResultMatch)
        family = reinterpret_cast<const char*>(f);
    FcPatternAddBool(wanted.get(), FC_SCALABLE, FcTrue);
    FcConfigSubstitute(config.get(), wanted.get(), FcMatchPattern);
    FcDefaultSubstitute(wanted.get());
    FcResult result = FcResultNoMatch;
    FcPatternPtr match(FcFontMatch(config.get(), wanted.get(), &result));
    if (!match) return Fail(name + ": no such font (fontconfig has no fonts at all)");
    // fontconfig always answers with some font: only the family asked for will do.
    if (asked && !family.empty() && !IsGenericFamily(family)) {
        bool same = false;
        FcChar8* f = nullptr;
        for (int i = 0; !same && FcPatternGetString(match.get(), FC_FAMILY, i, &f) == FcResultMatch;
             ++i)
            same = Squeezed(reinterpret_cast<const char*>(f)) == Squeezed(family);
        if (!same)
            return Fail(name + ": no such font (fontconfig has: " +
                        FamiliesLike(config.get(), family) + ")");
    }
    FcChar8* file = nullptr;
    int index = 0;
    if (FcPatternGetString(match.get(), FC_FILE, 0, &file) != FcResultMatch)
        return Fail(name + ": fontconfig names no file for it");
    Font font;
    font.name = name;
    font.file = reinterpret_cast<const char*>(file);
    // drawtext reads the first face of a file only. (The index's high bits name a style of a
    // variable font, of which drawtext draws the default.)
    if (FcPatternGetInteger(match.get(), FC_INDEX, 0, &index) == FcResultMatch &&
        (index & 0xFFFF) != 0)
        return Fail(name + ": " + font.file +
                    " holds several faces and a title can use only its first; choose another");

    FT_Library library = nullptr;
    if (FT_Init_FreeType(&library)) return Fail(name + ": FreeType cannot start");
    font.library.reset(library);
    FT_Face face = nullptr;
    if (const FT_Error e = FT_New_Face(library, font.file.c_str(), 0, &face)) {
        const char* why = FT_Error_String(e);
        return Fail(name + ": cannot read " + font.file + ": " +
                    (why ? why : "FreeType error " + std::to_string(e)));
    }
    font.face.reset(face);
    if (!FT_IS_SCALABLE(face)) return Fail(name + ": " + font.file + " is not a scalable font");
    font.files.push_back(font.file);

    // A letter the font lacks is drawn in the first font fontconfig ranks after it that has it
    // (its fallbacks for that family and style: Unifont, a CJK or an emoji font, as installed),
    // letter by letter; one that no font has would be drawn as an empty box, and is refused.
    FcFontSetPtr ranked;
    std::set<char32_t> lacking;
    std::unordered_map<std::string, int> opened;
    for (char32_t c : text) {
        if (c <= ' ' || font.faceOf.count(c) || lacking.count(c) || FT_Get_Char_Index(face, c))
            continue;
        if (!ranked) {
            FcResult sorted = FcResultNoMatch;
            ranked.reset(FcFontSort(config.get(), wanted.get(), FcTrue, nullptr, &sorted));
        }
        int chosen = 0;
        for (int i = 0; !chosen && ranked && i < ranked->nfont; ++i) {
            const FcPattern* other = ranked->fonts[i];
            FcCharSet* chars = nullptr;
            FcBool scalable = FcFalse;
            int otherIndex = 0;
            FcChar8* otherFile = nullptr;
            if (FcPatternGetCharSet(other, FC_CHARSET, 0, &chars) != FcResultMatch ||
                !FcCharSetHasChar(chars, c) ||
                FcPatternGetBool(other, FC_SCALABLE, 0, &scalable) != FcResultMatch || !scalable ||
                FcPatternGetString(other, FC_FILE, 0, &otherFile) != FcResultMatch ||
                (FcPatternGetInteger(other, FC_INDEX, 0, &otherIndex) == FcResultMatch &&
                 otherIndex != 0))
                continue;
            const std::string path = reinterpret_cast<const char*>(otherFile);
            if (const auto it = opened.find(path); it != opened.end()) {
                chosen = it->second;
                break;
            }
            FT_Face fallback = nullptr;
            if (FT_New_Face(library, path.c_str(), 0, &fallback)) continue;
            FtFacePtr owned(fallback);
            if (!FT_IS_SCALABLE(fallback) || FT_Get_Char_Index(fallback, c) == 0) continue;
            font.fallbacks.push_back(std::move(owned));
            font.files.push_back(path);
            chosen = static_cast<int>(font.files.size()) - 1;
            opened.emplace(path, chosen);
        }
        if (chosen)
            font.faceOf.emplace(c, chosen);
        else
            lacking.insert(c);
    }
    if (!lacking.empty()) {
        std::string letters;
        for (char32_t c : lacking) {
            char code[16];
            std::snprintf(code, sizeof code, "U+%04X", static_cast<unsigned>(c));
            letters += (letters.empty() ? "'" : ", '") + Utf8(c) + "' (" + code + ")";
        }
        return Fail(name + ": " + font.file + " has no letters for " + letters +
                    " in the title, nor has any other font installed; install a font that has "
                    "them");
    }
    return font;
}

// ---- The layout ----

// The dark outline that keeps white letters legible on a light background.
int OutlineWidth(int fontSize) {
    return std::max(1, fontSize / 24);
}
int ShadowOffset(int fontSize) {
    return std::max(1, fontSize / 18);
}

struct LineSize {
    int advance = 0;  // the pen's travel, kerning included
    int ascent = 0;   // the highest glyph top above the baseline
    // The glyphs at either end and their faces, for kerning with what joins them.
    FT_UInt first = 0, last = 0;
    int firstFace = 0, lastFace = 0;
    bool empty = true;
};

// The title's glyphs at the current size, each loaded once (a long title measures each letter
// many times over while it is fitted), each letter from its own face.
class Glyphs {
public:
    explicit Glyphs(const Font& font) : faceOf_(font.faceOf) {
        faces_.push_back(font.face.get());
        for (const FtFacePtr& f : font.fallbacks) faces_.push_back(f.get());
    }
    FT_Error Resize(int size) {
        known_.clear();
        for (FT_Face f : faces_)
            if (const FT_Error e = FT_Set_Pixel_Sizes(f, 0, static_cast<FT_UInt>(size))) return e;
        return 0;
    }
    int FaceOf(char32_t c) const {
        const auto it = faceOf_.find(c);
        return it == faceOf_.end() ? 0 : it->second;
    }

    struct Metrics {
        int face = 0;
        FT_UInt index = 0;
        int advance = 0, top = 0;
    };
    Result<Metrics> Of(char32_t c) {
        if (const auto it = known_.find(c); it != known_.end()) return it->second;
        Metrics m;
        m.face = FaceOf(c);
        FT_Face face = faces_[static_cast<size_t>(m.face)];
        m.index = FT_Get_Char_Index(face, c);
        if (FT_Load_Glyph(face, m.index, FT_LOAD_DEFAULT)) return Fail("cannot load a glyph");
        m.advance = static_cast<int>(face->glyph->advance.x >> 6);
        FT_Glyph outline = nullptr;
        if (FT_Get_Glyph(face->glyph, &outline)) return Fail("cannot load a glyph");
        FT_BBox box{};
        FT_Glyph_Get_CBox(outline, FT_GLYPH_BBOX_PIXELS, &box);
        FT_Done_Glyph(outline);
        m.top = static_cast<int>(box.yMax);
        known_.emplace(c, m);
        return m;
    }
    // Within one face only: each face is drawn by a filter of its own, which kerns nothing
    // across.
    int Kerning(int previousFace, FT_UInt previous, int face, FT_UInt next) const {
        FT_Face f = faces_[static_cast<size_t>(face)];
        if (previousFace != face || !previous || !next || !FT_HAS_KERNING(f)) return 0;
        FT_Vector kerning{};
        FT_Get_Kerning(f, previous, next, FT_KERNING_DEFAULT, &kerning);
        return static_cast<int>(kerning.x >> 6);
    }

private:
    std::vector<FT_Face> faces_;
    const std::unordered_map<char32_t, int>& faceOf_;
    std::unordered_map<char32_t, Metrics> known_;
};

// `a` then `b` on one line, measured as the two together would be.
LineSize Joined(const Glyphs& glyphs, const LineSize& a, const LineSize& b) {
    if (a.empty) return b;
    if (b.empty) return a;
    LineSize joined = a;
    joined.advance = a.advance + glyphs.Kerning(a.lastFace, a.last, b.firstFace, b.first) + b.advance;
    joined.ascent = std::max(a.ascent, b.ascent);
    joined.last = b.last;
    joined.lastFace = b.lastFace;
    return joined;
}

// A line measured as drawtext draws it: glyphs loaded with the default flags at the pixel size,
// whole-pixel advances and kerning, and the box's top at the line's highest glyph.
Result<LineSize> Measure(Glyphs& glyphs, std::u32string_view line) {
    LineSize size;
    size.ascent = -32000;  // drawtext's own starting value: a line of low glyphs has a low top
    FT_UInt previous = 0;
    int previousFace = 0;
    for (char32_t c : line) {
        Result<Glyphs::Metrics> glyph = glyphs.Of(c);
        if (!glyph) return glyph.error();
        if (size.empty) {
            size.first = glyph->index;
            size.firstFace = glyph->face;
        }
        size.advance += glyphs.Kerning(previousFace, previous, glyph->face, glyph->index) +
                        glyph->advance;
        size.ascent = std::max(size.ascent, glyph->top);
        previous = glyph->index;
        previousFace = glyph->face;
        size.empty = false;
    }
    size.last = previous;
    size.lastFace = previousFace;
    return size;
}

struct Shape {
    double fontSize;     // in pixels, before any shrinking to fit
    double blockCentre;  // where the block of lines is centred, as a part of the height; 0: at
                         // the bottom margin
};

// Wide pictures carry the title at the bottom like a caption, sized from the height; tall ones in
// the lower third, above where phone apps lay their own captions, sized from the width; square
// ones sit between, at the bottom and sized from the side.
Shape ShapeOf(int width, int height) {
    const double aspect = static_cast<double>(width) / height;
    if (aspect >= 4.0 / 3) return {0.06 * height, 0};
    if (aspect <= 3.0 / 4) return {0.07 * width, 0.75};
    return {0.065 * std::min(width, height), 0};
}

}  // namespace

std::string TooLongForATitle(const std::string& name) {
    return name + ": too long for a title (over " + std::to_string(kMostTitleBytes / 1024) +
           " KiB)";
}

Result<std::string> TitleText(const std::string& title, const std::string& titleFile,
                              const std::string& audio, double timeout) {
    if (title.empty() == titleFile.empty())
        return Fail(std::string("--title, --title-file: give one of the two") +
                    (title.empty() ? "" : ", not both"));
    if (!titleFile.empty()) return ReadTitleFile(titleFile);
    if (title == "tags") return TagTitle(audio, timeout);
    return Words("--title", title);
}

namespace {

// A line's words (split at each space, so that runs of spaces leave empty words), each measured
// once, and the space between them.
struct LineWords {
    std::vector<std::u32string_view> text;
    std::vector<LineSize> sizes;
    LineSize space;
};

Result<LineWords> MeasureWords(Glyphs& glyphs, const std::u32string& line) {
    LineWords words;
    Result<LineSize> space = Measure(glyphs, U" ");
    if (!space) return space.error();
    words.space = *space;
    for (size_t from = 0; from <= line.size();) {
        size_t to = line.find(U' ', from);
        if (to == std::u32string::npos) to = line.size();
        words.text.push_back(std::u32string_view(line).substr(from, to - from));
        Result<LineSize> size = Measure(glyphs, words.text.back());
        if (!size) return size.error();
        words.sizes.push_back(*size);
        from = to + 1;
    }
    return words;
}

// The words broken (the spaces there dropped) into as many words a line as fit in `room` pixels;
// a word wider than `room` keeps a line of its own. Each line is measured as it grows, by joining
// the next word's measure to it: linear in the line's length.
std::vector<std::u32string> Greedy(const Glyphs& glyphs, const LineWords& words, int room) {
    std::vector<std::u32string> out;
    std::u32string current;
    LineSize size;
    for (size_t i = 0; i < words.text.size(); ++i) {
        const std::u32string_view word = words.text[i];
        if (word.empty() && !current.empty()) continue;
        const LineSize longer =
            current.empty() ? words.sizes[i]
                            : Joined(glyphs, Joined(glyphs, size, words.space), words.sizes[i]);
        if (longer.advance <= room || current.empty()) {
            if (!current.empty()) current += U' ';
            current += word;
            size = longer;
        } else {
            out.push_back(std::move(current));
            current = word;
            size = words.sizes[i];
        }
    }
    out.push_back(std::move(current));
    return out;
}

// The lines with each one wider than `room` broken into as few lines as fit; `even`: of widths as
// even as may be (the narrowest room that needs no more lines), so that no last word hangs alone.
// Evening never changes the count of lines, so a fit is tried without it and only the layout
// chosen is evened.
Result<std::vector<std::u32string>> Wrapped(Glyphs& glyphs,
                                            const std::vector<std::u32string>& lines, int room,
                                            bool even) {
    std::vector<std::u32string> out;
    for (const std::u32string& line : lines) {
        Result<LineWords> words = MeasureWords(glyphs, line);
        if (!words) return words.error();
        std::vector<std::u32string> broken = Greedy(glyphs, *words, room);
        const size_t count = broken.size();
        for (int low = 0, high = room; even && count > 1 && low < high;) {
            const int middle = (low + high) / 2;
            std::vector<std::u32string> narrower = Greedy(glyphs, *words, middle);
            if (narrower.size() <= count) {
                high = middle;
                broken = std::move(narrower);
            } else {
                low = middle + 1;
            }
        }
        for (std::u32string& l : broken) out.push_back(std::move(l));
    }
    return out;
}

}  // namespace

Result<TitleStyle> ParseTitleStyle(const std::string& size, const std::string& color,
                                   const std::string& position) {
    TitleStyle style;
    if (!size.empty()) {
        const std::string number = size.ends_with('%') ? size.substr(0, size.size() - 1) : size;
        Result<double> percent = ParseNumber("--title-size", number, 2.5, 33);
        if (!percent)
            return UsageError("--title-size '" + size +
                              "': give the letters' height in percent of the picture's shorter "
                              "side, 2.5 to 33 (8 or 8%)");
        style.size = *percent / 100;
    }
    if (!color.empty()) {
        uint8_t rgba[4];
        if (av_parse_color(rgba, color.c_str(), -1, nullptr) < 0)
            return UsageError("--title-color '" + color +
                              "': not a colour; give a name (gold), #RRGGBB or 0xRRGGBB, and "
                              "@0.5 for half of it");
        style.color = color;
    }
    using V = TitleStyle::Vertical;
    using H = TitleStyle::Horizontal;
    struct Named {
        const char* name;
        V vertical;
        H horizontal;
    };
    static constexpr Named kNames[] = {
        {"auto", V::Auto, H::Centre},        {"center", V::Centre, H::Centre},
        {"top", V::Top, H::Centre},          {"bottom", V::Bottom, H::Centre},
        {"left", V::Centre, H::Left},        {"right", V::Centre, H::Right},
        {"top-left", V::Top, H::Left},       {"top-right", V::Top, H::Right},
        {"bottom-left", V::Bottom, H::Left}, {"bottom-right", V::Bottom, H::Right}};
    if (position.empty()) return style;
    for (const Named& n : kNames)
        if (position == n.name) {
            style.vertical = n.vertical;
            style.horizontal = n.horizontal;
            return style;
        }
    return UsageError("--title-position '" + position +
                      "': give auto, center, top, bottom, left, right, top-left, top-right, "
                      "bottom-left or bottom-right");
}

Result<TitleLayout> LayoutTitle(const std::string& text, const std::string& font, int width,
                                int height, const TitleStyle& style) {
    if (width <= 0 || height <= 0) return Fail("--title: the picture has no size");
    const std::string picture = std::to_string(width) + "x" + std::to_string(height);
    if (const size_t bad = DecodeUtf8(text).badByte; bad != std::string::npos)
        return Fail("--title: not UTF-8 text (byte " + std::to_string(bad + 1) + ")");
    // Tidied again (TitleText's words come out unchanged): no control character reaches drawtext.
    const Decoded decoded = DecodeUtf8(Tidy(text));
    TitleLayout layout;
    layout.color = style.color;
    std::vector<std::u32string> given(1);
    for (char32_t c : decoded.text) {
        if (c == '\n')
            given.emplace_back();
        else
            given.back() += c;
    }
    if (std::all_of(given.begin(), given.end(), [](auto& l) { return l.empty(); }))
        return Fail("--title: has no text");

    Result<Font> opened = OpenFont(font, decoded.text);
    if (!opened) return opened.error();
    FT_Face face = opened->face.get();
    layout.fontFile = opened->file;

    const int shorter = std::min(width, height);
    const int margin = static_cast<int>(std::lround(0.05 * shorter));
    const int room = width - 2 * margin;  // for the widest line
    const int tallest = height / 3;       // for the block: a caption, not a poster
    const int least = std::max(8, static_cast<int>(std::lround(0.025 * shorter)));
    const Shape shape = ShapeOf(width, height);
    const double wanted = style.size > 0 ? style.size * shorter : shape.fontSize;
    int size = std::max(least, static_cast<int>(std::lround(wanted)));
    // A line too wide shrinks the letters to three quarters of their size at most, and is broken
    // into lines below that: a long title stays readable.
    const int whole = std::max(least, static_cast<int>(std::lround(0.75 * size)));
    std::vector<std::u32string> lines;
    std::vector<LineSize> sizes;
    int ascender = 0, pitch = 0, block = 0, outline = 0, widest = 0;
    Glyphs glyphs(*opened);
    // The lines as given, or broken to fit (evened or not), measured at the current size.
    auto place = [&](bool wrap, bool even) -> Status {
        if (!wrap) {
            lines = given;
        } else {
            Result<std::vector<std::u32string>> broken =
                Wrapped(glyphs, given, room - 2 * outline, even);
            if (!broken)
                return Fail(opened->name + ": " + layout.fontFile + ": " + broken.message());
            lines = std::move(*broken);
        }
        sizes.assign(lines.size(), LineSize{});
        for (size_t i = 0; i < lines.size(); ++i) {
            Result<LineSize> measured = Measure(glyphs, lines[i]);
            if (!measured)
                return Fail(opened->name + ": " + layout.fontFile + ": " + measured.message());
            sizes[i] = *measured;
        }
        const FT_Size_Metrics& m = face->size->metrics;
        block = ascender + static_cast<int>(lines.size() - 1) * pitch +
                static_cast<int>((-m.descender + 63) >> 6) + 2 * outline;
        widest = 0;
        for (const LineSize& s : sizes) widest = std::max(widest, s.advance + 2 * outline);
        return {};
    };
    for (;;) {
        if (glyphs.Resize(size))
            return Fail(opened->name + ": " + layout.fontFile + " cannot be sized");
        const FT_Size_Metrics& m = face->size->metrics;
        ascender = static_cast<int>((m.ascender + 63) >> 6);
        pitch = static_cast<int>((m.height + 32) >> 6);
        outline = std::max(OutlineWidth(size), ShadowOffset(size));
        // The lines as given, then (once the letters are as small as a whole line may make them)
        // broken to fit.
        bool wrapped = false;
        for (int attempt = 0; attempt < (size <= whole ? 2 : 1); ++attempt) {
            wrapped = attempt == 1;
            if (Status placed = place(wrapped, false); !placed) return placed.error();
            if (widest <= room && block <= tallest) break;
        }
        if (widest <= room && block <= tallest) {
            if (wrapped)
                if (Status placed = place(true, true); !placed) return placed.error();
            break;
        }
        if (size == least) {
            if (widest > room)
                return Fail("--title: the title does not fit a " + picture +
                            " picture (its longest word is " + std::to_string(widest) +
                            " px wide in the smallest letters, " + std::to_string(size) +
                            " px, and " + std::to_string(std::max(room, 0)) +
                            " px fit); shorten it");
            return Fail("--title: the title does not fit a " + picture + " picture (" +
                        std::to_string(lines.size()) + " lines need " + std::to_string(block) +
                        " px in the smallest letters, " + std::to_string(size) +
                        " px, and a title may take a third of the height, " +
                        std::to_string(tallest) + " px); use fewer lines or words");
        }
        const double scale =
            std::min(static_cast<double>(room) / widest, static_cast<double>(tallest) / block);
        const int next = std::max(least, std::min(size - 1, static_cast<int>(size * scale)));
        // Down to a whole line's smallest first, where breaking the lines is tried.
        size = size > whole ? std::max(whole, next) : next;
    }
    layout.fontSize = size;

    const int lowest = height - margin - block;  // the block's top when it sits on the margin
    int top = lowest;
    switch (style.vertical) {
        case TitleStyle::Vertical::Auto:
            if (shape.blockCentre > 0)
                top = std::min(lowest, static_cast<int>(
                                           std::lround(shape.blockCentre * height - block / 2.0)));
            break;
        case TitleStyle::Vertical::Top:
            top = margin;
            break;
        case TitleStyle::Vertical::Centre:
            top = (height - block) / 2;
            break;
        case TitleStyle::Vertical::Bottom:
            break;
    }
    for (size_t i = 0; i < lines.size(); ++i) {
        const int baseline = top + outline + ascender + static_cast<int>(i) * pitch;
        TitleLayout::Line line;
        for (char32_t c : lines[i]) line.text += Utf8(c);
        line.width = sizes[i].advance;
        // The runs of letters of one face each, side by side: nothing kerns across them.
        std::vector<std::pair<int, std::u32string>> runs;
        for (char32_t c : lines[i]) {
            const int f = glyphs.FaceOf(c);
            if (runs.empty() || runs.back().first != f) runs.emplace_back(f, U"");
            runs.back().second += c;
        }
        line.x = style.horizontal == TitleStyle::Horizontal::Left ? margin + outline
                 : style.horizontal == TitleStyle::Horizontal::Right
                     ? width - margin - outline - line.width
                     : (width - line.width) / 2;
        // drawtext puts a line's highest glyph at y: aligning each line's own top to its
        // baseline keeps the baselines evenly spaced whatever letters the lines hold.
        line.y = lines[i].empty() ? baseline - ascender : baseline - sizes[i].ascent;
        int pen = line.x;
        for (const auto& [f, letters] : runs) {
            Result<LineSize> measured = Measure(glyphs, letters);
            if (!measured)
                return Fail(opened->name + ": " + layout.fontFile + ": " + measured.message());
            TitleLayout::Line::Run run;
            run.fontFile = opened->files[static_cast<size_t>(f)];
            for (char32_t c : letters) run.text += Utf8(c);
            run.x = pen;
            run.y = baseline - measured->ascent;
            pen += measured->advance;
            line.runs.push_back(std::move(run));
        }
        line.height =
            baseline + static_cast<int>((-face->size->metrics.descender + 63) >> 6) - line.y;
        layout.lines.push_back(std::move(line));
    }
    return layout;
}

Result<AVFilterContext*> AddTitleFilters(AVFilterGraph* graph, AVFilterContext* input,
                                         const TitleLayout& layout) {
    if (!avfilter_get_by_name("drawtext"))
        return Fail("--title: this FFmpeg has no drawtext filter to draw titles with");
    AVFilterContext* last = input;
    for (const TitleLayout::Line& line : layout.lines)
        for (const TitleLayout::Line::Run& run : line.runs) {
            // A blank line only spaces the others, and spaces alone draw nothing.
            if (run.text.find_first_not_of(' ') == std::string::npos) continue;
            // Values, never a filter-graph string: nothing in the text or the font's path can
            // change what the graph does, and `expansion` none keeps '%{...}' as letters.
            const std::string size = std::to_string(layout.fontSize);
            const std::string shadow = std::to_string(ShadowOffset(layout.fontSize));
            Result<AVFilterContext*> filter =
                AddFilter(graph, "drawtext",
                          {{"fontfile", run.fontFile},
                           {"text", run.text},
                           {"expansion", "none"},
                           {"fontsize", size},
                           {"x", std::to_string(run.x)},
                           {"y", std::to_string(run.y)},
                           {"fontcolor", layout.color},
                           {"bordercolor", "black@0.45"},
                           {"borderw", std::to_string(OutlineWidth(layout.fontSize))},
                           {"shadowcolor", "black@0.4"},
                           {"shadowx", shadow},
                           {"shadowy", shadow}});
            Status linked = filter ? Link(last, *filter) : Status(filter.error());
            if (!linked)
                return Fail("--title: cannot draw with " + run.fontFile + ": " + linked.message());
            last = *filter;
        }
    return last;
}

}  // namespace orvel
