// The spectrum mapping: the 256 band magnitudes of each channel (full-scale sine = 1) in, the
// module's snapshot out. Causal (no look-ahead, so it works live), with state; called once for
// every picture that takes a module step, with the seconds since the previous call.
//
// The snapshot is designed for how the module reads it. Only the 24 petal bands (10, 20, ..., 240)
// set the flower's shape, and only their levels 0..13 show; all 255 bands 0..254 together decide
// whether the frame is quiet (an average of 10 or less). The adaptive scale draws a flower whose
// size is the music's loudness and beat and whose petals are the spectrum's shape:
//
// - The size: every petal stands on one common level, so that loudness and the beat move the
//   whole flower, all petals out together with their differences kept. It follows the loudness
//   (a K-weighted estimate from the bands, smoothed about as a momentary loudness meter is)
//   against the music's usual loudness over kLoudnessMemorySeconds, so that a crescendo grows
//   the flower and a break shrinks it: kSizeMiddle at the usual level, up to kSizeSwing levels
//   either way, on a scale of how far this music's loudness usually strays (so that a
//   compressed master still pulses); and the bass (40 to 150 Hz) against its range over
//   kBeatMemorySeconds throws the whole flower out by up to kPulseLevels on a kick, at once,
//   falling back within a tenth of a second. The size stays within kSmallest..kLargest: the
//   headroom above it is the long petals', so a pulse never closes into a ring.
// - The petals: each shows the energy of the third of an octave it stands for (the ten bands
//   about its own) against the frame's median petal. The spectrum's lasting shape (that
//   difference over kShapeMemorySeconds) counts kLastingShare, its changes in full, so steady
//   broadband sound keeps a shape and every change shows; smoothed over a time the pace sets.
//   A few petals far from the rest make a flower, many at one length a ring: the few longest
//   reach up to kLongLevels above the size and the rest stay down to kShortLevels under it,
//   each by how far it stands out. Petals whose third of an octave lies more than
//   kShapeRangeDb under the track's reference fade out. At most kOuterPetals petals reach the
//   outer ring (beyond kOuterLevel) in a frame: beyond that the shape above its median is scaled
//   down, and levels beyond kOuterLevel approach kSoftTop smoothly instead of stopping at 13.
// - The pace: how fast the module should step, kSlowestPace to kFastestPace times its 60 steps
//   a second. Calm music (a loudness that hardly leaps, as pads and strings) steps slower,
//   energetic music (onsets, drums) faster, following the music's activity over a few seconds;
//   the petals move slower with it. Front ends take it through the engine's clock; the fixed
//   scales keep 1.
// - The other 231 bands carry the loudness. The frame's level (the energy mean of its bands) is
//   compared with the track's reference, the level 90% of the last kTrackMemorySeconds of frames
//   stayed below; the 231 bands are filled so that the module's average reads exactly
//   10 + (dB above the quiet threshold, kQuietBelowDb under the reference), within 0..40, with
//   1 dB of hysteresis either way so that a frame on the edge does not flicker between the glows.
// - The start: the first frame that is not silence (after construction or Reset) seeds the
//   histories with what music usually is about its levels (kPriorSeconds of it), and the usual
//   loudness is the mean of what has been heard until kLoudnessMemorySeconds have been, so the
//   first pictures are a flower of their own size.
// - Silence (every band below kSilenceDb, or the frame kSilenceBelowDb under the reference) gives
//   all zeros and teaches the histories nothing. Band 255 and bytes 0..1027 are always zero.
// - Ballistics: a petal's level rises at once and falls at most fallPerSecond levels a second,
//   counted in the levels that show (a raw level far above 13 holds no longer than 13).
//
// The fixed scales (loudness, log, linear) map every band alike, with no memory:
//   loudness: 13 x (m / -54 dB)^0.6;  log: (20 log10 m + 80 dB) / 2 dB;  linear: 13 x m / -50 dB,
// after a tilt of +3 dB an octave about 1 kHz (on every scale). gainDb makes petals larger when
// positive: on the fixed scales it multiplies the magnitudes, on the adaptive one the music counts
// as that much louder than its usual loudness and its reference.
#pragma once

#include <array>
#include <vector>

#include "analysis/bands.h"
#include "analysis/snapshot.h"

