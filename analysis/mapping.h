// The spectrum mapping: the 256 band magnitudes of each channel (full-scale sine = 1) in, the
// module's snapshot out. Causal, with state, called once for every picture a front end shows.
//
// The snapshot is designed for how the module reads it. Only the 24 petal bands (10, 20, ..., 240)
// set the flower's shape, and only levels 0..13 show there; all 255 bands 0..254 together decide
// whether the frame is quiet. So the two jobs are carried apart:
//
// - The petal bands carry the shape. The default scale, adaptive, compares each petal band with
//   its own recent history (a histogram of its levels in dB that forgets with a time constant of
//   kBandMemorySeconds): level 0 at its lower percentile, the full radius (13) at its upper one,
//   so that each petal spans the radius it can show on loud and soft recordings alike. The band
//   history is bounded below by the track's own reference level less kShapeRangeDb, so a band
//   that is always far below the rest of the music stays small rather than being blown up to its
//   own range, and a steady tone does not pin the petals at the cap: once it has been heard for
//   the memory time its level sits at the middle of its own range.
// - The other 231 bands carry the frame's loudness. The frame's level (the energy mean of its
//   bands, in dB) is compared with the track's reference, the upper percentile of the frame
//   levels heard over kTrackMemorySeconds; the 231 bands are filled so that the module's average
//   reads exactly 10 + (dB above the quiet threshold), between 0 and 40. The threshold is
//   kQuietBelowDb under the reference, with 2 dB of hysteresis so a frame on the edge does not
//   flicker between the two glows. A passage 20 dB below the track's level is drawn quiet until
//   the reference has followed it down, which takes about kTrackMemorySeconds.
// - Silence (every band below kSilenceDb) gives all zeros and teaches the histories nothing.
// - Ballistics: a petal's level rises at once and falls at most fallPerSecond levels a second,
//   counted in the levels that show (0..13), so that petals leap out on each beat and glide back.
//
// The fixed scales (loudness, log, linear) map every band alike, with no memory, as
//   loudness: 13 x (m / -54 dB)^0.6;  log: (20 log10 m + 80 dB) / 2 dB;  linear: 13 x m / -50 dB,
// after a tilt of +3 dB an octave about 1 kHz (all scales use it). gainDb shifts every scale:
// + makes the petals larger (on adaptive, it lowers the reference the bands are compared with).
#pragma once

#include <array>
#include <vector>

#include "analysis/bands.h"
#include "analysis/snapshot.h"

namespace orvel {

enum class Scale { Adaptive, Loudness, Log, Linear };

inline constexpr double kDefaultFallPerSecond = 20.0;
inline constexpr double kBandMemorySeconds = 8.0;
inline constexpr double kTrackMemorySeconds = 30.0;
inline constexpr double kShapeRangeDb = 60.0;
inline constexpr double kQuietBelowDb = 12.0;
inline constexpr double kSilenceDb = -90.0;
inline constexpr double kSilenceBelowDb = 50.0;  // under the reference: as good as silence

struct MappingOptions {
    Scale scale = Scale::Adaptive;
    double gainDb = 0.0;                           // + makes petals larger
    double fallPerSecond = kDefaultFallPerSecond;  // 0: no ballistics
};

class SpectrumMapping {
  public:
    explicit SpectrumMapping(MappingOptions options = {});

    // Maps one moment, `seconds` after the previous call (the first call's is ignored).
    void Map(const BandMagnitudes& left, const BandMagnitudes& right, double seconds,
             Snapshot& out);
    // Forgets everything heard (a seek, a new track).
    void Reset();
    const MappingOptions& options() const { return options_; }

    // A decaying histogram of levels in dB: each Add forgets exp(-seconds / memory) of what was
    // there. Percentiles read off it in kHistogramStepDb steps.
    class History {
      public:
        void Add(double db, double weight, double keep);
        double Percentile(double share) const;  // NaN when empty
        double weight() const { return total_; }
        void Clear();

      private:
        std::array<float, 256> bins_{};
        double total_ = 0;
    };

  private:
    void MapFixed(const BandMagnitudes* channels[2], Snapshot& out) const;
    void MapAdaptive(const BandMagnitudes* channels[2], double seconds, Snapshot& out);
    void Ballistics(double seconds, Snapshot& out);
    static void FillLoudness(int average, int petalSum, Snapshot& out);

    MappingOptions options_;
    std::array<float, kBands> tilt_{};  // tilt and gain, as a factor
    bool first_ = true;
    bool loud_ = false;  // the last frame's decision, for hysteresis
    bool recentValid_ = false;
    double recent_ = 0;                            // the frame level of the last second or two, dB
    History track_;                                // frame levels
    std::array<History, kPetals + 1> bands_;       // petal band levels, [1..24]
    std::array<float, 2 * (kPetals + 1)> held_{};  // ballistics, per channel and petal
};

}  // namespace orvel
