#include "host/output/formats.h"

#include <algorithm>

#include "host/output/sink.h"

namespace orvel {

namespace {

using Match = OutputFormat::Match;

// The encodings the rows share. libx264's crf runs 0 to 51 and libvpx's 0 to 63; the defaults
// were chosen by eye and size on the flower (bench/encode for H.264).
constexpr Encoding kH264Aac{.codec = "H.264",
                            .video = AV_CODEC_ID_H264,
                            .videoEncoder = "libx264",
                            .pixels = AV_PIX_FMT_YUV420P,
                            .audio = AV_CODEC_ID_AAC,
                            .audioEncoder = "aac",
                            .audioBitRate = 192000,
                            .crf = {.min = 0, .max = 51, .byDefault = 20},
                            .help = "H.264 + AAC"};
constexpr Encoding kVp9Opus{.codec = "VP9",
                            .video = AV_CODEC_ID_VP9,
                            .videoEncoder = "libvpx-vp9",
                            .pixels = AV_PIX_FMT_YUV420P,
                            .audio = AV_CODEC_ID_OPUS,
                            .audioEncoder = "libopus",
                            .audioBitRate = 128000,
                            .crf = {.min = 0, .max = 63, .byDefault = 32},
                            .help = "VP9 + Opus"};
// VP9 carries its alpha as a second stream that libvpx reads; its crf and preset apply to both.
constexpr Encoding WithAlpha(Encoding e, AVPixelFormat pixels, const char* help) {
    e.pixels = pixels;
    e.help = help;
    return e;
}
constexpr Encoding kVp9AlphaOpus =
    WithAlpha(kVp9Opus, AV_PIX_FMT_YUVA420P, "VP9 with alpha + Opus");
// What editors take as a master with alpha: ProRes 4444 has one quality of its own (no crf, no
// preset), and the alpha is kept in 16 bits. The PCM encoder sets its own bit rate.
constexpr Encoding kProResPcm{.codec = "ProRes 4444",
                              .video = AV_CODEC_ID_PRORES,
                              .videoEncoder = "prores_ks",
                              .pixels = AV_PIX_FMT_YUVA444P10LE,
                              .audio = AV_CODEC_ID_PCM_S16LE,
                              .audioEncoder = "pcm_s16le",
                              .audioBitRate = 128000,
                              .help = "ProRes 4444 + PCM"};
// The sinks of our own: what they take from the pipeline.
constexpr Encoding kPng{.codec = "PNG", .pixels = AV_PIX_FMT_RGB24, .help = "RGB"};
constexpr Encoding kPngAlpha{.codec = "PNG", .pixels = AV_PIX_FMT_RGBA, .help = "RGBA"};
constexpr Encoding kGif{.codec = "GIF", .pixels = AV_PIX_FMT_BGRA, .help = "256 colours"};
constexpr Encoding kRawBgra{.codec = "raw BGRA", .pixels = AV_PIX_FMT_BGRA, .help = "BGRA"};

const OutputFormat kVideo{.match = Match::Extension,
                          .kind = OutputKind::Video,
                          .opaque = kH264Aac,
                          .batch = true,
                          .help = "H.264 + AAC",
                          .noun = "a video"};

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

std::vector<OutputFormat> MakeTable() {
    std::vector<OutputFormat> rows;
    rows.push_back(Video(".mp4", "mp4"));
    rows.push_back(Video(".mkv", "matroska"));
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
    if (s.size() < tail.size()) return false;
    for (size_t i = 0; i < tail.size(); ++i) {
        char c = s[s.size() - tail.size() + i];
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
        if (c != tail[i]) return false;
    }
    return true;
}

std::string Extensions() {
    return ListFormats(
        [](const OutputFormat& f) {
            return f.match == Match::Extension || f.match == Match::Exact;
        },
        [](const OutputFormat& f) { return std::string(f.name); });
}

}  // namespace

std::string OutputFormat::Shown() const {
    if (match == Match::Sequence) return std::string("NAME%05d") + name;
    return name;
}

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
    if (dot == std::string::npos || (slash != std::string::npos && dot < slash))
        return Fail(out + ": no file extension; use " + Extensions());
    return Fail(out + ": unknown output extension '" + out.substr(dot) + "'; use " + Extensions());
}

Result<OutputKind> KindOfOutput(const std::string& out) {
    Result<const OutputFormat*> format = FindOutputFormat(out);
    if (!format) return format.error();
    return (*format)->kind;
}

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
    std::string text;
    for (size_t i = 0; i < names.size(); ++i) {
        if (i > 0) text += i + 1 == names.size() && last ? std::string(" ") + last + " " : ", ";
        text += names[i];
    }
    return text;
}

std::string OutputsHelp() {
    std::vector<std::pair<std::string, std::string>> groups;  // names, help
    for (const OutputFormat& f : OutputFormats()) {
        if (!groups.empty() && groups.back().second == f.help)
            groups.back().first += std::string(" ") + f.Shown();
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
            if (e->crf.given()) highest = std::max(highest, e->crf.max);
    return highest;
}

}  // namespace orvel
