#include "host/output/formats.h"

#include <algorithm>
#include <cctype>
#include <cstring>
#include <map>
#include <mutex>

#include "engine/text.h"
#include "host/av_owners.h"
#include "host/output/sink.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/pixdesc.h>
}

namespace orvel {

namespace {

using Match = OutputFormat::Match;

// The encoders, and how each is told --preset and a fixed key-frame interval. libx264 without a
// --preset: medium with motion searched for whole macroblocks only, as in x264's fastest presets
// (intra prediction keeps its 8x8 and 4x4 blocks), in two reference frames, not three. x265
// prints a page of its own at the start unless told not to. The others' speeds are as near to
// x264's presets as their own scales go: SVT-AV1's preset (0 slowest to 13), libaom's cpu-used (0
// to 8), libvpx's deadline and cpu-used, whose "good" mode runs at a quarter of the speed of
// "realtime" for a picture we could not tell apart, so the everyday presets use realtime and only
// the slow ones buy the better compression. libvpx runs on one thread unless told otherwise;
// tiles and row threading let it use the threads it is given.
constexpr VideoEncoder kX264{
    .name = "libx264",
    .speeds = {"preset=ultrafast", "preset=superfast", "preset=veryfast", "preset=faster",
               "preset=fast", "preset=medium", "preset=slow", "preset=slower", "preset=veryslow",
               "preset=medium partitions=i8x8,i4x4 refs=2"},
    .keyFrames = "sc_threshold=0",
    .memory = EncoderMemory::X264};
constexpr VideoEncoder kX265{
    .name = "libx265",
    .always = "x265-params=log-level=error",
    .speeds = {"preset=ultrafast", "preset=superfast", "preset=veryfast", "preset=faster",
               "preset=fast", "preset=medium", "preset=slow", "preset=slower", "preset=veryslow",
               "preset=medium"},
    .keyFrames = "x265-params=log-level=error:keyint={gop}:min-keyint={gop}:scenecut=0",
    .appleTag = "hvc1"};
constexpr VideoEncoder kSvtAv1{
    .name = "libsvtav1",
    .speeds = {"preset=12", "preset=11", "preset=10", "preset=9", "preset=8", "preset=7",
               "preset=5", "preset=4", "preset=2", "preset=8"},
    .memory = EncoderMemory::SvtAv1};
constexpr VideoEncoder kAom{
    .name = "libaom-av1",
    .always = "row-mt=1",
    .speeds = {"cpu-used=8", "cpu-used=8", "cpu-used=8", "cpu-used=8", "cpu-used=8",
               "cpu-used=6", "cpu-used=4", "cpu-used=4", "cpu-used=4", "cpu-used=8"}};
constexpr VideoEncoder kVpx{
    .name = "libvpx-vp9",
    .always = "row-mt=1 tile-columns=2",
    .speeds = {"deadline=realtime cpu-used=8", "deadline=realtime cpu-used=8",
               "deadline=realtime cpu-used=8", "deadline=realtime cpu-used=6",
               "deadline=realtime cpu-used=6", "deadline=realtime cpu-used=6",
               "deadline=good cpu-used=4", "deadline=good cpu-used=2", "deadline=good cpu-used=1",
               "deadline=realtime cpu-used=6"}};
// ProRes has one quality of its own (no crf, no preset): its profile follows the pixels.
constexpr VideoEncoder kProResKs{.name = "prores_ks"};

// The largest picture of the highest level of H.264, H.265, VP9 and AV1 alike (H.264's 139264
// macroblocks): 8192x4352. Bigger pictures take gigabytes for a few frames and are tagged with a
// level they exceed.
constexpr int64_t kLevelPixels = 139264 * 256;
// The size of kLevelPixels in words: 8192 * 4352 = 35651584 = 139264 * 256. The encodings carry
// both, so they have to change together.
constexpr const char* kLevelPicture = "8192x4352 at its highest level";
// And at most 120 such pictures a second (H.264's 16711680 macroblocks a second, H.265's and
// AV1's 4278190080 luma samples); VP9 a little more. Beyond, libx264 tags its highest level all
// the same.
constexpr int64_t kLevelRate = kLevelPixels * 120;
// This is 132 pictures of kLevelPixels a second.
constexpr int64_t kVp9LevelRate = 4706009088;

constexpr AVPixelFormat kYuv[] = {AV_PIX_FMT_YUV420P,     AV_PIX_FMT_YUV422P,
                                  AV_PIX_FMT_YUV444P,     AV_PIX_FMT_YUV420P10LE,
                                  AV_PIX_FMT_YUV422P10LE, AV_PIX_FMT_YUV444P10LE};
constexpr AVPixelFormat kAv1Pixels[] = {AV_PIX_FMT_YUV420P, AV_PIX_FMT_YUV420P10LE};
constexpr AVPixelFormat kProResPixels[] = {AV_PIX_FMT_YUV422P10LE, AV_PIX_FMT_YUV444P10LE};
constexpr const VideoEncoder* kH264Encoders[] = {&kX264};
constexpr const VideoEncoder* kH265Encoders[] = {&kX265};
// SVT-AV1 runs many times as fast as libaom at the speeds a render wants.
constexpr const VideoEncoder* kAv1Encoders[] = {&kSvtAv1, &kAom};
constexpr const VideoEncoder* kVp9Encoders[] = {&kVpx};
constexpr const VideoEncoder* kProResEncoders[] = {&kProResKs};

// The codecs --codec chooses among. libx264's crf runs 0 to 51 and libvpx's 0 to 63; the
// defaults were chosen by eye and size on the flower (bench/encode for H.264), and H.265's and
// AV1's give about the picture of H.264's 20.
constexpr VideoCodec kVideoCodecs[] = {
    {.name = "h264",
     .shown = "H.264",
     .help = "H.264",
     .id = AV_CODEC_ID_H264,
     .encoders = kH264Encoders,
     .crf = {.min = 0, .max = 51, .byDefault = 20},
     .pixels = kYuv,
     .maxPixels = kLevelPixels,
     .maxPicture = kLevelPicture,
     .maxPixelRate = kLevelRate,
     .levelBlock = 16},
    {.name = "h265",
     .shown = "H.265",
     .help = "H.265",
     .id = AV_CODEC_ID_HEVC,
     .encoders = kH265Encoders,
     .crf = {.min = 0, .max = 51, .byDefault = 24},
     .pixels = kYuv,
     .maxPixels = kLevelPixels,
     .maxPicture = kLevelPicture,
     .maxPixelRate = kLevelRate,
     .levelBlock = 8},
    {.name = "av1",
     .shown = "AV1",
     .help = "",
     .id = AV_CODEC_ID_AV1,
     .encoders = kAv1Encoders,
     .crf = {.min = 0, .max = 63, .byDefault = 35},
     .pixels = kAv1Pixels,
     .maxPixels = kLevelPixels,
     .maxPicture = kLevelPicture,
     .maxPixelRate = kLevelRate},
    {.name = "vp9",
     .shown = "VP9",
     .help = "",
     .id = AV_CODEC_ID_VP9,
     .encoders = kVp9Encoders,
     .crf = {.min = 0, .max = 63, .byDefault = 32},
     .pixels = kYuv,
     .maxPixels = kLevelPixels,
     .maxPicture = kLevelPicture,
     .maxPixelRate = kVp9LevelRate},
    // ProRes 422 HQ, or 4444 in 4:4:4; one quality of its own.
    {.name = "prores",
     .shown = "ProRes",
     .help = "ProRes 422 HQ, 4444 with --pixel-format yuv444p10le",
     .id = AV_CODEC_ID_PRORES,
     .encoders = kProResEncoders,
     .crf = {},
     .pixels = kProResPixels},
};
constexpr const VideoCodec& kH264 = kVideoCodecs[0];
constexpr const VideoCodec& kVp9 = kVideoCodecs[3];
constexpr const VideoCodec& kProRes = kVideoCodecs[4];

constexpr AudioCodec kAudioCodecs[] = {
    {"aac", "AAC", AV_CODEC_ID_AAC, "aac", 192000},
    {"opus", "Opus", AV_CODEC_ID_OPUS, "libopus", 128000},
    {"mp3", "MP3", AV_CODEC_ID_MP3, "libmp3lame", 192000},
    {"flac", "FLAC", AV_CODEC_ID_FLAC, "flac", 0},
    {"pcm", "PCM", AV_CODEC_ID_PCM_S16LE, "pcm_s16le", 0},
};
constexpr const AudioCodec& kAac = kAudioCodecs[0];
constexpr const AudioCodec& kOpus = kAudioCodecs[1];
constexpr const AudioCodec& kPcm = kAudioCodecs[4];

// The encodings the rows share.
constexpr Encoding kH264Aac{.codec = "H.264",
                            .videoCodec = &kH264,
                            .videoEncoder = &kX264,
                            .pixels = AV_PIX_FMT_YUV420P,
                            .audioCodec = &kAac,
                            .help = "H.264 + AAC"};
constexpr Encoding kVp9Opus{.codec = "VP9",
                            .videoCodec = &kVp9,
                            .videoEncoder = &kVpx,
                            .pixels = AV_PIX_FMT_YUV420P,
                            .audioCodec = &kOpus,
                            .help = "VP9 + Opus"};
// VP9 carries its alpha as a second stream that libvpx reads; its crf and preset apply to both.
constexpr Encoding WithAlpha(Encoding e, AVPixelFormat pixels, const char* help) {
    e.pixels = pixels;
    e.help = help;
    return e;
}
constexpr Encoding kVp9AlphaOpus =
    WithAlpha(kVp9Opus, AV_PIX_FMT_YUVA420P, "VP9 with alpha + Opus");
// What editors take as a master with alpha: ProRes 4444, the alpha kept in 16 bits.
constexpr Encoding kProResPcm{.codec = "ProRes 4444",
                              .videoCodec = &kProRes,
                              .videoEncoder = &kProResKs,
                              .pixels = AV_PIX_FMT_YUVA444P10LE,
                              .audioCodec = &kPcm,
                              .help = "ProRes 4444 + PCM"};
// The sinks of our own: what they take from the pipeline.
constexpr Encoding kPng{.codec = "PNG", .pixels = AV_PIX_FMT_RGB24, .help = "RGB"};
constexpr Encoding kPngAlpha{.codec = "PNG", .pixels = AV_PIX_FMT_RGBA, .help = "RGBA"};
constexpr Encoding kGif{.codec = "GIF", .pixels = AV_PIX_FMT_BGRA, .help = "256 colours"};
constexpr Encoding kRawBgra{.codec = "raw BGRA", .pixels = AV_PIX_FMT_BGRA, .help = "BGRA"};

// The pattern that Video() copies for each video row. A row that differs, as .webm does, changes
// its own copy afterwards.
const OutputFormat kVideo{.match = Match::Extension,
                          .kind = OutputKind::Video,
                          .opaque = kH264Aac,
                          .batch = true,
                          .help = "H.264 + AAC",
                          .noun = "a video"};

// The row gets the caller's pointers, so both texts have to outlive it: the table passes literals,
// and OtherContainer passes a string it stores beside the row.
OutputFormat Video(const char* extension, const char* muxer) {
    OutputFormat f = kVideo;
    f.name = extension;
    f.muxer = muxer;
    return f;
}

OutputFormat Live(const char* scheme, const char* muxer, const char* help) {
    return {.name = scheme,
            .match = Match::Scheme,
            .kind = OutputKind::Live,
            .muxer = muxer,
            .opaque = kH264Aac,
            .help = help,
            .noun = "a live stream"};
}

// The order of the rows matters. The first is the usual case that DefaultsHelp compares the others
// with, and OutputsHelp joins neighbours only, so rows with the same help text stand together. The
// .png row for one picture comes before the one for a sequence, which FindOutputFormat lets take
// over when the name has a number field.
std::vector<OutputFormat> MakeTable() {
    std::vector<OutputFormat> rows;
    rows.push_back(Video(".mp4", "mp4"));
    rows.push_back(Video(".mkv", "matroska"));
    rows.push_back(Video(".m4v", "ipod"));  // MP4 as Apple's devices name it
    // MPEG-TS, as broadcast and cameras write it (.m2ts in Blu-ray's packets of 192 bytes).
    for (const char* extension : {".ts", ".m2ts", ".mts"})
        rows.push_back(Video(extension, "mpegts"));
    rows.push_back(Video(".flv", "flv"));
    // Without alpha a .mov is H.264 like the other videos; only a transparent one becomes ProRes
    // with PCM sound.
    OutputFormat mov = Video(".mov", "mov");
    mov.carriesAlpha = true;
    mov.alpha = kProResPcm;
    rows.push_back(mov);
    OutputFormat webm = Video(".webm", "webm");
    webm.opaque = kVp9Opus;
    webm.carriesAlpha = true;
    webm.alpha = kVp9AlphaOpus;
    webm.help = "VP9 + Opus";
    rows.push_back(webm);
    rows.push_back({.name = ".png",
                    .match = Match::Extension,
                    .kind = OutputKind::Picture,
                    .opaque = kPng,
                    .carriesAlpha = true,
                    .alpha = kPngAlpha,
                    .batch = true,
                    .help = "one frame, at --at",
                    .noun = "a single .png picture"});
    rows.push_back({.name = ".png",
                    .match = Match::Sequence,
                    .kind = OutputKind::PictureSequence,
                    .opaque = kPng,
                    .carriesAlpha = true,
                    .alpha = kPngAlpha,
                    .help = "one picture per frame",
                    .noun = "a picture sequence"});
    // A GIF is for a short clip shared on the web: small, and at a rate its 1/100 s delays keep.
    rows.push_back(
        {.name = ".gif",
         .match = Match::Extension,
         .kind = OutputKind::Gif,
         .muxer = "gif",
         .opaque = kGif,
         .width = 480,
         .height = 270,
         .fps = "20",
         .maxFps = 50,
         .batch = true,
         .help = "an animated GIF that loops, with a palette made for the clip; no sound",
         .noun = "a GIF"});
    rows.push_back({.name = "-",
                    .match = Match::Exact,
                    .kind = OutputKind::RawStdout,
                    .opaque = kRawBgra,
                    .help = "raw BGRA frames on standard output",
                    .noun = "raw frames"});
    for (const char* scheme : {"rtmp://", "rtmps://"})
        rows.push_back(Live(scheme, "flv", "a live stream: H.264 + AAC in FLV, sent in real time"));
    for (const char* scheme : {"srt://", "udp://", "tcp://"})
        rows.push_back(
            Live(scheme, "mpegts", "a live stream: H.264 + AAC in MPEG-TS, sent in real time"));
    return rows;
}

bool EndsWithLower(const std::string& s, const std::string& tail) {
    return s.size() >= tail.size() && Lowered(s.substr(s.size() - tail.size())) == tail;
}

// Sequence rows are left out as their extension is listed already, and schemes because the
// messages using this are about file names.
std::string Extensions() {
    return ListFormats(
        [](const OutputFormat& f) {
            return f.match == Match::Extension || f.match == Match::Exact;
        },
        [](const OutputFormat& f) { return std::string(f.name); });
}

// Video rows made for the extensions of no row whose container FFmpeg writes and can put H.264
// and AAC in, once each; node-based, so the rows stay where they are.
const OutputFormat* OtherContainer(const std::string& extension) {
    // The lock is held to the end, through the calls to Holds, which takes a mutex of its own.
    // Holds never calls back here, so the two are always taken in this order.
    static std::mutex mutex;
    static std::map<std::string, std::pair<OutputFormat, std::string>> made;
    std::lock_guard lock(mutex);
    if (auto it = made.find(extension); it != made.end()) return &it->second.first;
    // FFmpeg guesses by file name, so the extension gets a one-letter stem. A refusal is not
    // remembered: the same extension is asked about again next time.
    const AVOutputFormat* muxer = av_guess_format(nullptr, ("x" + extension).c_str(), nullptr);
    if (!muxer || !Holds(muxer->name, AV_CODEC_ID_H264) || !Holds(muxer->name, AV_CODEC_ID_AAC))
        return nullptr;
    // The entry is made only once the container has passed, so whatever the map holds is a
    // finished row. The name is stored first and the row made from the stored copy, since the
    // caller's string may be gone long before the row is.
    auto& [row, name] = made[extension];
    name = extension;
    row = Video(name.c_str(), muxer->name);
    row.batch = false;
    return &row;
}

std::string PixelsName(AVPixelFormat pixels) {
    // FFmpeg gives null for a format it does not know, and a std::string cannot be made from null.
    const char* name = av_get_pix_fmt_name(pixels);
    return name ? name : "?";
}

}  // namespace

// A size between two steps takes the higher one: 1600x900 at 30 frames a second counts as 1080 and
// gets 4,500,000. The limit of 31 leaves room for rates near 30, so 29.97 and 30 use the lower
// column, and 50 or 60 the higher.
int64_t StreamingBitRate(int width, int height, double fps) {
    // The lower ends of the ranges YouTube and Twitch give, by the picture's height; above 30
    // frames a second, half as much again.
    struct Step {
        int height;
        int64_t at30, at60;
    };
    static constexpr Step kSteps[] = {
        {360, 1'000'000, 1'500'000},   {480, 1'500'000, 2'250'000},
        {720, 3'000'000, 4'500'000},   {1080, 4'500'000, 6'000'000},
        {1440, 9'000'000, 13'500'000}, {2160, 20'000'000, 30'000'000}};
    const int side = std::min(width, height);  // a tall picture as its wide twin
    for (const Step& step : kSteps)
        if (side <= step.height) return fps > 31 ? step.at60 : step.at30;
    // Reached only when the shorter side is above 2160.
    return fps > 31 ? 45'000'000 : 30'000'000;
}

namespace {

// Whether the muxer takes a stream of `codec` as it sets up: the MP4 family refuses some codecs
// only there (mov takes no AV1, VP9 or Opus), where the codec tag lists say nothing against them.
bool SetsUpWith(const AVOutputFormat* format, AVCodecID codec) {
    // A muxer that writes its own files (HLS, through an MPEG-TS muxer of each segment) is not
    // set up without them: FFmpeg's HLS muxer, set up and freed unwritten, leaks the buffer of
    // its first segment. Its segments' muxer answers for the codecs when the output is opened.
    if (format->flags & AVFMT_NOFILE) return true;
    AVFormatContext* raw = nullptr;
    if (avformat_alloc_output_context2(&raw, format, nullptr, nullptr) < 0 || !raw) return false;
    OutputPtr output(raw);
    AVStream* stream = avformat_new_stream(raw, nullptr);
    const AVCodecDescriptor* described = avcodec_descriptor_get(codec);
    if (!stream || !described) return false;
    AVCodecParameters* p = stream->codecpar;
    p->codec_id = codec;
    p->codec_type = described->type;
    if (described->type == AVMEDIA_TYPE_VIDEO) {
        p->width = p->height = 64;
        stream->time_base = AVRational{1, 60};
        stream->avg_frame_rate = AVRational{60, 1};
    } else {
        p->sample_rate = 48000;
        p->frame_size = 1024;
        const AVChannelLayout stereo = AV_CHANNEL_LAYOUT_STEREO;
        av_channel_layout_copy(&p->ch_layout, &stereo);
        stream->time_base = AVRational{1, 48000};
    }
    if (avio_open_dyn_buf(&raw->pb) < 0) return false;
    const int rc = avformat_init_output(raw, nullptr);
    uint8_t* written = nullptr;
    avio_close_dyn_buf(raw->pb, &written);
    av_free(written);
    raw->pb = nullptr;
    return rc >= 0;
}

}  // namespace

// Answers from a cache after the first question for a container and codec, since SetsUpWith builds
// a whole output to find out. A null or unknown muxer holds nothing, which is how a row without
// one refuses every codec.
bool Holds(const char* muxer, AVCodecID codec) {
    static std::mutex mutex;
    static std::map<std::pair<std::string, AVCodecID>, bool> known;
    const AVOutputFormat* format = muxer ? av_guess_format(muxer, nullptr, nullptr) : nullptr;
    if (!format) return false;
    std::lock_guard lock(mutex);
    // The key uses FFmpeg's own name for the format, so different names for one muxer share an
    // entry.
    const auto key = std::pair{std::string(format->name), codec};
    if (auto it = known.find(key); it != known.end()) return it->second;
    // The query returns 0 for a plain no and a negative value when FFmpeg cannot tell. Only the 0
    // settles it; a yes and a "cannot tell" both go on to the trial set-up.
    bool holds =
        avformat_query_codec(format, codec, FF_COMPLIANCE_NORMAL) != 0 && SetsUpWith(format, codec);
    // The MPEG-TS muxer takes any stream as it sets up, and has no codec list to ask.
    if (std::strcmp(format->name, "mpegts") == 0)
        holds = codec == AV_CODEC_ID_H264 || codec == AV_CODEC_ID_HEVC ||
                codec == AV_CODEC_ID_AAC || codec == AV_CODEC_ID_MP3 || codec == AV_CODEC_ID_OPUS ||
                codec == AV_CODEC_ID_AC3;
    // Stored after the MPEG-TS list has had its say, so the cache never keeps the answer that list
    // replaces.
    known[key] = holds;
    return holds;
}

std::span<const VideoCodec> VideoCodecs() {
    return kVideoCodecs;
}

std::span<const AudioCodec> AudioCodecs() {
    return kAudioCodecs;
}

int PresetIndex(const std::string& preset) {
    if (preset.empty()) return kPresetCount;
    for (int i = 0; i < kPresetCount; ++i)
        if (preset == kPresets[i]) return i;
    return -1;
}

namespace {

// The video files of the table that can hold `codec`, for a message: ".mp4, .mkv or .webm".
std::string HoldersOf(AVCodecID codec) {
    // Only rows of the table are named, not those OtherContainer has made. The three MPEG-TS
    // extensions cost one trial between them, as Holds remembers by muxer.
    return ListFormats(
        [&](const OutputFormat& g) {
            return g.kind == OutputKind::Video && g.match == OutputFormat::Match::Extension &&
                   Holds(g.muxer, codec);
        },
        [](const OutputFormat& g) { return std::string(g.name); });
}

}  // namespace

Result<Encoding> EncodingFor(const OutputFormat& f, const EncodingRequest& request) {
    Encoding e = f.EncodingFor(request.transparent && f.carriesAlpha);
    const std::string container = f.muxer ? f.muxer : "";
    if (!request.codec.empty()) {
        if (request.transparent)
            return UsageError("--codec: not with --transparent, whose encoding " +
                              std::string(f.name) + " chooses (" + e.codec + ")");
        const auto codec =
            std::find_if(VideoCodecs().begin(), VideoCodecs().end(),
                         [&](const VideoCodec& c) { return request.codec == c.name; });
        if (codec == VideoCodecs().end()) {
            std::string names;
            for (const VideoCodec& c : VideoCodecs())
                names += (names.empty() ? "" : ", ") + std::string(c.name);
            return UsageError("--codec '" + request.codec + "': give " + names);
        }
        if (!Holds(f.muxer, codec->id))
            return UsageError("--codec " + request.codec + ": " + f.name + " (" + container +
                              ") cannot hold " + codec->shown + "; " + HoldersOf(codec->id) +
                              " can");
        const VideoEncoder* found = nullptr;
        for (const VideoEncoder* encoder : codec->encoders)
            if (!found && avcodec_find_encoder_by_name(encoder->name)) found = encoder;
        if (!found)
            return Fail("--codec " + request.codec + ": FFmpeg here has no " + codec->shown +
                        " encoder (" + codec->encoders.front()->name + ")");
        e.codec = codec->shown;
        e.videoCodec = &*codec;
        e.videoEncoder = found;
        e.pixels = codec->pixels.front();
    }
    if (!request.pixels.empty()) {
        if (request.transparent)
            return UsageError("--pixel-format: not with --transparent, whose alpha needs " +
                              PixelsName(e.pixels));
        const AVPixelFormat pixels = av_get_pix_fmt(request.pixels.c_str());
        const auto codec = std::find_if(VideoCodecs().begin(), VideoCodecs().end(),
                                        [&](const VideoCodec& c) { return c.id == e.video(); });
        std::string names;
        if (codec != VideoCodecs().end())
            for (AVPixelFormat p : codec->pixels)
                names += (names.empty() ? "" : ", ") + PixelsName(p);
        if (codec == VideoCodecs().end() ||
            std::find(codec->pixels.begin(), codec->pixels.end(), pixels) == codec->pixels.end())
            return UsageError("--pixel-format '" + request.pixels + "': " + e.codec + " takes " +
                              (names.empty() ? std::string("none but its own") : names));
        e.pixels = pixels;
    }
    if (!request.audio.empty() && request.audio != "copy") {
        const auto codec =
            std::find_if(AudioCodecs().begin(), AudioCodecs().end(),
                         [&](const AudioCodec& a) { return request.audio == a.name; });
        if (codec == AudioCodecs().end()) {
            std::string names;
            for (const AudioCodec& a : AudioCodecs()) names += std::string(a.name) + ", ";
            return UsageError("--audio-codec '" + request.audio + "': give " + names + "or copy");
        }
        if (!Holds(f.muxer, codec->id))
            return UsageError("--audio-codec " + request.audio + ": " + f.name + " (" + container +
                              ") cannot hold " + codec->shown + "; " + HoldersOf(codec->id) +
                              " can");
        if (!avcodec_find_encoder_by_name(codec->encoder))
            return Fail("--audio-codec " + request.audio + ": FFmpeg here has no " + codec->shown +
                        " encoder (" + codec->encoder + ")");
        e.audioCodec = &*codec;
    }
    return e;
}

std::string OutputFormat::Shown() const {
    // Tells the two .png rows apart in help texts: the sequence shows as NAME%05d.png.
    if (match == Match::Sequence) return std::string("NAME%05d") + name;
    return name;
}

// Built once and never changed, so a pointer to a row stays good until the program ends.
const std::vector<OutputFormat>& OutputFormats() {
    static const std::vector<OutputFormat> rows = MakeTable();
    return rows;
}

Result<const OutputFormat*> FindOutputFormat(const std::string& out) {
    const int fields = NumberFieldsIn(out);
    const OutputFormat* found = nullptr;
    for (const OutputFormat& f : OutputFormats()) {
        bool matches = false;
        switch (f.match) {
            case Match::Exact:
                matches = out == f.name;
                break;
            case Match::Scheme:
                matches = out.rfind(f.name, 0) == 0;
                break;
            // A name with one number field is a sequence where the extension has a Sequence
            // row, and any other name is taken as it is ("f%d.mp4" is a video).
            case Match::Extension:
                matches = EndsWithLower(out, f.name);
                break;
            case Match::Sequence:
                matches = EndsWithLower(out, f.name) && fields >= 1;
                break;
        }
        if (!matches) continue;
        if (f.match == Match::Sequence && fields > 1)
            return Fail(out + ": a picture sequence's name takes one number field, as %05d");
        // A Sequence row goes before the Extension row of the same name.
        if (!found || f.match == Match::Sequence) found = &f;
        if (f.match != Match::Extension) break;
    }
    if (found) return found;
    const auto dot = out.rfind('.');
    const auto slash = out.rfind('/');
    if (dot != std::string::npos && (slash == std::string::npos || dot > slash) &&
        !IsLiveOutput(out)) {
        const std::string extension = Lowered(out.substr(dot));
        if (const OutputFormat* other = OtherContainer(extension)) return other;
    }
    if (dot == std::string::npos || (slash != std::string::npos && dot < slash))
        return Fail(out + ": no file extension; use " + Extensions());
    return Fail(out + ": unknown output extension '" + out.substr(dot) + "'; use " + Extensions());
}

Result<OutputKind> KindOfOutput(const std::string& out) {
    Result<const OutputFormat*> format = FindOutputFormat(out);
    if (!format) return format.error();
    return (*format)->kind;
}

// rfind from position 0 can match only at the start, so a scheme further inside a name does not
// count. The comparison is case-sensitive.
bool IsLiveOutput(const std::string& out) {
    for (const OutputFormat& f : OutputFormats())
        if (f.match == Match::Scheme && out.rfind(f.name, 0) == 0) return true;
    return false;
}

std::string ListFormats(const std::function<bool(const OutputFormat&)>& keep,
                        const std::function<std::string(const OutputFormat&)>& show,
                        const char* last) {
    std::vector<std::string> names;
    for (const OutputFormat& f : OutputFormats()) {
        if (!keep(f)) continue;
        std::string name = show(f);
        bool seen = false;
        for (const std::string& n : names) seen = seen || n == name;
        if (!seen) names.push_back(std::move(name));
    }
    return JoinedList(names, last);
}

std::string OutputsHelp() {
    std::vector<std::pair<std::string, std::string>> groups;  // names, help
    for (const OutputFormat& f : OutputFormats()) {
        if (!groups.empty() && groups.back().second == f.help)
            groups.back().first.append(" ").append(f.Shown());
        else
            groups.emplace_back(f.Shown(), f.help);
    }
    std::string text;
    for (size_t i = 0; i < groups.size(); ++i) {
        if (i > 0) text += i + 1 == groups.size() ? ", or " : ", ";
        text += groups[i].first + " (" + groups[i].second + ")";
    }
    return text;
}

std::string DefaultsHelp(const std::function<std::string(const OutputFormat&)>& value) {
    const std::vector<OutputFormat>& rows = OutputFormats();
    const std::string usual = value(rows.front());
    std::vector<std::pair<std::string, std::string>> others;  // value, the rows' names
    for (const OutputFormat& f : rows) {
        const std::string v = value(f);
        if (v == usual) continue;
        auto it =
            std::find_if(others.begin(), others.end(), [&](const auto& o) { return o.first == v; });
        // A name is added only if the text so far does not contain it. This works because .png
        // comes before NAME%05d.png: the other way round, .png would be found inside the longer
        // name and left out.
        if (it == others.end())
            others.emplace_back(v, f.Shown());
        else if (it->second.find(f.Shown()) == std::string::npos)
            it->second.append(" ").append(f.Shown());
    }
    std::string text = usual;
    for (const auto& [v, names] : others) text.append("; ").append(v).append(" for ").append(names);
    return text;
}

int HighestCrf() {
    int highest = 0;
    for (const OutputFormat& f : OutputFormats())
        for (const Encoding* e : {&f.opaque, &f.alpha})
            if (e->crf().given()) highest = std::max(highest, e->crf().max);
    return highest;
}

}  // namespace orvel

