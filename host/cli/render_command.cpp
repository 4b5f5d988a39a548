#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <mutex>
#include <optional>
#include <tuple>
#include <vector>

#include "host/cli/commands.h"
#include "host/cli/options.h"
#include "host/cli/progress.h"
#include "host/compose/compositor.h"
#include "host/input/tags.h"
#include "host/output/output_file.h"
#include "host/pipeline.h"
#include "host/secrets.h"
#include "host/thread_budget.h"

extern "C" {
#include <libavutil/pixdesc.h>
}

namespace orvel {

namespace {

std::string BaseNameWithout(const std::string& path) {
    const auto slash = path.rfind('/');
    std::string base = slash == std::string::npos ? path : path.substr(slash + 1);
    if (const auto dot = base.rfind('.'); dot != std::string::npos && dot > 0) base.resize(dot);
    return base;
}

bool SameFile(const std::string& a, const std::string& b) {
    struct stat sa {
    }, sb{};
    return stat(a.c_str(), &sa) == 0 && stat(b.c_str(), &sb) == 0 && sa.st_dev == sb.st_dev &&
           sa.st_ino == sb.st_ino;
}

// AUDIO's name with .mp4, in the current folder; for sound without a file name of its own,
// what it is.
std::string DefaultOutput(const RenderOptions& o) {
    if (o.capture) return "orvel-capture.mp4";
    if (o.audio.empty()) return "orvel-demo.mp4";
    if (o.audio == "-" || o.audio.find("://") != std::string::npos) return "orvel-stream.mp4";
    return BaseNameWithout(o.audio) + ".mp4";
}

std::string Seconds(double s) {
    char text[32];
    std::snprintf(text, sizeof text, "%.2f s", s);
    return text;
}

}  // namespace

// A picture late in a track starts its look this long before its moment (the mapping's longest
// memory, that of the music's usual loudness), rather than from the start: the flower is as a
// whole render draws it there, and the picture costs the same at 5:00 as at 10:00:00. The module
// takes the steps before the warm-up undrawn, one a tick of its clock (an hour of them in about
// 50 ms): within the warm-up they follow the music's pace, so the spin and colours are a whole
// render's for a picture in a track's first five minutes, and near it later.
constexpr double kPictureWarmUpSeconds = kLoudnessMemorySeconds;

namespace {

// What the options ask for, checked before anything is read.
struct Request {
    std::string out, shown;  // shown: `out` with a live URL's secrets masked
    bool liveOut = false;
    const OutputFormat* format = nullptr;
    Size size{};
    FrameRate rate;
    int crf = -1;
    std::optional<Encoding> encoding;  // a video's, with the command line's choices
    int64_t bitRate = 0, maxRate = 0, audioBitRate = 0;  // 0: not given
    double keyint = 0;                                   // 0: not given
    double start = 0, duration = -1, at = -1;            // -1: not given
    Look look;
    std::function<void(const std::string&)> fallingBehind;      // see VideoSettings
    std::vector<std::pair<std::string, std::string>> metadata;  // a video's tags
    std::optional<ProgressTarget> progress;                     // --progress
};

// The options that depend on the kind of output: refused where they do not apply, rather than
// ignored.
Status CheckForOutput(const RenderOptions& o, const Request& r) {
    const OutputFormat& f = *r.format;
    auto notFor = [&](const char* option, const std::string& appliesTo) {
        return Fail(std::string(option) + ": for " + appliesTo + " only, not for " + r.out);
    };
    const std::string video =
        "video (" +
        ListFormats([](const OutputFormat& g) { return g.kind == OutputKind::Video; },
                    [](const OutputFormat& g) { return std::string(g.name); }, nullptr) +
        ")";
    if (!f.opaque.crf().given() && o.crf != kCrfNotGiven) return notFor("--crf", video);
    if (!f.opaque.crf().given() && !o.preset.empty()) return notFor("--preset", video);
    const bool encoded = f.kind == OutputKind::Video || f.kind == OutputKind::Live;
    for (const auto& [option, value] : {std::pair{"--codec", &o.codec},
                                        {"--pixel-format", &o.pixelFormat},
                                        {"--audio-codec", &o.audioCodec},
                                        {"--bitrate", &o.bitrate},
                                        {"--maxrate", &o.maxrate},
                                        {"--keyint", &o.keyint},
                                        {"--audio-bitrate", &o.audioBitrate}})
        if (!encoded && !value->empty()) return notFor(option, video + " and live streams");
    if (!o.at.empty() && f.kind != OutputKind::Picture)
        return notFor(
            "--at", ListFormats([](const OutputFormat& g) { return g.kind == OutputKind::Picture; },
                                [](const OutputFormat& g) { return std::string(g.noun); }));
    if (!o.transparent) return {};
    if (!f.carriesAlpha) {
        const std::string alpha = ListFormats(
            [](const OutputFormat& g) { return g.carriesAlpha; },
            [](const OutputFormat& g) {
                return std::string(g.name) +
                       (g.alpha.videoEncoder ? std::string(" (") + g.alpha.codec + ")" : "");
            });
        return Fail("--transparent: " + r.shown + " cannot carry alpha; use " + alpha);
    }
    // What lies under and over the flower is the editor's to add, on its own layers.
    const CompositeOptions& c = o.composite;
    if (!c.background.empty() || c.titleGiven || !c.titleFile.empty() || c.position != "center")
        return Fail(
            "--transparent: the flower alone, centred; lay a background, a title or "
            "another position over it in the editor, or leave --transparent out");
    // An encoding with one quality of its own (ProRes).
    const std::string none = std::string(": not for a transparent ") + f.name + " (" +
                             f.alpha.codec + " has no such setting)";
    if (!f.alpha.crf().given() && o.crf != kCrfNotGiven) return Fail("--crf" + none);
    if (!f.alpha.crf().given() && !o.preset.empty()) return Fail("--preset" + none);
    return {};
}

// A video's tags: the input's title, artist and album, what made it, and --metadata's over them.
Status ChooseTags(const RenderOptions& o, Request& r) {
    std::vector<std::pair<std::string, std::string>> tags;
    auto set = [&](const std::string& key, const std::string& value) {
        std::erase_if(tags, [&](const auto& t) { return t.first == key; });
        if (!value.empty()) tags.emplace_back(key, value);
    };
    set("comment", "orvel " ORVEL_VERSION);
    // Sound that can be opened a second time (not standard input or a capture).
    if (!o.capture && !o.audio.empty() && o.audio != "-")
        if (Result<TrackTags> read = ReadTags(o.audio, o.audioStream, o.timeout)) {
            set("title", read->title);
            set("artist", read->artist);
            set("album", read->album);
        }
    for (const std::string& given : o.metadata) {
        const auto eq = given.find('=');
        if (eq == std::string::npos || eq == 0)
            return UsageError("--metadata '" + given +
                              "': give KEY=VALUE, as title=\"Night Drive\" (KEY= leaves it out)");
        set(given.substr(0, eq), given.substr(eq + 1));
    }
    r.metadata = std::move(tags);
    return {};
}

// The bit rates and the key frames' interval, as typed; what the sink makes of none is its own.
Status ChooseRates(const RenderOptions& o, Request& r) {
    for (auto [option, text, value] : {std::tuple{"--bitrate", &o.bitrate, &r.bitRate},
                                       {"--maxrate", &o.maxrate, &r.maxRate},
                                       {"--audio-bitrate", &o.audioBitrate, &r.audioBitRate}}) {
        if (text->empty()) continue;
        Result<int64_t> rate = ParseBitRate(option, *text);
        if (!rate) return rate.error();
        *value = *rate;
    }
    const Encoding& e = *r.encoding;
    if (!e.crf().given() && (r.bitRate > 0 || r.maxRate > 0))
        return Fail(std::string(r.bitRate > 0 ? "--bitrate" : "--maxrate") + ": " + e.codec +
                    " has a rate of its own");
    if (r.bitRate > 0 && r.maxRate > 0 && r.maxRate < r.bitRate)
        return Fail("--maxrate " + o.maxrate + ": below --bitrate " + o.bitrate);
    // Copied as it is: only a file's sound can be read a second time.
    struct stat st {};
    if (o.audioCodec == "copy" && (o.capture || o.audio.empty() || o.audio == "-" ||
                                   o.audio.find("://") != std::string::npos ||
                                   (stat(o.audio.c_str(), &st) == 0 && !S_ISREG(st.st_mode))))
        return Fail("--audio-codec copy: needs AUDIO to be a file, not " +
                    std::string(o.capture                                  ? "a capture"
                                : o.audio.empty()                          ? "the demo track"
                                : o.audio == "-"                           ? "standard input"
                                : o.audio.find("://") != std::string::npos ? "a URL"
                                                                           : "a pipe"));
    if (r.audioBitRate > 0 && (o.audioCodec == "copy" || e.audioBitRate() == 0))
        return Fail("--audio-bitrate: not for " +
                    std::string(o.audioCodec == "copy"
                                    ? "sound copied as it is"
                                    : "lossless sound (" +
                                          std::string(e.audioCodec ? e.audioCodec->name : "") + ")"));
    if (!o.keyint.empty()) {
        Result<double> keyint = ParseNumber("--keyint", o.keyint, 0.1, 60);
        if (!keyint) return keyint.error();
        r.keyint = *keyint;
    }
    return {};
}

// The size and rate against the codec's highest level: H.264 counts in macroblocks, so that
// 8176x4360 is 511x273 of them, more than 8192x4352's 512x272.
Status CheckLevel(const Encoding& encoding, const Size& size, const FrameRate& rate,
                  const std::string& fpsText) {
    if (!encoding.videoCodec) return {};
    const VideoCodec& e = *encoding.videoCodec;
    const int64_t block = e.levelBlock;
    const int64_t pixels =
        (size.width + block - 1) / block * ((size.height + block - 1) / block) * block * block;
    const std::string shown = std::to_string(size.width) + "x" + std::to_string(size.height);
    const std::string counted = block > 1 && pixels != int64_t{size.width} * size.height
                                    ? ", counted in " + std::to_string(block) + "x" +
                                          std::to_string(block) + " blocks: " + shown + " is " +
                                          std::to_string(pixels)
                                    : "";
    if (e.maxPixels > 0 && pixels > e.maxPixels)
        return Fail("--size " + shown + ": " + encoding.codec + " takes at most " +
                    std::to_string(e.maxPixels) + " pixels a picture (" + e.maxPicture + counted +
                    ")");
    if (e.maxPixelRate > 0 &&
        static_cast<double>(pixels) * rate.fps() > static_cast<double>(e.maxPixelRate)) {
        // The most whole frames a second at this size.
        const double most = static_cast<double>(e.maxPixelRate) / static_cast<double>(pixels);
        char fps[32];
        std::snprintf(fps, sizeof fps, "%.2f", std::floor(most * 100) / 100);
        std::string text = fps;
        while (text.back() == '0') text.pop_back();
        if (text.back() == '.') text.pop_back();
        return Fail("--fps " + fpsText + " at " + shown + ": " + encoding.codec + " takes at most " +
                    std::to_string(e.maxPixelRate) + " pixels a second at its highest level, " +
                    text + " frames a second at this size" + counted);
    }
    return {};
}

// The picture's size and rate, and the encoder's quality, each the format's default unless given.
Status ChooseEncoding(const RenderOptions& o, Request& r) {
    const OutputFormat& f = *r.format;
    const std::string size = std::to_string(f.width) + "x" + std::to_string(f.height);
    const AVPixFmtDescriptor* pixels = av_pix_fmt_desc_get(f.opaque.pixels);
    const bool even = pixels && (pixels->log2_chroma_w > 0 || pixels->log2_chroma_h > 0);
    Result<Size> parsed = ParseSize(o.size.empty() ? size : o.size, even);
    if (!parsed) return parsed.error();
    r.size = *parsed;
    Result<FrameRate> rate = ParseFrameRate(o.fps.empty() ? f.fps : o.fps);
    if (!rate) return rate.error();
    r.rate = *rate;
    if (rate->fps() > f.maxFps)
        return Fail("--fps " + o.fps + ": " + f.noun + " shows at most " +
                    std::to_string(f.maxFps) + " frames a second");
    const bool encoded = f.kind == OutputKind::Video || f.kind == OutputKind::Live;
    Encoding encoding = f.EncodingFor(o.transparent);
    if (encoded) {
        Result<Encoding> chosen =
            EncodingFor(f, {o.codec, o.pixelFormat, o.audioCodec, o.transparent});
        if (!chosen) return chosen.error();
        encoding = *chosen;
        r.encoding = encoding;
        if (Status s = ChooseRates(o, r); !s) return s;
    } else if (!o.metadata.empty()) {
        return Fail("--metadata: for video and live streams only, not for " + r.out);
    }
    // A picture bigger than the codec's highest level takes gigabytes for a few frames, and is
    // tagged with a level it exceeds.
    if (Status s = CheckLevel(encoding, r.size, r.rate, o.fps.empty() ? f.fps : o.fps); !s)
        return s;
    const CrfRange crf = encoding.crf();
    if (!crf.given() && o.crf != kCrfNotGiven)
        return Fail("--crf: " + std::string(encoding.codec) + " has no such setting");
    if (!crf.given() && !o.preset.empty())
        return Fail("--preset: " + std::string(encoding.codec) + " has no such setting");
    r.crf = crf.given() && o.crf == kCrfNotGiven ? crf.byDefault : o.crf;
    if (crf.given() && (r.crf < crf.min || r.crf > crf.max))
        return Fail("--crf " + std::to_string(o.crf) + ": must be " + std::to_string(crf.min) +
                    " to " + std::to_string(crf.max) + " for " + encoding.codec);
    return {};
}

Status ParseTimes(const RenderOptions& o, Request& r) {
    if (!o.start.empty() && o.capture)
        return Fail("--start: live capture starts now; leave --start out");
    Result<TimeSpan> span = ParseSpan(o.start, o.duration, o.to);
    if (!span) return span.error();
    r.start = span->start;
    r.duration = span->duration;
    if (!o.at.empty()) {
        Result<double> t = ParseTime("--at", o.at);
        if (!t) return t.error();
        r.at = *t;
    }
    return {};
}

// Everything that can be checked without reading a file.
Result<Request> CheckRequest(const RenderOptions& o) {
    Request r;
    r.liveOut = IsLiveOutput(o.out);
    r.out = !o.out.empty() ? o.out : DefaultOutput(o);
    r.shown = r.liveOut ? MaskSecrets(r.out) : r.out;
    struct stat st {};
    if (r.out != "-" && !r.liveOut && stat(r.out.c_str(), &st) == 0 && S_ISDIR(st.st_mode))
        return Fail(r.out + ": is a folder; give a file name, as " + r.out +
                    (r.out.ends_with("/") ? "" : "/") + "NAME.mp4");
    Result<const OutputFormat*> format = FindOutputFormat(r.out);
    if (!format) return format.error();
    r.format = *format;
    if (Status s = CheckForOutput(o, r); !s) return s.error();
    if (Status s = ChooseEncoding(o, r); !s) return s.error();
    Result<Look> look = LookFor(o.look);
    if (!look) return look.error();
    r.look = *look;
    if (Status s = ParseTimes(o, r); !s) return s.error();
    if (r.format->kind == OutputKind::RawStdout && isatty(STDOUT_FILENO))
        return Fail("-o -: standard output is a terminal; pipe the raw frames into a program");
    if (Status s = CheckComposite(o.composite, o.audio, o.capture); !s) return s.error();
    if (!o.progress.empty()) {
        Result<ProgressTarget> target = ParseProgressTarget(o.progress);
        if (!target) return target.error();
        if (r.format->kind == OutputKind::RawStdout && target->file == "-")
            return Fail("--progress " + o.progress +
                        ": standard output carries the frames; give a file");
        r.progress = *target;
    }
    return r;
}

// A single picture: the frame at --at (or the middle), with the warm-up before it.
Result<std::unique_ptr<FrameSink>> OpenPicture(const RenderOptions& o, Request& r,
                                               const AudioSource& source, double seconds,
                                               RenderPlan& plan) {
    if (r.at < 0) {
        if (seconds < 0)
            return UsageError("--at: " + source.name() +
                              " has no known length; give the moment of the picture");
        r.at = r.start + seconds / 2;
        plan.lastIfShort = true;
    }
    if (r.at < r.start || (seconds >= 0 && r.at >= r.start + seconds))
        return UsageError("--at '" + o.at + "': outside the rendered part (" + Seconds(r.start) +
                          " to " + Seconds(r.start + seconds) + ")");
    const auto frame = static_cast<int64_t>(std::floor((r.at - r.start) * r.rate.fps() + 1e-9));
    r.at = r.start + r.rate.FrameSeconds(frame);  // the moment the frame shows
    const int64_t warmUp = std::min<int64_t>(
        frame, static_cast<int64_t>(std::ceil(kPictureWarmUpSeconds * r.rate.fps())));
    // Live sound has no past to warm up on: it waits for the moment.
    if (source.live()) {
        plan.frames = frame + 1;
        return OpenPictureSink(r.out, frame, o.transparent);
    }
    plan.start = r.start + r.rate.FrameSeconds(frame - warmUp);
    plan.clockFrames = frame - warmUp;
    plan.frames = warmUp + 1;
    plan.seconds = -1;
    return OpenPictureSink(r.out, warmUp, o.transparent);
}

Result<std::unique_ptr<FrameSink>> OpenSink(const RenderOptions& o, Request& r,
                                            const AudioSource& source, double seconds,
                                            RenderPlan& plan, const std::atomic<bool>& cancel) {
    switch (r.format->kind) {
        case OutputKind::Video:
        case OutputKind::Live: {
            VideoSettings settings{r.size.width, r.size.height, r.rate, r.crf, o.preset};
            settings.transparent = o.transparent;
            settings.threads = plan.threads.wholeMachine ? 0 : plan.threads.threads;
            // A quarter of what the process may have: the pictures of a huge frame stay there,
            // with room for the rest of the run (and of the machine).
            settings.memoryBudget = ReadMemoryLimit() / 4;
            // A live output fed faster than real time is held to it; live sound sets its own pace.
            settings.realTime = r.liveOut && !source.live();
            settings.timeout = o.timeout;
            settings.liveInput = source.live();
            settings.fallingBehind = r.fallingBehind;
            settings.encoding = r.encoding;
            settings.bitRate = r.bitRate;
            settings.maxRate = r.maxRate;
            settings.keyint = r.keyint;
            settings.audioBitRate = r.audioBitRate;
            settings.metadata = r.metadata;
            if (o.audioCodec == "copy") {
                settings.copyAudioOf = o.audio;
                settings.copyFrom = r.start;
                settings.copyAudioStream = o.audioStream;
            }
            return r.liveOut ? OpenLiveSink(r.out, settings) : OpenVideoSink(r.out, settings);
        }
        case OutputKind::Picture:
            return OpenPicture(o, r, source, seconds, plan);
        case OutputKind::PictureSequence:
            return OpenSequenceSink(r.out, o.transparent, plan.threads.threads);
        case OutputKind::Gif:
            // Making the GIF at the end can take a while; a cancel that keeps the output
            // (live sound) must not stop it.
            return OpenGifSink(r.out, r.size.width, r.size.height, r.rate,
                               plan.keepOnCancel ? nullptr : &cancel, plan.threads.threads);
        case OutputKind::RawStdout:
            return OpenRawSink();
    }
    return Fail(r.out + ": no sink for this kind of output");
}

RenderPlan PlanFor(const Request& r, const AudioSource& source) {
    RenderPlan plan;
    plan.start = r.start;
    plan.rate = r.rate;
    plan.seconds = r.duration;
    if (r.duration >= 0)
        plan.frames =
            std::max<int64_t>(1, static_cast<int64_t>(std::ceil(r.duration * r.rate.fps() - 1e-9)));
    plan.width = r.size.width;
    plan.height = r.size.height;
    plan.look = r.look;
    plan.keepOnCancel = source.live() || r.liveOut;
    return plan;
}

// The run's summary line, and what the folder holds besides.
void Report(const RenderOptions& o, const Request& r, const RenderOutcome& outcome,
            const FrameSink& sink) {
    const OutputKind kind = r.format->kind;
    if (!o.quiet && kind == OutputKind::Picture)
        std::fprintf(stderr, "orvel: wrote %s (%dx%d, the frame at %s)\n", r.shown.c_str(),
                     r.size.width, r.size.height, Seconds(r.at).c_str());
    else if (!o.quiet && kind != OutputKind::RawStdout)
        std::fprintf(
            stderr, "orvel: %s %s (%dx%d, %lld frame%s, %s long)\n",
            r.liveOut ? "streamed to" : "wrote",
            kind == OutputKind::PictureSequence && outcome.frames > 1
                ? (ExpandPattern(r.out, 1) + " to " + ExpandPattern(r.out, outcome.frames)).c_str()
            : kind == OutputKind::PictureSequence ? ExpandPattern(r.out, 1).c_str()
                                                  : r.shown.c_str(),
            r.size.width, r.size.height, static_cast<long long>(outcome.frames),
            outcome.frames == 1 ? "" : "s", Seconds(outcome.seconds).c_str());
    // Printed even with --quiet: the folder holds more than this run wrote, or the far end of a
    // stream may hold less.
    if (const std::string note = sink.note(); !note.empty())
        std::fprintf(stderr, "orvel: note: %s\n", MaskSecrets(note).c_str());
}

// An output that would replace what exists against -n, or the very files it is made from.
Status CheckReplaces(const RenderOptions& o, const Request& r) {
    if (o.noOverwrite && !r.liveOut && r.format->kind != OutputKind::RawStdout) {
        const std::string existing =
            r.format->kind == OutputKind::PictureSequence ? ExpandPattern(r.out, 1) : r.out;
        struct stat st {};
        if (lstat(existing.c_str(), &st) == 0)
            return Fail(existing + ": exists; not replaced (-n, --no-overwrite)");
    }
    if (!o.audio.empty() && !r.liveOut && SameFile(o.audio, r.out))
        return UsageError(r.out +
                          ": the output would replace the audio file; choose another name with -o");
    const std::string& background = o.composite.background;
    if (!background.empty() && background != "input" && !r.liveOut && SameFile(background, r.out))
        return UsageError(r.out +
                          ": the output would replace the background; choose another name with -o");
    return {};
}

// The frames the render will make, where the sound's length is known (0 where not).
int64_t ExpectedFrames(const Request& r, double seconds) {
    if (r.format->kind == OutputKind::Picture) return 1;
    if (seconds < 0) return 0;
    return std::max<int64_t>(1, static_cast<int64_t>(std::ceil(seconds * r.rate.fps() - 1e-9)));
}

// How a render tells its progress: the bar (or a log's calm lines), a batch child's lines to its
// parent, and the --progress records for scripts.
class RenderProgress {
  public:
    // `feed` is the --progress records' (OpenFeed), if asked for.
    static std::unique_ptr<RenderProgress> Open(const RenderOptions& o, const Request& r,
                                                int64_t expected,
                                                std::unique_ptr<ProgressFeed> feed) {
        return std::unique_ptr<RenderProgress>(
            new RenderProgress(o, r, expected, std::move(feed)));
    }

