// The output formats `orvel render -o` takes: one row per name (an extension, a picture
// sequence's pattern, "-", a live stream's scheme) with its kind, container, encodings, defaults
// and the words the help and the messages use for it. Everything that chooses by OUT's name reads
// this table; a new format is a row here and, for a new kind, its sink.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "engine/result.h"
#include "host/av_owners.h"

extern "C" {
#include <libavcodec/codec_id.h>
#include <libavutil/pixfmt.h>
}

namespace orvel {

enum class OutputKind { Video, Picture, PictureSequence, RawStdout, Gif, Live };

// A quality scale of the encoder's own (libx264's and libvpx's crf): lower is better.
struct CrfRange {
    int min = 0, max = -1, byDefault = 0;  // max < 0: no quality setting, and no --preset either
    bool given() const { return max >= 0; }
};

// How one format's pictures and sound are encoded. A format without FFmpeg's encoders (PNG, raw
// frames) names only its pixels.
struct Encoding {
    const char* codec = "";  // the name the help and the messages use: "H.264", "ProRes 4444"
    AVCodecID video = AV_CODEC_ID_NONE;
    const char* videoEncoder = nullptr;      // libavcodec's encoder name
    AVPixelFormat pixels = AV_PIX_FMT_NONE;  // what the sink takes from the pipeline
    AVCodecID audio = AV_CODEC_ID_NONE;      // none: no sound
    const char* audioEncoder = nullptr;
    int64_t audioBitRate = 0;  // bits a second; 0 for PCM
    CrfRange crf{};
    const char* help = "";  // the encoding in the help's words: "VP9 with alpha + Opus"
};

struct OutputFormat {
    // How `name` is matched against OUT, case aside: OUT ends with it (".mp4"); OUT ends with it
    // and holds one number field (".png" as "name%05d.png"); OUT is it ("-"); OUT starts with it
    // ("rtmp://").
    enum class Match { Extension, Sequence, Exact, Scheme };
    const char* name = "";
    Match match = Match::Extension;
    OutputKind kind = OutputKind::Video;
    const char* muxer = nullptr;  // FFmpeg's muxer; nullptr for the sinks of our own
    Encoding opaque{};
    bool carriesAlpha = false;  // --transparent takes `alpha`
    Encoding alpha{};
    int width = 1280, height = 720;  // the default size
    const char* fps = "60";          // the default rate, as --fps takes it
    int maxFps = 240;                // --fps above this is refused for this format
    bool batch = false;              // a batch's --format may name it
    const char* help = "";           // what it is, in the help's words
    const char* noun = "";           // what it is, in a message: "a GIF"

    const Encoding& EncodingFor(bool transparent) const { return transparent ? alpha : opaque; }
    // The text a name is shown as in lists: ".mp4", "%d.png", "-", "rtmp://".
    std::string Shown() const;
};

// Every row, in the order the help lists them.
const std::vector<OutputFormat>& OutputFormats();

// The row OUT's name asks for, or an error naming OUT (no extension, one that is not a row's, or
// a picture sequence's name with more than one number field).
Result<const OutputFormat*> FindOutputFormat(const std::string& out);

// The row's kind; the same errors.
Result<OutputKind> KindOfOutput(const std::string& out);

// An output URL that FFmpeg writes as a live stream (a Scheme row).
bool IsLiveOutput(const std::string& out);

// The names of the rows that `keep` keeps, each once, joined as "a, b, c or d" (the last with
// `last`, "or" by default; with nullptr, a comma like the others); `show` says how a row is shown.
std::string ListFormats(const std::function<bool(const OutputFormat&)>& keep,
                        const std::function<std::string(const OutputFormat&)>& show,
                        const char* last = "or");

// The help's paragraph on the outputs: every row, rows of the same help together.
std::string OutputsHelp();

// A default as the help tells it: the first row's `value`, then each other value with the rows
// that have it ("1280x720; 480x270 for .gif").
std::string DefaultsHelp(const std::function<std::string(const OutputFormat&)>& value);

// The highest crf any encoding takes.
int HighestCrf();

}  // namespace orvel
