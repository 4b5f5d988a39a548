// The engine: one stream of pictures drawn by the module from the sound around their moments. It
// owns the recent sound, the analysis, the module's clock (60 steps a second,
// engine/module_clock.h), the trails and the surface for the picture's size, and shares the module
// (engine/module.h). Every front end drives the module through its one call, Picture(moment): when
// steps are due by the moment, the window of sound the picture shows is analysed, with the seconds
// since the last analysis, and the steps are taken, only the last drawn; the catch-up rule is
// inside. Plain C++: no I/O, no threads; one thread at a time per engine.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>

#include "analysis/analyser.h"
#include "engine/look_options.h"
#include "engine/module.h"
#include "engine/module_clock.h"
#include "engine/palette.h"
#include "engine/recent_sound.h"
#include "engine/result.h"
#include "engine/surface_size.h"
#include "engine/trails.h"

namespace orvel {

// After the first picture, one picture takes at most this many steps (10 s: long enough for a
// trail at any fade below 1 to have gone dark); a longer pause of the clock moves it on instead
// of racing to catch up. The first picture takes every step due by its moment in full: that
// places the clock (a picture late in a track takes every step before it).
inline constexpr int64_t kMostStepsPerPicture = 10 * kStepsPerSecond;

// How much of the sound a front end that can read ahead primes the analysis with: longer than
// the memories of the beat and the shape, so the start is drawn as the rest is.
inline constexpr double kPrimeSeconds = 8.0;

// Where the analysis window lies about a picture's moment.
enum class WindowPlace {
    Centred,  // centred on it: sound from a file, where the sound after the moment is there
    Ending,   // ending at it: live sound, whose newest is the moment
    // Centred where the sound after the moment has arrived; else ending with the newest sound,
    // for a moment up to kLateSoundSeconds past it (sound that arrives late, as a live host's
    // does); further past the end of the sound, centred again, so reading silence.
    Newest,
};
inline constexpr double kLateSoundSeconds = 0.5;

// Where the module's clock counts from.
enum class ClockStart {
    FirstPicture,  // step 1 at the first picture (and at the first after a Restart)
    Zero,          // step 1 at the timeline's 0: the first picture takes every step before it
};

// How long the flower takes to fade away once a silence has lasted the look's silenceDelay.
inline constexpr double kHideSeconds = 1.0;

// A picture as the engine gives it: the module's surface with trails, in the look's palette and
// faded for a long silence where the look says so. Words 0xAARRGGBB, pitch = width; valid until
// the next picture.
class Surface {
  public:
    const uint32_t* pixels() const { return pixels_; }
    int width() const { return width_; }
    int height() const { return height_; }

  private:
    friend class Engine;
    const uint32_t* pixels_ = nullptr;
    int width_ = 0, height_ = 0;
};

struct EngineSettings {
    double sampleRate = 48000;       // of the sound fed, 4000 to 768000 Hz
    int width = 1280, height = 720;  // of the pictures, 2 to 16384 a side
    Look look;
    WindowPlace window = WindowPlace::Centred;
    ClockStart clock = ClockStart::FirstPicture;
    // Nonzero: no sound; each picture's spectrum is the decibels of a Web Audio AnalyserNode of
    // this fftSize (a power of two, 32 to 32768), given through decibels().
    int analyserFftSize = 0;
};

class Engine {
  public:
    // Fails, naming the setting, for settings out of range, and when the sound's transform
    // cannot be made (a build without libavutil takes no sound, only an analyser's decibels).
    static Result<std::unique_ptr<Engine>> Create(std::shared_ptr<const Module> module,
                                                  const EngineSettings& settings);
    // Whether this build can analyse sound (it has the transform).
    static bool AnalysesSound();

    // --- the sound. Frame 0 is the sound at the timeline's 0 (Moment::SampleFrame).
    RecentSound& sound() { return sound_; }
    const RecentSound& sound() const { return sound_; }
    double sampleRate() const { return settings_.sampleRate; }
    int windowSize() const { return windowSize_; }
    // The sound frame the picture at `moment` shows, and the end of the window it analyses (for
    // a reader that reads the sound only as far as the pictures need).
    int64_t SampleAt(const Moment& moment) const { return moment.SampleFrame(sampleRate()); }
    int64_t WindowEnd(const Moment& moment) const;
    // For an engine made with analyserFftSize: channel 0's or 1's decibels, bins() floats.
    float* decibels(int channel);
    int bins() const;

