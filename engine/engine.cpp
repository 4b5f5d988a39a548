#include "engine/engine.h"

#include <cmath>

#include "engine/numbers.h"
#ifdef ORVEL_ENGINE_SOUND
#include "engine/fft_transform.h"
#elif defined(ORVEL_ENGINE_PLAIN_FFT)
#include "engine/plain_fft_transform.h"
#endif

namespace orvel {

namespace {

constexpr int kMinSide = ORVEL_SIDE_MIN, kMaxSide = ORVEL_SIDE_MAX;

Status CheckSize(int width, int height) {
    if (width < kMinSide || height < kMinSide || width > kMaxSide || height > kMaxSide)
        return Fail("picture size " + std::to_string(width) + "x" + std::to_string(height) +
                    ": each side must be " + std::to_string(kMinSide) + " to " +
                    std::to_string(kMaxSide) + " pixels");
    return {};
}

Status CheckRate(double rate) {
    // The range is tested positively and then negated so that NaN, which fails both comparisons,
    // is refused too.
    if (!(rate >= 4000 && rate <= 768000))
        return Fail("sample rate " + NumberText(rate) + ": must be 4000 to 768000 Hz");
    return {};
}

}  // namespace

bool Engine::AnalysesSound() {
#if defined(ORVEL_ENGINE_SOUND) || defined(ORVEL_ENGINE_PLAIN_FFT)
    return true;
#else
    return false;
#endif
}

Engine::Engine(std::shared_ptr<const Module> module, const EngineSettings& settings)
    : module_(std::move(module)),
      settings_(settings),
      look_(settings.look),
      applied_(settings.look),
      width_(settings.width),
      height_(settings.height) {}

Result<std::unique_ptr<Engine>> Engine::Create(std::shared_ptr<const Module> module,
                                               const EngineSettings& settings) {
    if (!module) return Fail("no module");
    if (Status s = CheckRate(settings.sampleRate); !s) return s.error();
    if (Status s = CheckSize(settings.width, settings.height); !s) return s.error();
    // A power of two has a single bit set, so n & (n - 1) is 0: 64 & 63 gives 0 and passes, 48 &
    // 47 gives 32 and is refused.
    if (const int n = settings.analyserFftSize;
        n != 0 && (n < 32 || n > 32768 || (n & (n - 1)) != 0))
        return Fail("analyser fftSize " + std::to_string(n) +
                    ": must be a power of two from 32 to 32768");
    if (settings.analyserFftSize == 0 && !AnalysesSound())
        return Fail(
            "this build of the engine analyses no sound (it was built without FFmpeg's "
            "libavutil); feed it an analyser's decibels instead");
    std::unique_ptr<Engine> engine(new Engine(std::move(module), settings));
    if (Status s = engine->MakeAnalysis(); !s) return s.error();
    return engine;
}

Status Engine::MakeAnalysis() {
    const MappingOptions& mapping = look_.mapping;
    if (settings_.analyserFftSize) {
        auto made = std::make_unique<DecibelAnalyser>(settings_.analyserFftSize,
                                                      settings_.sampleRate, mapping);
        // The decibels given so far still hold for the next picture.
        if (decibels_)
            for (int c = 0; c < 2; ++c)
                std::copy_n(decibels_->decibels(c), made->bins(), made->decibels(c));
        decibels_ = std::move(made);
        return {};
    }
#ifdef ORVEL_ENGINE_SOUND
    Result<std::unique_ptr<FftTransform>> fft =
        FftTransform::Create(WindowSizeFor(settings_.sampleRate));
    if (!fft) return fft.error();
    analyser_ = std::make_unique<Analyser>(std::move(*fft), settings_.sampleRate, mapping);
    windowSize_ = analyser_->windowSize();
    window_.assign(static_cast<size_t>(windowSize_) * 2, 0.0f);
    return {};
#elif defined(ORVEL_ENGINE_PLAIN_FFT)
    analyser_ = std::make_unique<Analyser>(
        std::make_unique<PlainFftTransform>(WindowSizeFor(settings_.sampleRate)),
        settings_.sampleRate, mapping);
    windowSize_ = analyser_->windowSize();
    window_.assign(static_cast<size_t>(windowSize_) * 2, 0.0f);
    return {};
#else
    return Fail("this build of the engine analyses no sound");
#endif
}

// For Newest at 48000 Hz, late is 24000 frames. With a half window of 2048 and sound up to frame
// 100000, a moment at 99000 would need frame 101048, so the window ends at 100000 instead; a
// moment at 125000 is more than 24000 past the end and gets the centred end, 127048.
int64_t Engine::WindowEnd(const Moment& moment) const {
    const int64_t at = SampleAt(moment), half = windowSize_ / 2;
    switch (settings_.window) {
        case WindowPlace::Centred:
            break;
        case WindowPlace::Ending:
            return at;
        case WindowPlace::Newest: {
            const int64_t newest = sound_.end();
            const auto late = static_cast<int64_t>(kLateSoundSeconds * settings_.sampleRate);
            if (at + half > newest && at <= newest + late) return newest;
            break;
        }
    }
    return at + half;
}

float* Engine::decibels(int channel) {
    return decibels_ && (channel == 0 || channel == 1) ? decibels_->decibels(channel) : nullptr;
}

int Engine::bins() const {
    return decibels_ ? decibels_->bins() : 0;
}

void Engine::Resize(int width, int height) {
    width_ = width;
    height_ = height;
    // Must come before the reset, because steps() adds the count of the present trails: with a
    // base of 100 and 50 steps in the trails the base becomes 150, and the total is unchanged once
    // they are gone.
    trailBase_ = steps();
    trails_.reset();
}

SurfaceSize Engine::surface() const {
    // Uses the applied zoom, so a zoom given to SetLook shows here only after the next Picture.
    return SurfaceFor(width_, height_, applied_.zoom);
}

Status Engine::SetSampleRate(double rate) {
    if (Status s = CheckRate(rate); !s) return s;
    if (rate == settings_.sampleRate) return {};
    const double previous = settings_.sampleRate;
    settings_.sampleRate = rate;
    // MakeAnalysis builds from look_.mapping, so applied_ has to match it or the next Picture
    // would build the analysis a second time.
    applied_.mapping = look_.mapping;
    if (Status s = MakeAnalysis(); !s) {
        settings_.sampleRate = previous;
        return s;
    }
    // Frames already held were counted at the old rate and would stand for other moments at the
    // new one.
    sound_.Restart(0);
    analysed_.reset();
    return {};
}

void Engine::Restart() {
    sound_.Restart(0);
    primed_.Restart(0);
    primedMoments_ = 0;
    analysed_.reset();
    if (analyser_) analyser_->mapping().Reset();
    if (decibels_) decibels_->mapping().Reset();
    // With no origin the next Picture counts as a first one and sets stepBase_ to the steps
    // already taken, so the module carries on from where it was.
    origin_.reset();
}

void Engine::Prime(const float* samples, int64_t frames, int channels) {
    if (!analyser_ || frames <= 0) return;
    primed_.Append(samples, frames, channels);
    // The moments of pictures at 60 a second from frame 0, each analysed as Picture would: the
    // window centred on it, and the seconds since the one before counted as the pictures count
    // them.
    const FrameRate rate{kStepsPerSecond, 1};
    const int64_t half = windowSize_ / 2;
    for (;; ++primedMoments_) {
        const Moment moment = Moment::Frame(rate, primedMoments_);
        const int64_t at = moment.SampleFrame(sampleRate());
        // Stops at the first moment whose window is not yet wholly there; primedMoments_ keeps the
        // place for the next call. At 48000 Hz with a half window of 2048, moment 0 needs 2048
        // frames and moment 1 needs 2848.
        if (at + half > primed_.end()) break;
        primed_.Copy(at - half, windowSize_, window_.data());
        const double seconds =
            primedMoments_ > 0 ? moment.SecondsSince(Moment::Frame(rate, primedMoments_ - 1)) : 0.0;
        analyser_->Learn(window_.data(), seconds);
        // Later moments have later windows, so nothing before this window's start is read again.
        primed_.Forget(at - half);
    }
}

int64_t Engine::PaceUnits() const {
    const SpectrumMapping& mapping = decibels_ ? decibels_->mapping() : analyser_->mapping();
    return std::llround(mapping.pace() * kPaceUnit);
}

void Engine::Analyse(const Moment& moment) {
    // The mapping ignores the seconds of its first call (and of its first after a restart).
    const double seconds = analysed_ ? moment.SecondsSince(*analysed_) : 0.0;
    if (decibels_) {
        decibels_->Analyse(seconds, snapshot_);
    } else {
        sound_.Copy(WindowStart(moment), windowSize_, window_.data());
        analyser_->Analyse(window_.data(), seconds, snapshot_);
    }
    analysed_ = moment;
}

uint32_t Engine::ShownShare() const {
    if (look_.silence != Silence::Hide || !quietSince_) return 256;
    const double quiet = static_cast<double>(ticks_ - *quietSince_) / kStepsPerSecond;
    const double gone = (quiet - look_.silenceDelay) / kHideSeconds;
    if (gone <= 0) return 256;
    if (gone >= 1) return 0;
    return static_cast<uint32_t>(std::lround(256 * (1 - gone)));
}

void Engine::Colour() {
    const auto count = static_cast<size_t>(trails_->width()) * trails_->height();
    surface_.width_ = trails_->width();
    surface_.height_ = trails_->height();
    shown_ = ShownShare();
    const Palette& palette = look_.palette;
    if (palette.IsModule() && shown_ == 256) {
        surface_.pixels_ = trails_->pixels();  // the module's own words, untouched
        return;
    }
    if (coloured_.size() != count) coloured_.assign(count, 0);
    if (palette.IsModule()) {
        ScaleLight_C(shown_, trails_->pixels(), coloured_.data(), count);
    } else {
        if (tableShare_ != shown_ || palette.text != tablePalette_.text) {
            MakePaletteTable(palette, shown_, table_);
            tablePalette_ = palette;
            tableShare_ = shown_;
        }
        ApplyPalette_C(table_, trails_->pixels(), coloured_.data(), count);
    }
    surface_.pixels_ = coloured_.data();
}

const Surface& Engine::Picture(const Moment& moment) {
    stepped_ = false;
    // A new look takes effect here: a new mapping starts the analysis's memory again, a new zoom
    // or fade the trails.
    if (!look_.SameMapping(applied_)) {
        const Look previous = applied_;
        applied_.mapping = look_.mapping;
        if (MakeAnalysis()) {
            analysed_.reset();
        } else {
            applied_.mapping = previous.mapping;  // out of memory: the old analysis goes on
        }
    }
    if (!look_.SameSurface(applied_)) {
        applied_.zoom = look_.zoom;
        applied_.fade = look_.fade;
        trailBase_ = steps();
        trails_.reset();
    }
    if (!trails_) {
        const SurfaceSize size = surface();
        trails_ =
            std::make_unique<Trails>(module_->renderOp(), size.width, size.height, applied_.fade);
        fresh_ = true;
        coloured_.clear();
    }

    // The clock ticks kStepsPerSecond times a second; the module steps at the pace the music
    // sets, 0.5 to 1.5 steps a tick (counted in whole steps, the rest carried to the next).
    const bool first = !origin_;
    if (first) {
        origin_ = settings_.clock == ClockStart::Zero && ticks_ == 0 ? moment.ClockZero() : moment;
        tickBase_ = ticks_;
    }
    int64_t due = tickBase_ + moment.StepsSince(*origin_);
    if (!first) {
        if (due - ticks_ > kMostStepsPerPicture) {
            // A long pause of the clock: the clock moves on by the excess.
            tickBase_ -= due - ticks_ - kMostStepsPerPicture;
            due = ticks_ + kMostStepsPerPicture;
        } else if (due + kStepsPerSecond <= ticks_) {
            // The moment went back a second or more (a host that loops): the clock goes with it.
            tickBase_ += ticks_ + 1 - due;
            due = ticks_ + 1;
        }
    }
    // A new, empty surface is drawn into at once, with a step of its own.
    if (due <= ticks_ && fresh_) due = ticks_ + 1;
    if (due > ticks_) {
        Analyse(moment);
        // The ticks before the first picture (a render that starts late) are taken one step
        // each: the pace of that sound is not known.
        int64_t steps = first ? due - ticks_ - 1 : 0;
        pacedTicks_ += (first ? 1 : due - ticks_) * PaceUnits();
        steps += pacedTicks_ / kPaceUnit;
        pacedTicks_ %= kPaceUnit;
        ticks_ = due;
        if (steps == 0 && fresh_) steps = 1;
        if (steps > 0) {
            trails_->Steps(steps, snapshot_);
            stepped_ = true;
            fresh_ = false;
        }
        // A silence counts from its first quiet snapshot; sound shows the flower again at once.
        if (!IsQuiet(snapshot_))
            quietSince_.reset();
        else if (!quietSince_)
            quietSince_ = ticks_;
    }
    Colour();
    return surface_;
}

}  // namespace orvel
