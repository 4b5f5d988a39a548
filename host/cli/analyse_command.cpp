// `orvel analyse`: the figures of the look for a track, as the module would draw it at 60
// pictures a second with the given look options (at zoom 1 on a 200 x 200 surface, the module's
// own pixels), and optionally a heat map of the 24 petal levels and the quiet flag over time.
#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <nlohmann/json.hpp>

#include "engine/engine.h"
#include "engine/text.h"
#include "host/cli/commands.h"
#include "host/cli/look_figures.h"
#include "host/cli/options.h"
#include "host/cli/progress.h"
#include "host/input/sound_reader.h"
#include "host/output/sink.h"

extern "C" {
#include <unistd.h>
}

namespace orvel {

namespace {

constexpr int kSurface = 200;
constexpr int kMapWidth = 1200;  // columns of the heat map at most
constexpr int kRowHeight = 8;

// Level 0..13 to a colour from black through violet and orange to pale yellow.
void Heat(int level, uint8_t* rgb) {
    const double t = std::clamp(level / static_cast<double>(kFullLevel), 0.0, 1.0);
    rgb[0] = static_cast<uint8_t>(255 * std::min(1.0, 1.6 * t));
    rgb[1] = static_cast<uint8_t>(255 * std::clamp(1.8 * t - 0.7, 0.0, 1.0));
    rgb[2] = static_cast<uint8_t>(
        255 * std::clamp(t < 0.5 ? 1.4 * t : 1.4 * (1 - t) + 0.3 * (t - 0.5) * 4, 0.0, 1.0));
}

Status WriteHeatMap(const std::string& path, const LookCounter& counter) {
    const auto frames = static_cast<int64_t>(counter.quietFlags().size());
    if (frames == 0) return Fail(path + ": nothing to draw");
    const int columns = static_cast<int>(std::min<int64_t>(frames, kMapWidth));
    // Petal 24 on top, petal 1 (the bass) at the bottom, then a gap and the quiet row.
    const int height = (kPetals + 2) * kRowHeight;
    std::vector<uint8_t> rgb(static_cast<size_t>(columns) * height * 3, 0);
    for (int x = 0; x < columns; ++x) {
        const int64_t from = frames * x / columns,
                      to = std::max(from + 1, frames * (x + 1) / columns);
        for (int p = 0; p < kPetals; ++p) {
            double sum = 0;
            for (int64_t f = from; f < to; ++f) sum += counter.levels()[f * kPetals + p];
            const int level = static_cast<int>(std::lround(sum / static_cast<double>(to - from)));
            for (int y = 0; y < kRowHeight; ++y)
                Heat(level,
                     &rgb[((static_cast<size_t>(kPetals - 1 - p) * kRowHeight + y) * columns + x) *
                          3]);
        }
        int64_t quiet = 0;
        for (int64_t f = from; f < to; ++f) quiet += counter.quietFlags()[f];
        const bool mostlyQuiet = quiet * 2 >= to - from;
        for (int y = 0; y < kRowHeight; ++y) {
            uint8_t* px =
                &rgb[((static_cast<size_t>(kPetals + 1) * kRowHeight + y) * columns + x) * 3];
            px[0] = mostlyQuiet ? 40 : 200;
            px[1] = mostlyQuiet ? 90 : 200;
            px[2] = mostlyQuiet ? 220 : 200;
        }
    }
    return WritePicture(path, rgb.data(), columns, height, columns * 3);
}

// The figures of the look, one a line, for `frames` pictures of `name`.
void PrintFigures(const std::string& name, int64_t frames, const LookFigures& f) {
    const int seconds =
        static_cast<int>(std::lround(static_cast<double>(frames) / kStepRate.fps()));
    std::printf("%s: %d:%02d, %lld pictures at 60 a second\n", name.c_str(), seconds / 60,
                seconds % 60, static_cast<long long>(f.frames));
    std::printf("closed-ring frames  %5.1f%%  (18 or more of the 24 petals at full radius)\n",
                100 * f.closedRingShare());
    std::printf(
        "ring-lit frames     %5.1f%%  (the outer ring lit around 90%% of the circle, "
        "with the trails)\n",
        100 * f.ringLitShare());
    std::printf(
        "collapsed frames    %5.1f%%  (18 or more petals at level 2 or less, silence "
        "left out)\n",
        100 * f.collapsedShare());
    std::printf("quiet frames        %5.1f%%  (drawn with the small glow)\n", 100 * f.quietShare());
    std::printf("silent frames       %5.1f%%\n", 100 * f.Share(f.silent, f.frames));
    std::printf("petal spread        %5.2f   (levels; mean within-frame standard deviation)\n",
                f.meanSpread());
    std::printf("change a frame      %5.2f   (levels; mean change of a petal's level)\n",
                f.meanChange());
    std::printf("levels 1 to 12      %5.1f%%  (of all petal readings)\n", 100 * f.midShare());
    std::printf(
        "round outlines      %5.1f%%  (the 64 sectors' reach within 2.5 px, silence left "
        "out)\n",
        100 * f.roundShare());
    std::printf("first 10 s ring-lit %5.1f%%\n", 100 * f.earlyRingLitShare());
    std::printf("first 10 s round    %5.1f%%\n", 100 * f.earlyRoundShare());
    std::printf(
        "onset rings         %5.1f%%  (ring lit or round: top 10%% of flux, 2 pictures after)\n",
        100 * f.onsetRingShare());
    std::printf("other rings         %5.1f%%  (the same on the other pictures outside silence)\n",
                100 * f.otherRingShare());
    std::printf("onset spread        %5.2f   (levels; against %.2f on the other pictures)\n",
                f.onsetSpread(), f.otherSpread());
    std::printf("outline motion      %5.2f   (px; mean change of a sector's reach in 1/30 s)\n",
                f.meanMotion());
    std::printf(
        "sync                %+5d   (pictures from spectral flux to the outline's rise; "
        "r = %.2f)\n",
        f.syncLag, f.syncCorrelation);
    std::printf(
        "viewer round        %5.1f%%  (every sector bright, their reach's deviation under "
        "2.5 px; of the lit pictures)\n",
        100 * f.viewerRoundShare());
    std::printf("first 10 s viewer round %5.1f%%\n", 100 * f.earlyViewerRoundShare());
    std::printf(
        "size and loudness   %5.2f   (Spearman rho: the mean bright reach against the "
        "momentary loudness)\n",
        f.loudnessRho);
    std::printf("size and bass       %5.2f   (Pearson r: the same against the 40-150 Hz level)\n",
                f.bassR);
    std::printf(
        "grey change         %5.2f   (the mean change of a grey picture in 1/30 s, "
        "levels)\n",
        f.greyChange);
    std::printf("pace                %5.1f   (module steps a second; the clock ticks 60)\n",
                f.stepsPerSecond);
    std::fflush(stdout);
}

// The same figures as one JSON object: shares as fractions 0..1, levels and pixels as the text
// gives them.
void PrintJson(const std::string& name, const TimeSpan& span, int64_t frames,
               const LookFigures& f) {
    nlohmann::ordered_json j;
    j["input"] = name;
    j["start"] = span.start;
    j["seconds"] = static_cast<double>(frames) / kStepRate.fps();
    j["pictures"] = f.frames;
    j["closed_ring"] = f.closedRingShare();
    j["ring_lit"] = f.ringLitShare();
    j["collapsed"] = f.collapsedShare();
    j["quiet"] = f.quietShare();
    j["silent"] = f.Share(f.silent, f.frames);
    j["petal_spread"] = f.meanSpread();
    j["change"] = f.meanChange();
    j["mid_levels"] = f.midShare();
    j["round"] = f.roundShare();
    j["early_ring_lit"] = f.earlyRingLitShare();
    j["early_round"] = f.earlyRoundShare();
    j["onset_rings"] = f.onsetRingShare();
    j["other_rings"] = f.otherRingShare();
    j["onset_spread"] = f.onsetSpread();
    j["other_spread"] = f.otherSpread();
    j["outline_motion"] = f.meanMotion();
    j["sync_lag"] = f.syncLag;
    j["sync_correlation"] = f.syncCorrelation;
    j["viewer_round"] = f.viewerRoundShare();
    j["early_viewer_round"] = f.earlyViewerRoundShare();
    j["loudness_rho"] = f.loudnessRho;
    j["bass_r"] = f.bassR;
    j["grey_change"] = f.greyChange;
    j["steps_per_second"] = f.stepsPerSecond;
    std::printf("%s\n", j.dump().c_str());
    std::fflush(stdout);
}

// The engine as analyse draws: at zoom 1 on a kSurface x kSurface surface, a picture at every
// module step, each window centred on its moment.
Result<std::unique_ptr<Engine>> EngineFor(const AnalyseOptions& o) {
    Result<Look> look = LookFor(o.look);
    if (!look) return look.error();
    Result<std::shared_ptr<const Module>> module = LoadModule(o.look);
    if (!module) return module.error();
    EngineSettings settings;
    settings.sampleRate = kAnalysisRate;
    settings.width = settings.height = kSurface;
    settings.look = *look;
    settings.look.zoom = 1;
    settings.window = WindowPlace::Centred;
    settings.clock = ClockStart::Zero;
    return Engine::Create(std::move(*module), settings);
}

}  // namespace

Status RunAnalyse(const AnalyseOptions& o, const std::atomic<bool>& cancel) {
    if (Result<Look> look = LookFor(o.look); !look) return look.error();
    if (!o.output.empty()) {
        const std::string& out = o.output;
        const std::string lower = Lowered(out);
        if (lower.size() < 4 || lower.compare(lower.size() - 4, 4, ".png") != 0)
            return Fail(out + ": the heat map is a .png picture");
    }
    Result<TimeSpan> span = ParseSpan(o.start, o.duration, o.to);
    if (!span) return span.error();
    Result<std::unique_ptr<Engine>> made = EngineFor(o);
    if (!made) return made.error();
    Engine& engine = **made;
    // The sound streams through, a few windows of it at a time, however long the track.
    Result<std::unique_ptr<AudioSource>> source = OpenInput(o.audio, false, "", o.audioStream);
    if (!source) return source.error();
    AudioSource& sound = **source;
    const double length = sound.duration();  // negative: not known
    if (length >= 0 && span->start >= length)
        return UsageError("--start '" + o.start + "': " + sound.name() + " is only " +
                          SecondsText(length) + " long");
    PrimeFrom(sound, engine, span->start);
    if (span->start > 0) {
        // As a render does: each picture's window is centred on its moment, so reading starts
        // half a window before the start.
        const auto startFrame = static_cast<int64_t>(std::llround(span->start * kAnalysisRate));
        const int64_t first = std::max<int64_t>(
            0, startFrame + engine.WindowEnd(Moment::Frame(kStepRate, 0)) - engine.windowSize());
        engine.sound().Restart(first - startFrame);
        if (Status s = sound.Seek(static_cast<double>(first) / kAnalysisRate); !s) return s;
    }
    // The pictures to draw, where the length is known: the part, or the rest of the track.
    const double seconds =
        span->duration >= 0
            ? (length >= 0 ? std::min(span->duration, length - span->start) : span->duration)
            : (length >= 0 ? length - span->start : -1);
    const int64_t total =
        seconds >= 0 ? static_cast<int64_t>(std::ceil(seconds * kStepRate.fps() - 1e-9)) : 0;
    const int64_t last = span->duration >= 0 ? total : INT64_MAX;  // --duration's last picture
    ProgressBar bar(total, kStepRate.fps(),
                    o.quiet                      ? ProgressBar::Style::Off
                    : isatty(STDERR_FILENO) != 0 ? ProgressBar::Style::Terminal
                                                 : ProgressBar::Style::Calm);
    SoundReader reader(sound, engine.sound());
    LookCounter counter;
    LoudnessMeter meter;
    std::vector<float> heard;
    int64_t metered = 0;  // the sound frames the meter has had, from the first picture's
    int64_t frames = 0;
    for (; frames < last; ++frames) {
        if (cancel) {
            bar.Finish();
            return Fail(sound.name() + ": interrupted", Failure::Interrupted);
        }
        bar.Update(frames);
        // The track ends with the last picture whose moment has sound.
        const Moment moment = Moment::Frame(kStepRate, frames);
        const int64_t windowEnd = engine.WindowEnd(moment);
        if (Status s = reader.ReadTo(windowEnd); !s) {
            bar.Finish();
            return s;
        }
        if (reader.ended() && engine.sound().end() <= engine.SampleAt(moment)) break;
        const Surface& picture = engine.Picture(moment);
        // The meters hear the sound up to the picture's moment, as a meter beside the video.
        const int64_t at = engine.SampleAt(moment);
        if (at > metered) {
            heard.resize(static_cast<size_t>(at - metered) * 2);
            engine.sound().Copy(metered, at - metered, heard.data());
            meter.Add(heard.data(), at - metered);
            metered = at;
        }
        engine.sound().Forget(windowEnd - engine.windowSize());
        counter.Add(engine.snapshot(), engine.magnitudes(0), engine.magnitudes(1), picture.pixels(),
                    kSurface, kSurface);
        counter.Heard(meter.momentary(), meter.bass(), engine.steps());
    }
    bar.Update(frames);
    bar.Finish();
    if (frames == 0) return Fail(sound.name() + ": the audio is empty (zero length)");
    if (const std::string warning = sound.warning(); !warning.empty())
        std::fprintf(stderr, "orvel: warning: %s\n", warning.c_str());
    const std::string name = o.audio.empty() ? "the demo track" : o.audio;
    if (o.json)
        PrintJson(name, *span, frames, counter.figures());
    else
        PrintFigures(name, frames, counter.figures());
    if (!o.output.empty()) {
        if (Status s = WriteHeatMap(o.output, counter); !s) return s;
        std::fprintf(stderr, "orvel: wrote %s\n", o.output.c_str());
    }
    return {};
}

}  // namespace orvel