    // A run that fails before its pictures (an output that cannot be opened) ends the records
    // all the same.
    ~RenderProgress() {
        if (feed_ && !finished_) (void)feed_->Finish(feed_->Render(drawn_, expected_, fps_));
    }
    RenderProgress(const RenderProgress&) = delete;
    RenderProgress& operator=(const RenderProgress&) = delete;

    ProgressBar& bar() { return bar_; }
    // The pictures drawn so far (a single picture's one).
    int64_t drawn() const { return drawn_; }

    // A warning said at once, from any thread, and kept for the report.
    void Warn(const std::string& line) {
        bar_.Say("orvel: warning: " + line);
        std::lock_guard lock(warningsMutex_);
        warnings_.push_back(line);
    }

    void Update(int64_t done) {
        drawn_ = picture_ ? 1 : done;
        bar_.Update(drawn_);
        lines_.Update(drawn_);
        if (feed_) feed_->Update(feed_->Render(drawn_, expected_, fps_));
    }

    // The end is told however the render ended (`frames` < 0: it failed): a script waits for
    // it. A record that cannot be written is a warning.
    void Finish(int64_t frames, RenderSummary& said) {
        bar_.Finish();
        lines_.Finish(frames >= 0 ? (picture_ ? 1 : frames) : drawn_.load());
        {
            std::lock_guard lock(warningsMutex_);
            said.warnings.insert(said.warnings.end(), warnings_.begin(), warnings_.end());
        }
        if (!feed_) return;
        finished_ = true;
        const int64_t told = frames >= 0 ? (picture_ ? 1 : frames) : drawn_.load();
        if (Status s = feed_->Finish(feed_->Render(told, expected_, fps_)); !s) {
            std::fprintf(stderr, "orvel: warning: %s\n", MaskSecrets(s.message()).c_str());
            said.warnings.push_back(s.message());
        }
    }

