/*
 * Carries out one render from its options: checks them, loads the module and the track, fills in a
 * plan, opens the sink that suits the output's kind, and runs the pipeline from one to the other.
 * The order matters, since each option error found early returns before anything is loaded, and
 * the sink is opened only once the part to render is known to hold sound. Failures return as a
 * Status, while progress and the closing summary go to standard error, leaving standard output
 * free for raw frames.
 */
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstdlib>

#include "host/commands.h"
#include "host/demo_track.h"
#include "host/options.h"
#include "host/pipeline.h"
#include "host/progress.h"

namespace orvel {

namespace {

// The dot is looked for after the last slash, so one in a folder's name does not count. Only the
// last extension goes, and a leading dot stays: "a/b.tar.gz" gives "b.tar", ".hidden" stays whole.
std::string BaseNameWithout(const std::string& path) {
    const auto slash = path.rfind('/');
    std::string base = slash == std::string::npos ? path : path.substr(slash + 1);
    if (const auto dot = base.rfind('.'); dot != std::string::npos && dot > 0) base.resize(dot);
    return base;
}

// Compares device and inode rather than text, so links and other spellings of a path match too.
// False when either path cannot be read, as with an output that does not exist yet.
bool SameFile(const std::string& a, const std::string& b) {
    struct stat sa {
    }, sb{};
    return stat(a.c_str(), &sa) == 0 && stat(b.c_str(), &sb) == 0 && sa.st_dev == sb.st_dev &&
           sa.st_ino == sb.st_ino;
}

std::string Seconds(double s) {
    char text[32];
    std::snprintf(text, sizeof text, "%.2f s", s);
    return text;
}

}  // namespace

Status RunRender(const RenderOptions& o, const std::atomic<bool>& cancel) {
    // Everything that can be checked without reading a file comes first.
    const std::string out =
        !o.out.empty() ? o.out
                       : (o.audio.empty() ? "orvel-demo" : BaseNameWithout(o.audio)) + ".mp4";
    struct stat st {};
    // "-" means standard output, so it is not looked up as a path.
    if (out != "-" && stat(out.c_str(), &st) == 0 && S_ISDIR(st.st_mode))
        return Fail(out + ": is a folder; give a file name, as " + out +
                    (out.ends_with("/") ? "" : "/") + "NAME.mp4");
    Result<OutputKind> kind = KindOfOutput(out);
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
    Result<Size> size = ParseSize(o.size, video);
    if (!size) return size.error();
    Result<FrameRate> rate = ParseFrameRate(o.fps);
    if (!rate) return rate.error();
    // Without a dot, rfind gives npos and adding 1 wraps to 0, so the whole name is taken.
    std::string extension = out.substr(out.rfind('.') + 1);
    for (char& c : extension) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    const bool vp9 = video && extension == "webm";
    const int maxCrf = vp9 ? 63 : 51;
    // -1 stands for an option not given and picks the default, 32 for .webm and 20 for other
    // video; the range check then covers both cases.
    const int crf = o.crf == -1 ? (vp9 ? 32 : 20) : o.crf;
    if (video && (crf < 0 || crf > maxCrf))
        return Fail("--crf " + std::to_string(o.crf) + ": must be 0 to " + std::to_string(maxCrf));
    if (Status s = CheckLook(o.look); !s) return s;
    // The -1 in at marks --at as not given; the picture case below tests for it.
    double start = 0, duration = -1, at = -1;
    if (!o.start.empty()) {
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
    // Must come before a sink is opened, while the audio file is still untouched.
    if (!o.audio.empty() && SameFile(o.audio, out))
        return Fail(out + ": the output would replace the audio file; choose another name with -o");

    Result<Module> module =
        Module::Load(o.look.module.empty() ? DefaultModulePath() : o.look.module);
    if (!module) return module.error();
    Result<AudioClip> track = LoadTrack(o.audio);
    if (!track) return track.error();
    const std::string source = o.audio.empty() ? "the demo track" : o.audio;
    if (start >= track->seconds())
        return Fail("--start '" + o.start + "': " + source + " is only " +
                    Seconds(track->seconds()) + " long");
    const AudioSpan part = Slice(*track, start, duration);
    // The part's own length, not --duration, sets the frame count and the summary.
    const double seconds = part.seconds();

    RenderPlan plan;
    plan.start = start;
    plan.rate = *rate;
    // Rounds up so a partial last frame is kept: at 30 fps, 2.5 s gives 75 frames and 2.51 s gives
    // 76. The small subtraction keeps a product a hair above 75 from becoming 76.
    plan.frames =
        std::max<int64_t>(1, static_cast<int64_t>(std::ceil(seconds * rate->fps() - 1e-9)));
    plan.width = size->width;
    plan.height = size->height;
    plan.zoom = o.look.zoom;
    plan.fade = o.look.fade;
    plan.mapping = MappingFor(o.look);

    std::unique_ptr<FrameSink> sink;
    switch (*kind) {
        case OutputKind::Video: {
            VideoSettings settings{size->width, size->height, *rate, crf,
                                   o.preset.empty() ? "medium" : o.preset};
            Result<std::unique_ptr<FrameSink>> opened = OpenVideoSink(out, settings, part);
            if (!opened) return opened.error();
            sink = std::move(*opened);
            break;
        }
        case OutputKind::Picture: {
            // Times here count from the start of the track, not of the part: a start of 10 with 4
            // s of sound defaults to 12, and the end, 14, is refused.
            if (at < 0) at = start + seconds / 2;
            if (at < start || at >= start + seconds)
                return Fail("--at '" + o.at + "': outside the rendered part (" + Seconds(start) +
                            " to " + Seconds(start + seconds) + ")");
            // Takes the frame at or just before the moment: start 10, --at 12.05 and 30 fps give
            // 61.5, so frame 61. Frames count from 0, so the run needs 62 of them.
            const auto frame = static_cast<int64_t>(std::floor((at - start) * rate->fps() + 1e-9));
            plan.frames = std::min(plan.frames, frame + 1);
            at = start + rate->FrameSeconds(frame);  // the moment the frame shows
            sink = OpenPictureSink(out, frame);
            break;
        }
        case OutputKind::PictureSequence:
            sink = OpenSequenceSink(out);
            break;
        case OutputKind::RawStdout:
            sink = OpenRawSink();
            break;
    }

    // A picture's bar has a total of 1 and the callback reports 1 whatever the count, since the
    // frames before the wanted one are not output.
    ProgressBar bar(*kind == OutputKind::Picture ? 1 : plan.frames,
                    !o.quiet && isatty(STDERR_FILENO));
    Status status = RunPipeline(*module, *track, plan, *sink, cancel, [&](int64_t done) {
        bar.Update(*kind == OutputKind::Picture ? 1 : done);
    });
    // Ends the bar's line first, so that an error or the summary starts on a line of its own.
    bar.Finish();
    if (!status) {
        // A cancel is told from other failures by this exact text, which must stay the same as the
        // pipeline's.
        if (status.message() == "interrupted") return Fail(out + ": interrupted; nothing written");
        return status;
    }
    // A picture is reported with its moment, other files with their frame count and length; raw
    // output gets no summary.
    if (!o.quiet && *kind == OutputKind::Picture)
        std::fprintf(stderr, "orvel: wrote %s (%dx%d, the frame at %s)\n", out.c_str(), size->width,
                     size->height, Seconds(at).c_str());
    else if (!o.quiet && *kind != OutputKind::RawStdout)
        std::fprintf(
            stderr, "orvel: wrote %s (%dx%d, %lld frames, %s)\n",
            *kind == OutputKind::PictureSequence
                ? (ExpandPattern(out, 1) + " to " + ExpandPattern(out, plan.frames)).c_str()
                : out.c_str(),
            size->width, size->height, static_cast<long long>(plan.frames),
            Seconds(seconds).c_str());
    // Printed even with --quiet: the folder holds more than this run wrote.
    if (const std::string note = sink->note(); !note.empty())
        std::fprintf(stderr, "orvel: note: %s; not removed\n", note.c_str());
    return {};
}

}  // namespace orvel