    // --- the look and the size, taken at the next picture.
    void SetLook(const Look& look) { look_ = look; }
    const Look& look() const { return look_; }
    void Resize(int width, int height);
    int width() const { return width_; }
    int height() const { return height_; }
    SurfaceSize surface() const;

    // Sound at another rate from now on (4000 to 768000 Hz): the analysis is made again for it
    // and the sound starts afresh; the module's animation, the trails and the clock go on.
    Status SetSampleRate(double rate);

    // Forgets the sound and what the analysis learnt of it (a seek, a new track); the module's
    // animation and the trails go on, and the clock counts on from the next picture.
    void Restart();
    // Primes the analysis, for a front end that can read ahead (a file): before the first
    // picture (or the first after a Restart), give it the sound from that picture's moment on,
    // in stretches of any length, up to kPrimeSeconds; then give the same sound again, as
    // sound(), for the pictures. The analysis learns each moment that a picture every 1/60 s
    // would show as drawing it would teach it, so the start is drawn by a mapping that knows
    // the track's first seconds, and holds no more than a window of that sound. An engine of a
    // browser analyser's decibels, which cannot read ahead, ignores it.
    void Prime(const float* samples, int64_t frames, int channels);

    // Takes the module to `moment` and gives the surface: words 0xAARRGGBB, pitch = width.
    const Surface& Picture(const Moment& moment);
    // The surface the last Picture gave; null before the first.
    const Surface* lastPicture() const { return trails_ ? &surface_ : nullptr; }
    // The share of the flower a long silence has left (256: all of it; 0: faded away).
    uint32_t shown() const { return shown_; }
    // Whether the last Picture took a step (and so drew anything new).
    bool stepped() const { return stepped_; }
    // The snapshot of the last picture that took a step, and its band magnitudes (channel 0 or
    // 1, full-scale sine = 1).
    const Snapshot& snapshot() const { return snapshot_; }
    const BandMagnitudes& magnitudes(int channel) const {
        return decibels_ ? decibels_->magnitudes(channel) : analyser_->magnitudes(channel);
    }
    // Module steps this engine has taken.
    int64_t steps() const { return trailBase_ + (trails_ ? trails_->steps() : 0); }
    const Module& module() const { return *module_; }

  private:
    Engine(std::shared_ptr<const Module> module, const EngineSettings& settings);
    Status MakeAnalysis();
    void Analyse(const Moment& moment);
    // The pace of the last analysis, in kPaceUnit of a step a tick.
    int64_t PaceUnits() const;
    static constexpr int64_t kPaceUnit = 256;
    int64_t WindowStart(const Moment& moment) const { return WindowEnd(moment) - windowSize_; }
    // The share of the flower a silence leaves now, from the quiet snapshots' ticks.
    uint32_t ShownShare() const;
    // The surface from the trails, in the palette and faded by the silence.
    void Colour();

    std::shared_ptr<const Module> module_;
    EngineSettings settings_;
    Look look_, applied_;
    int width_, height_;
    RecentSound sound_;

    std::unique_ptr<Analyser> analyser_;
    std::unique_ptr<DecibelAnalyser> decibels_;
    int windowSize_ = 0;
    std::vector<float> window_;
    std::optional<Moment> analysed_;  // the moment of the last analysis, since the last restart
    RecentSound primed_;              // the sound given to Prime, from frame 0 ...
    int64_t primedMoments_ = 0;       // ... and the moments learnt of it, 60 a second
    Snapshot snapshot_{};

    std::unique_ptr<Trails> trails_;
    bool fresh_ = true;      // new, empty trails: the next picture draws even with no step due
    int64_t trailBase_ = 0;  // steps taken before the present trails were made
    std::optional<Moment> origin_;  // the clock's origin; none until the first picture
    int64_t ticks_ = 0;             // ticks of the clock counted
    int64_t tickBase_ = 0;          // ticks due at the origin, less one
    int64_t pacedTicks_ = 0;        // the part of a step the pace has carried, in kPaceUnit
    bool stepped_ = false;

    std::optional<int64_t> quietSince_;  // the tick of the first quiet snapshot of a silence
    uint32_t shown_ = 256;
    Surface surface_;
    std::vector<uint32_t> coloured_;  // the trails in the palette, when it is not the module's
    PaletteTable table_{};
    Palette tablePalette_;        // what the table was made for ...
    uint32_t tableShare_ = 257;   // ... and at which share (257: not made)
};

}  // namespace orvel
