// The output formats `orvel render -o` takes: one row per name (an extension, a picture
// sequence's pattern, "-", a live stream's scheme) with its kind, container, encodings, defaults
// and the words the help and the messages use for it. Everything that chooses by OUT's name reads
// this table; a new format is a row here and, for a new kind, its sink.
#pragma once

#include <cstdint>
#include <functional>
#include <span>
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

// The --preset names, x264's, fastest first; every encoder row says what each means to it.
inline constexpr const char* kPresets[] = {"ultrafast", "superfast", "veryfast",
                                           "faster",    "fast",      "medium",
                                           "slow",      "slower",    "veryslow"};
inline constexpr int kPresetCount = static_cast<int>(sizeof kPresets / sizeof kPresets[0]);
// The preset's place in kPresets, kPresetCount for none given (""), -1 for no preset of ours.
int PresetIndex(const std::string& preset);

// How the pipeline fits an encoder to the memory budget (video_sink.cpp).
enum class EncoderMemory { Own, X264, SvtAv1 };

// A video encoder of libavcodec and how orvel tells it what it is asked for. Options are written
// as FFmpeg's dictionary text, "key=value key=value" (av_dict_parse_string, pairs apart by a
// space), "{gop}" standing for the key frames' interval in pictures.
struct VideoEncoder {
    const char* name;          // libavcodec's: "libx264"
    const char* always = "";   // given to every encode
    // The speed for each --preset in kPresets' order, and last for none given (the default
    // encode's); empty for an encoder without a speed of ours.
    const char* speeds[kPresetCount + 1] = {};
    // A fixed key-frame interval beside gop_size and keyint_min: no key frames at scene cuts.
    const char* keyFrames = "";
    EncoderMemory memory = EncoderMemory::Own;
    const char* appleTag = nullptr;  // the tag Apple's players want in .mp4 and .mov ("hvc1")
};

// A video codec that --codec chooses, with what its encoder takes: the encoders for it that
// Debian's FFmpeg has (the first found is used), its quality scale, the pixel formats
// --pixel-format may ask for (the first is its default), and the largest picture it takes.
struct VideoCodec {
    const char* name;   // as --codec takes it: "h264"
    const char* shown;  // as messages and the help show it: "H.264"
    const char* help;   // more for the help of --codec, "" for nothing
    AVCodecID id;
    std::span<const VideoEncoder* const> encoders;
    CrfRange crf;
    std::span<const AVPixelFormat> pixels;
    // The largest picture the codec takes (its highest level's), 0: no limit of its own.
    int64_t maxPixels = 0;
    const char* maxPicture = "";  // as the message shows it: "8192x4352 at level 6.2"
    // And the most pixels a second (0: no limit), the sides counted in whole blocks of this many
    // pixels, as the codec's levels count them (H.264's 16x16 macroblocks).
    int64_t maxPixelRate = 0;
    int levelBlock = 1;
};
std::span<const VideoCodec> VideoCodecs();

// An audio codec that --audio-codec chooses (besides copy, which copies the input's sound as it
// is); bitRate 0 for a lossless one.
struct AudioCodec {
    const char* name;   // "aac"
    const char* shown;  // "AAC"
    AVCodecID id;
    const char* encoder;
    int64_t bitRate;
};
std::span<const AudioCodec> AudioCodecs();

// How one format's pictures and sound are encoded: the codec rows it refers to, the encoder
// chosen for its video, and its pixels. A format without FFmpeg's encoders (PNG, raw frames)
// names only its pixels.
struct Encoding {
    const char* codec = "";  // the name the help and the messages use: "H.264", "ProRes 4444"
    const VideoCodec* videoCodec = nullptr;
    const VideoEncoder* videoEncoder = nullptr;
    AVPixelFormat pixels = AV_PIX_FMT_NONE;  // what the sink takes from the pipeline
    const AudioCodec* audioCodec = nullptr;  // none: no sound
    const char* help = "";                   // the encoding in the help's words: "VP9 + Opus"

    AVCodecID video() const { return videoCodec ? videoCodec->id : AV_CODEC_ID_NONE; }
    CrfRange crf() const { return videoCodec ? videoCodec->crf : CrfRange{}; }
    AVCodecID audio() const { return audioCodec ? audioCodec->id : AV_CODEC_ID_NONE; }
    int64_t audioBitRate() const { return audioCodec ? audioCodec->bitRate : 0; }
};

// The help of --codec and --audio-codec: each codec's name, with what the help says of it and
// the formats whose default it is ("h264 (H.264, the default but for .webm)").
std::string VideoCodecsHelp();
std::string AudioCodecsHelp();
// The default audio bit rates: "192k for AAC and MP3, 128k for Opus".
std::string AudioBitRatesHelp();

// The bit rate a live stream is bounded to unless told otherwise: what streaming services ask
// for at that size and rate (4.5 Mbit/s at 1280x720 and 60 frames a second, 6 at 1920x1080).
int64_t StreamingBitRate(int width, int height, double fps);

// Whether FFmpeg's `muxer` can hold `codec` (for the MPEG-TS muxer, which does not say, what it
// is known to carry).
bool Holds(const char* muxer, AVCodecID codec);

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

// What the command line asks of a video output's encoding; empty: the row's.
struct EncodingRequest {
    std::string codec, pixels, audio;
    bool transparent = false;
};

// The encoding a video row writes with the choices of `request`: another video codec (its
// encoder, quality scale and pixel format), another pixel format, another audio codec. An error
// names the option, what is wrong and what would do (the container cannot hold the codec, FFmpeg
// here has no encoder for it, the encoder takes no such pixel format).
Result<Encoding> EncodingFor(const OutputFormat& format, const EncodingRequest& request);

// Every row, in the order the help lists them.
const std::vector<OutputFormat>& OutputFormats();

// The row OUT's name asks for, or an error naming OUT (no extension, one that is not a row's, or
// a picture sequence's name with more than one number field). An extension of no row that
// FFmpeg writes a container for, and whose container takes H.264 and AAC (.avi, .3gp, .nut),
// is a video of that container.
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
