#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <optional>

#include "host/cli/commands.h"
#include "host/compose/compositor.h"
#include "host/cli/options.h"
#include "host/pipeline.h"
#include "host/cli/progress.h"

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
// memory), rather than from the start: the petals are as a whole render draws them there, and
// the picture costs the same at 0:10 as at 10:00:00. The module takes the steps before the
// warm-up undrawn (an hour of them in about 50 ms), so its spin and colours are a whole render's.
constexpr double kPictureWarmUpSeconds = 30.0;

Status RunRender(const RenderOptions& o, const std::atomic<bool>& cancel) {
    // Everything that can be checked without reading a file comes first.
    const bool liveOut = IsLiveOutput(o.out);
    const std::string out = !o.out.empty() ? o.out : DefaultOutput(o);
    const std::string shown = liveOut ? RedactedUrl(out) : out;
    struct stat st {};
    if (out != "-" && !liveOut && stat(out.c_str(), &st) == 0 && S_ISDIR(st.st_mode))
        return Fail(out + ": is a folder; give a file name, as " + out +
                    (out.ends_with("/") ? "" : "/") + "NAME.mp4");
    Result<OutputKind> kind = liveOut ? Result<OutputKind>(OutputKind::Video) : KindOfOutput(out);
    if (!kind) return kind.error();
    const bool video = *kind == OutputKind::Video;
    // Options that do not apply to this kind of output are refused alike, rather than ignored.
    auto notFor = [&](const char* option, const char* appliesTo) {
        return Fail(std::string(option) + ": for " + appliesTo + " only, not for " + out);
    };
    if (!video && o.crf != -1) return notFor("--crf", "video (.mp4, .mkv, .mov, .webm)");
    if (!video && !o.preset.empty()) return notFor("--preset", "video (.mp4, .mkv, .mov, .webm)");
    if (!o.at.empty() && *kind != OutputKind::Picture)
        return notFor("--at", "a single .png picture");
    std::string extension = liveOut ? "" : out.substr(out.rfind('.') + 1);
    for (char& c : extension) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    const bool gif = *kind == OutputKind::Gif;
    if (o.transparent) {
        const bool alpha = *kind == OutputKind::Picture || *kind == OutputKind::PictureSequence ||
                           (video && !liveOut && (extension == "mov" || extension == "webm"));
        if (!alpha)
            return Fail("--transparent: " + shown +
                        " cannot carry alpha; use .mov (ProRes 4444), .webm (VP9) or .png");
        // What lies under and over the flower is the editor's to add, on its own layers.
        const CompositeOptions& c = o.composite;
        if (!c.background.empty() || c.titleGiven || !c.titleFile.empty() || c.position != "center")
            return Fail("--transparent: the flower alone, centred; lay a background, a title or "
                        "another position over it in the editor, or leave --transparent out");
        // ProRes has one quality of its own.
        if (extension == "mov" && o.crf != -1)
            return Fail("--crf: not for a transparent .mov (ProRes 4444 has no such setting)");
        if (extension == "mov" && !o.preset.empty())
            return Fail("--preset: not for a transparent .mov (ProRes 4444 has no such setting)");
    }
    // A GIF is for a short clip shared on the web: small and at a rate its 1/100 s delays keep.
    Result<Size> size = ParseSize(o.size.empty() ? (gif ? "480x270" : "1280x720") : o.size, video);
    if (!size) return size.error();
    Result<FrameRate> rate = ParseFrameRate(o.fps.empty() ? (gif ? "20" : "60") : o.fps);
    if (!rate) return rate.error();
    if (gif && rate->fps() > 50)
        return Fail("--fps " + o.fps + ": a GIF shows at most 50 frames a second");
    const bool vp9 = video && extension == "webm";
    const int maxCrf = vp9 ? 63 : 51;
    const int crf = o.crf == -1 ? (vp9 ? 32 : 20) : o.crf;
    if (video && (crf < 0 || crf > maxCrf))
        return Fail("--crf " + std::to_string(o.crf) + ": must be 0 to " + std::to_string(maxCrf));
    if (Status s = CheckLook(o.look); !s) return s;
    double start = 0, duration = -1, at = -1;
    if (!o.start.empty()) {
        if (o.capture) return Fail("--start: live capture starts now; leave --start out");
        Result<double> t = ParseTime("--start", o.start);
        if (!t) return t.error();
        start = *t;
    }
    if (!o.duration.empty()) {
        Result<double> t = ParseTime("--duration", o.duration);
        if (!t) return t.error();
        if (*t <= 0) return Fail("--duration '" + o.duration + "': must be more than zero");
        duration = *t;
    }
    if (!o.at.empty()) {
        Result<double> t = ParseTime("--at", o.at);
        if (!t) return t.error();
        at = *t;
    }
    if (*kind == OutputKind::RawStdout && isatty(STDOUT_FILENO))
        return Fail("-o -: standard output is a terminal; pipe the raw frames into a program");
    if (Status s = CheckComposite(o.composite, o.audio, o.capture); !s) return s;
    if (o.checkOnly) return {};  // a batch's check of the options it gives every file
    if (!o.audio.empty() && !liveOut && SameFile(o.audio, out))
        return Fail(out + ": the output would replace the audio file; choose another name with -o");
    const std::string& background = o.composite.background;
    if (!background.empty() && background != "input" && !liveOut && SameFile(background, out))
        return Fail(out + ": the output would replace the background; choose another name with -o");

    Result<Module> module =
        Module::Load(o.look.module.empty() ? DefaultModulePath() : o.look.module);
    if (!module) return module.error();
    Result<std::unique_ptr<AudioSource>> opened = OpenInput(o.audio, o.capture, o.captureName);
    if (!opened) return opened.error();
    AudioSource& source = **opened;
    const double length = source.duration();  // negative: not known
    if (length >= 0 && start >= length)
        return Fail("--start '" + o.start + "': " + source.name() + " is only " + Seconds(length) +
                    " long");
    // The part's length, where it is known before the end.
    const double seconds = duration >= 0
                               ? (length >= 0 ? std::min(duration, length - start) : duration)
                               : (length >= 0 ? length - start : -1);

    RenderPlan plan;
    plan.start = start;
    plan.rate = *rate;
    plan.seconds = duration;
    if (duration >= 0)
        plan.frames =
            std::max<int64_t>(1, static_cast<int64_t>(std::ceil(duration * rate->fps() - 1e-9)));
    plan.width = size->width;
    plan.height = size->height;
    plan.zoom = o.look.zoom;
    plan.fade = o.look.fade;
    plan.mapping = MappingFor(o.look);
    plan.keepOnCancel = source.live() || liveOut;

    // The compositing, set up before any output exists: a background or title that cannot be had
    // leaves nothing behind. The plain flower on black takes the direct path.
    Result<std::optional<CompositeSettings>> compositorSettings =
        CompositeFor(o.composite, o.audio, size->width, size->height, o.look.zoom, 1 / rate->fps());
    if (!compositorSettings) return compositorSettings.error();

    std::unique_ptr<FrameSink> sink;
    switch (*kind) {
        case OutputKind::Video: {
            VideoSettings settings{size->width, size->height, *rate, crf, o.preset};
            settings.transparent = o.transparent;
            // A live output fed faster than real time is held to it; live sound sets its own pace.
            settings.realTime = liveOut && !source.live();
            Result<std::unique_ptr<FrameSink>> made =
                liveOut ? OpenLiveSink(out, settings) : OpenVideoSink(out, settings);
            if (!made) return made.error();
            sink = std::move(*made);
            break;
        }
        case OutputKind::Picture: {
            if (at < 0) {
                if (seconds < 0)
                    return Fail("--at: " + source.name() +
                                " has no known length; give the moment of the picture");
                at = start + seconds / 2;
                plan.lastIfShort = true;
            }
            if (at < start || (seconds >= 0 && at >= start + seconds))
                return Fail("--at '" + o.at + "': outside the rendered part (" + Seconds(start) +
                            " to " + Seconds(start + seconds) + ")");
            const auto frame = static_cast<int64_t>(std::floor((at - start) * rate->fps() + 1e-9));
            at = start + rate->FrameSeconds(frame);  // the moment the frame shows
            const int64_t warmUp = std::min<int64_t>(
                frame, static_cast<int64_t>(std::ceil(kPictureWarmUpSeconds * rate->fps())));
            // Live sound has no past to warm up on: it waits for the moment.
            if (source.live()) {
                plan.frames = frame + 1;
                sink = OpenPictureSink(out, frame, o.transparent);
            } else {
                plan.start = start + rate->FrameSeconds(frame - warmUp);
                plan.clockFrames = frame - warmUp;
                plan.frames = warmUp + 1;
                plan.seconds = -1;
                sink = OpenPictureSink(out, warmUp, o.transparent);
            }
            break;
        }
        case OutputKind::PictureSequence:
            sink = OpenSequenceSink(out, o.transparent);
            break;
        case OutputKind::Gif: {
            // Making the GIF at the end can take a while; a cancel that keeps the output
            // (live sound) must not stop it.
            Result<std::unique_ptr<FrameSink>> made = OpenGifSink(
                out, size->width, size->height, *rate, plan.keepOnCancel ? nullptr : &cancel);
            if (!made) return made.error();
            sink = std::move(*made);
            break;
        }
        case OutputKind::RawStdout:
            sink = OpenRawSink();
            break;
    }

    std::unique_ptr<Compositor> compositor;
    if (std::optional<CompositeSettings>& settings = *compositorSettings) {
        settings->format = sink->pixelFormat();
        Result<std::unique_ptr<Compositor>> made = Compositor::Create(std::move(*settings));
        if (!made) return made.error();
        compositor = std::move(*made);
        plan.compositor = compositor.get();
    }

    const int64_t expected =
        *kind == OutputKind::Picture
            ? 1
            : (seconds >= 0 ? std::max<int64_t>(
                                  1, static_cast<int64_t>(std::ceil(seconds * rate->fps() - 1e-9)))
                            : 0);
    ProgressBar bar(expected, rate->fps(), !o.quiet && isatty(STDERR_FILENO));
    ProgressLines lines(expected, o.reportProgress);
    Result<RenderOutcome> outcome =
        RunPipeline(*module, source, plan, *sink, cancel, [&](int64_t done) {
            bar.Update(*kind == OutputKind::Picture ? 1 : done);
            lines.Update(*kind == OutputKind::Picture ? 1 : done);
        });
    bar.Finish();
    if (const std::string warning = source.warning(); !warning.empty())
        std::fprintf(stderr, "orvel: warning: %s\n", warning.c_str());
    if (!outcome) {
        if (outcome.message() == "interrupted")
            return Fail(shown + ": interrupted; nothing written");
        return outcome.error();
    }
    if (!o.quiet && *kind == OutputKind::Picture)
        std::fprintf(stderr, "orvel: wrote %s (%dx%d, the frame at %s)\n", shown.c_str(),
                     size->width, size->height, Seconds(at).c_str());
    else if (!o.quiet && *kind != OutputKind::RawStdout)
        std::fprintf(
            stderr, "orvel: %s %s (%dx%d, %lld frame%s, %s)\n", liveOut ? "streamed to" : "wrote",
            *kind == OutputKind::PictureSequence
                ? (ExpandPattern(out, 1) + " to " + ExpandPattern(out, outcome->frames)).c_str()
                : shown.c_str(),
            size->width, size->height, static_cast<long long>(outcome->frames),
            outcome->frames == 1 ? "" : "s", Seconds(outcome->seconds).c_str());
    // Printed even with --quiet: the folder holds more than this run wrote.
    if (const std::string note = sink->note(); !note.empty())
        std::fprintf(stderr, "orvel: note: %s; not removed\n", note.c_str());
    if (outcome->sourceError) {
        if (*kind == OutputKind::RawStdout || liveOut) return *outcome->sourceError;
        return Fail(outcome->sourceError->message + " (" + shown + " holds what came before)");
    }
    return {};
}

}  // namespace orvel