  private:
    // A batch's child tells its parent in lines of its own, and JSON records on standard error
    // stand for the bar; a log gets a line now and then.
    RenderProgress(const RenderOptions& o, const Request& r, int64_t expected,
                   std::unique_ptr<ProgressFeed> feed)
        : feed_(std::move(feed)),
          bar_(expected, r.rate.fps(),
               o.quiet || o.reportProgress || (r.progress && r.progress->file.empty())
                   ? ProgressBar::Style::Off
               : isatty(STDERR_FILENO) != 0 ? ProgressBar::Style::Terminal
                                            : ProgressBar::Style::Calm),
          lines_(expected, r.rate.fps(), o.reportProgress),
          expected_(expected),
          fps_(r.rate.fps()),
          picture_(r.format->kind == OutputKind::Picture) {}

    std::unique_ptr<ProgressFeed> feed_;
    ProgressBar bar_;
    ProgressLines lines_;
    int64_t expected_;
    double fps_;
    bool picture_;
    std::atomic<int64_t> drawn_{0};
    bool finished_ = false;
    std::mutex warningsMutex_;
    std::vector<std::string> warnings_;  // said by Warn
};

// What the render ended with, told and recorded: the source's and the sink's warnings, the
// failure (a cancel as nothing written), or the report and the summary.
Status Conclude(const RenderOptions& o, const Request& r, const AudioSource& source,
                FrameSink& sink, Result<RenderOutcome>& outcome, RenderSummary& said) {
    for (const std::string& warning : {source.warning(), outcome ? sink.warning() : ""})
        if (!warning.empty()) {
            std::fprintf(stderr, "orvel: warning: %s\n", MaskSecrets(warning).c_str());
            said.warnings.push_back(warning);
        }
    if (!outcome) {
        if (outcome.error().kind == Failure::Interrupted)
            return Fail(r.shown + ": interrupted; nothing written", Failure::Interrupted);
        return outcome.error();
    }
    Report(o, r, *outcome, sink);
    said.frames = outcome->frames;
    said.seconds = outcome->seconds;
    if (const std::string note = sink.note(); !note.empty()) said.warnings.push_back(note);
    if (outcome->sourceError) {
        if (r.format->kind == OutputKind::RawStdout || r.liveOut) return *outcome->sourceError;
        return Fail(outcome->sourceError->message + " (" + r.shown + " holds what came before)",
                    outcome->sourceError->kind);
    }
    return {};
}

}  // namespace

Status RunRender(const RenderOptions& o, const std::atomic<bool>& cancel, RenderSummary* summary) {
    RenderSummary ignored;
    RenderSummary& said = summary ? *summary : ignored;
    said.output = o.out.empty() ? DefaultOutput(o) : o.out;
    // All of it is the command line's: a usage error, whatever the check.
    Result<Request> request = CheckRequest(o);
    if (!request) return AsKind(request.error(), Failure::Usage);
    Request& r = *request;
    said.output = r.shown;
    if (o.checkOnly) return {};  // a batch's check of the options it gives every file
    // The records' file is opened first, before the input and the output, so that one it cannot
    // write leaves nothing, and a run that fails before its pictures start (an input that cannot
    // be opened) still ends its records with progress=end: a script waits for it.
    struct EarlyFeed {
        std::unique_ptr<ProgressFeed> feed;
        double fps;
        ~EarlyFeed() {
            if (feed) (void)feed->Finish(feed->Render(0, 0, fps));
        }
    } early{nullptr, r.rate.fps()};
    if (r.progress) {
        Result<std::unique_ptr<ProgressFeed>> opened = ProgressFeed::Open(*r.progress);
        if (!opened) return opened.error();
        early.feed = std::move(*opened);
    }
    if (Status s = CheckReplaces(o, r); !s) return s;

    Result<std::shared_ptr<const Module>> module = LoadModule(o.look);
    if (!module) return module.error();
    // A pipe's open waits for its writer, and only a signal that comes during the wait ends it.
    if (cancel) return Fail(r.shown + ": interrupted; nothing written", Failure::Interrupted);
    Result<std::unique_ptr<AudioSource>> opened =
        OpenInput(o.audio, o.capture, o.captureName, o.audioStream, o.timeout);
    if (!opened) return opened.error();
    AudioSource& source = **opened;
    const double length = source.duration();  // negative: not known
    if (length >= 0 && r.start >= length)
        return UsageError("--start '" + o.start + "': " + source.name() + " is only " +
                          Seconds(length) + " long");
    // The part's length, where it is known before the end.
    const double seconds = r.duration >= 0
                               ? (length >= 0 ? std::min(r.duration, length - r.start) : r.duration)
                               : (length >= 0 ? length - r.start : -1);
    RenderPlan plan = PlanFor(r, source);
    if (r.encoding)
        if (Status s = ChooseTags(o, r); !s) return s;
    plan.threads = BudgetFor(ReadCpuLimits(), o.threads);
    said.threads = plan.threads.threads;

    // The compositing, set up before any output exists: a background or title that cannot be had
    // leaves nothing behind. The plain flower on black takes the direct path.
    Result<std::optional<CompositeSettings>> compositorSettings = CompositeFor(
        o.composite, o.audio, r.size.width, r.size.height, r.look.zoom, 1 / r.rate.fps(), r.start,
        o.timeout);
    if (!compositorSettings) return compositorSettings.error();
    // A title whose time starts after the end would never be seen: said, not silently left out.
    if (const std::optional<CompositeSettings>& c = *compositorSettings;
        c && c->title && seconds >= 0 && r.format->kind != OutputKind::Picture &&
        c->titleFrom - r.start >= seconds) {
        const std::string warning = "--title-time " + o.composite.titleTime + ": starts at " +
                                    Seconds(c->titleFrom - r.start) + ", after the output's end (" +
                                    Seconds(seconds) + "); the title never shows";
        std::fprintf(stderr, "orvel: warning: %s\n", warning.c_str());
        said.warnings.push_back(warning);
    }
    const int64_t expected = ExpectedFrames(r, seconds);
    // What would fail at the end is found before the first frame: the folder, the permission,
    // the name's length (a sequence's longest).
    if (r.format->kind != OutputKind::RawStdout && !r.liveOut)
        if (Status s = r.format->kind == OutputKind::PictureSequence
                           ? CheckWritable(ExpandPattern(r.out, std::max<int64_t>(1, expected)),
                                           r.out)
                           : CheckWritable(r.out);
            !s)
            return s;
    const std::unique_ptr<RenderProgress> progress =
        RenderProgress::Open(o, r, expected, std::move(early.feed));
    RenderProgress& told = *progress;
    // Said at once, on whichever thread finds it: an output that cannot keep up with live sound.
    r.fallingBehind = [&told](const std::string& line) { told.Warn(line); };
    Result<std::unique_ptr<FrameSink>> opening = OpenSink(o, r, source, seconds, plan, cancel);
    if (!opening) return opening.error();
    FrameSink& sink = **opening;
    std::unique_ptr<Compositor> compositor;
    if (std::optional<CompositeSettings>& settings = *compositorSettings) {
        settings->format = sink.pixelFormat();
        Result<std::unique_ptr<Compositor>> made = Compositor::Create(std::move(*settings));
        if (!made) return made.error();
        compositor = std::move(*made);
        plan.compositor = compositor.get();
    }

    Result<RenderOutcome> outcome = RunPipeline(*module, source, plan, sink, cancel,
                                                [&](int64_t done) { told.Update(done); });
    told.Finish(outcome ? outcome->frames : -1, said);
    // A failed render's record counts what it drew before it failed.
    if (!outcome) {
        said.frames = told.drawn();
        said.seconds = static_cast<double>(said.frames) / r.rate.fps();
    }
    return Conclude(o, r, source, sink, outcome, said);
}

}  // namespace orvel