namespace orvel {

namespace {

// The help of a codec list: each name, with its own help and the formats whose default it is.
template <typename Codec>
std::string CodecsHelp(std::span<const Codec> codecs, AVCodecID (Encoding::*id)() const,
                       const char* (*help)(const Codec&), const char* last) {
    std::vector<const OutputFormat*> videos;
    for (const OutputFormat& f : OutputFormats())
        if (f.kind == OutputKind::Video) videos.push_back(&f);
    std::string text;
    for (size_t i = 0; i < codecs.size(); ++i) {
        const Codec& c = codecs[i];
        std::string notes = help(c);
        const bool usual = (videos.front()->opaque.*id)() == c.id;
        const std::string rows = ListFormats(
            [&](const OutputFormat& f) {
                return f.kind == OutputKind::Video && ((f.opaque.*id)() == c.id) != usual;
            },
            [](const OutputFormat& f) { return std::string(f.name); });
        if (usual || !rows.empty())
            notes += (notes.empty() ? "" : ", ") +
                     std::string(usual ? "the default but for " : "the default for ") + rows;
        if (i > 0) text += i + 1 == codecs.size() && last ? std::string(" ") + last + " " : ", ";
        text += std::string(c.name) + (notes.empty() ? "" : " (" + notes + ")");
    }
    return text;
}

}  // namespace

std::string VideoCodecsHelp() {
    return CodecsHelp<VideoCodec>(
        VideoCodecs(), &Encoding::video, [](const VideoCodec& c) { return c.help; }, "or");
}

std::string AudioCodecsHelp() {
    return CodecsHelp<AudioCodec>(
        AudioCodecs(), &Encoding::audio, [](const AudioCodec&) { return ""; }, nullptr);
}

std::string AudioBitRatesHelp() {
    std::vector<std::pair<int64_t, std::string>> rates;  // the rate, the codecs'  names
    for (const AudioCodec& a : AudioCodecs()) {
        if (a.bitRate == 0) continue;
        auto it = std::find_if(rates.begin(), rates.end(),
                               [&](const auto& r) { return r.first == a.bitRate; });
        if (it == rates.end())
            rates.emplace_back(a.bitRate, a.shown);
        else
            it->second.append(" and ").append(a.shown);
    }
    std::string text;
    for (const auto& [rate, names] : rates)
        text += (text.empty() ? "" : ", ") + std::to_string(rate / 1000) + "k for " + names;
    return text;
}

}  // namespace orvel