namespace orvel {

enum class Scale { Adaptive, Loudness, Log, Linear };

inline constexpr double kDefaultFallPerSecond = 20.0;
inline constexpr double kTrackMemorySeconds = 30.0;
inline constexpr double kLoudnessMemorySeconds = 300.0;
inline constexpr double kBeatMemorySeconds = 6.0;
inline constexpr double kShapeMemorySeconds = 4.0;
inline constexpr double kShapeRangeDb = 60.0;
inline constexpr double kQuietBelowDb = 12.0;
inline constexpr double kSilenceDb = -90.0;
inline constexpr double kSilenceBelowDb = 50.0;  // under the reference: as good as silence
inline constexpr double kPriorSeconds = 0.25;
// The size, in levels: kSizeMiddle at the usual loudness, kSizeSwing either way for louder or
// softer, kPulseLevels more on a kick, within kSmallest..kLargest.
inline constexpr double kSizeMiddle = 6.5, kSizeSwing = 3.0, kPulseLevels = 1.5;
inline constexpr double kSmallest = 4.5, kLargest = 10.5;
// The petals about the size: the long ones up to kLongLevels above, the others down to
// kShortLevels under; the lasting shape counts kLastingShare of its changes.
inline constexpr double kLongLevels = 3.0, kShortLevels = 4.5, kLastingShare = 0.6;
inline constexpr double kOuterLevel = 10.5;
inline constexpr int kOuterPetals = 4;
inline constexpr double kSoftTop = 14.0;
inline constexpr double kSlowestPace = 0.5, kFastestPace = 1.6;

// The frequencies the petals show by default: the first petal's band (10) holds 41 Hz, the last
// one's (240) 11 kHz.
inline constexpr double kDefaultLowHz = 41, kDefaultHighHz = 11000;

struct MappingOptions {
    Scale scale = Scale::Adaptive;
    double gainDb = 0.0;                           // + makes petals larger
    double fallPerSecond = kDefaultFallPerSecond;  // 0: no ballistics
    // The petals' frequency range: the first petal shows the band that holds lowHz, the last the
    // one that holds highHz, the others spread evenly between on the bands' log scale. The
    // loudness, the beat and the quiet decision still hear every band.
    double lowHz = kDefaultLowHz, highHz = kDefaultHighHz;
};

class SpectrumMapping {
  public:
    explicit SpectrumMapping(MappingOptions options = {});

    // Maps one moment, `seconds` after the previous call (the first call's is ignored).
    void Map(const BandMagnitudes& left, const BandMagnitudes& right, double seconds,
             Snapshot& out);
    // Learns one moment as Map would, without drawing it: a front end that can read ahead (a
    // file) primes the mapping with the first seconds of the sound before the first picture,
    // so that the track's start is drawn by a mapping that knows it. Only what Map learns
    // changes (the histories and the recent level); the ballistics and the quiet switch stay.
    // The fixed scales learn nothing.
    void Learn(const BandMagnitudes& left, const BandMagnitudes& right, double seconds);
    // Forgets everything heard (a seek, a new track).
    void Reset();
    const MappingOptions& options() const { return options_; }
    // How fast the module should step now, as a share of its own 60 steps a second
    // (kSlowestPace to kFastestPace; 1 on the fixed scales and before any sound).
    double pace() const { return pace_; }

    // A decaying histogram of levels in dB: each Add forgets exp(-seconds / memory) of what was
    // there. Percentiles read off it in kHistogramStepDb steps.
    class History {
      public:
        void Add(double db, double weight, double keep);
        // Adds `weight` spread evenly over [lowDb, highDb).
        void Seed(double lowDb, double highDb, double weight);
        double Percentile(double share) const;  // NaN when empty
        double weight() const { return total_; }
        void Clear();

      private:
        std::array<float, 256> bins_{};
        double total_ = 0;
    };

  private:
    // One moment as the adaptive scale hears it.
    struct Heard {
        double frameDb, reference;
        double level[kPetals];  // the petals before the outer ring is shared and the ballistics
    };
    // Teaches the histories one moment and works out its petals; false, having learnt nothing,
    // for silence.
    bool Hear(const BandMagnitudes* channels[2], double seconds, Heard& heard);
    void MapFixed(const BandMagnitudes* channels[2], Snapshot& out) const;
    void MapAdaptive(const BandMagnitudes* channels[2], double seconds, Snapshot& out);
    void Ballistics(double seconds, Snapshot& out);
    // The prior, from the first frame that is not silence.
    void Expect(double frameDb, double bassDb);
    static void FillLoudness(int average, int petalSum, Snapshot& out);
    static void ShareTheOuterRing(double (&level)[kPetals]);
    // A petal band's magnitude with the tilt and gain, read where the frequency range puts it.
    double PetalMagnitude(const BandMagnitudes& channel, int band) const;

    MappingOptions options_;
    std::array<float, kBands> tilt_{};      // tilt and gain, as a factor
    std::array<float, kBands> width_{};     // each band's width, Hz
    std::array<float, kBands> loudness_{};  // K-weighting and band width, as a power factor
    bool ranged_ = false;  // the frequency range is not the bands' own (10 to 240)
    double rangeLow_ = PetalBand(1), rangeStep_ = 1;  // band b reads rangeLow_ + (b - 10) x step
    bool first_ = true;
    bool loud_ = false;  // the last frame's decision, for hysteresis
    History track_;      // frame levels
    History bass_;       // bass levels
    // Meters, learnt as the histories are (priming teaches them too): the loudness as a meter
    // shows it and a moment ago, its usual level and how far it strays, the seconds heard, the
    // bass, the activity and the pace; each petal's lasting shape and its smoothed difference.
    bool metered_ = false;
    double loudnessDb_ = 0, momentDb_ = 0, usualDb_ = 0, strayDb_ = 0, heardSeconds_ = 0;
    double bassDb_ = 0, activity_ = 0, pace_ = 1;
    std::array<double, kPetals> lasting_{}, shape_{};
    std::array<float, 2 * (kPetals + 1)> held_{};  // ballistics, per channel and petal
};

}  // namespace orvel
