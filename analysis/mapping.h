// The spectrum mapping: the 256 band magnitudes of each channel (full-scale sine = 1) in, the
// module's snapshot out. Causal (no look-ahead, so it works live), with state; called once for
// every picture that takes a module step, with the seconds since the previous call.
//
// The snapshot is designed for how the module reads it. Only the 24 petal bands (10, 20, ..., 240)
// set the flower's shape, and only their levels 0..13 show; all 255 bands 0..254 together decide
// whether the frame is quiet (an average of 10 or less). The adaptive scale carries the two apart:
//
// - The petal bands carry the shape. Each is compared with its own recent history (a histogram
//   of its level in dB that forgets over kBandMemorySeconds): its median is drawn at half radius
//   and its 10th to 90th percentiles (at least 12 dB) span the full radius, so every petal uses
//   the range it can show on loud and soft recordings alike. kLevelFollow of a lasting change of
//   the whole music's level (its average over about 1.5 s) is taken out first, so a soft passage
//   keeps its shape; a steady tone settles at half radius. Bands more than kShapeRangeDb under
//   the track's reference fade out, so a band with nothing in it stays small.
//   What the bands have in common in a frame (their median place in their ranges) is the
//   music's loudness, which the glows show: the petals carry the differences between the bands,
//   and the common part moves the whole flower out by at most kCommonLevels (in, for a soft
//   moment, by at most kCommonLevelsIn), so a beat on every band, or a step in loudness, shows
//   on its own picture without throwing every petal out into a ring. At most kOuterPetals petals
//   reach the outer ring (beyond kOuterLevel) in a frame: beyond that the shape above its median is
//   scaled down, and levels beyond kOuterLevel approach kSoftTop smoothly instead of stopping at
//   13, so the petals out there stay apart.
// - The other 231 bands carry the loudness. The frame's level (the energy mean of its bands) is
//   compared with the track's reference, the level 90% of the last kTrackMemorySeconds of frames
//   stayed below; the 231 bands are filled so that the module's average reads exactly
//   10 + (dB above the quiet threshold, kQuietBelowDb under the reference), within 0..40, with
//   1 dB of hysteresis either way so that a frame on the edge does not flicker between the glows.
// - The start: the first frame that is not silence (after construction or Reset) seeds the
//   histories with what music usually is about its level (kPriorSeconds of frames spread about
//   it, every petal band spread over kPriorSpanDb about kPriorBelowReferenceDb under the
//   reference), so the first pictures show their bands' differences and the mapping has become
//   what the music makes it within about a second.
// - Silence (every band below kSilenceDb, or the frame kSilenceBelowDb under the reference) gives
//   all zeros and teaches the histories nothing. Band 255 and bytes 0..1027 are always zero.
// - Ballistics: a petal's level rises at once and falls at most fallPerSecond levels a second,
//   counted in the levels that show (a raw level far above 13 holds no longer than 13).
//
// The fixed scales (loudness, log, linear) map every band alike, with no memory:
//   loudness: 13 x (m / -54 dB)^0.6;  log: (20 log10 m + 80 dB) / 2 dB;  linear: 13 x m / -50 dB,
// after a tilt of +3 dB an octave about 1 kHz (on every scale). gainDb makes petals larger when
// positive: on the fixed scales it multiplies the magnitudes, on the adaptive one the music counts
// as that much louder than its histories know.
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
inline constexpr double kPriorSeconds = 0.25;
inline constexpr double kPriorSpanDb = 26.0;
inline constexpr double kPriorBelowReferenceDb = 13.0;
inline constexpr double kCommonLevels = 3.0;
inline constexpr double kCommonLevelsIn = 5.0;
inline constexpr double kOuterLevel = 10.5;
inline constexpr int kOuterPetals = 4;
inline constexpr double kSoftTop = 14.0;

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
    // Learns one moment as Map would, without drawing it: a front end that can read ahead (a
    // file) primes the mapping with the first seconds of the sound before the first picture,
    // so that the track's start is drawn by a mapping that knows it. Only what Map learns
    // changes (the histories and the recent level); the ballistics and the quiet switch stay.
    // The fixed scales learn nothing.
    void Learn(const BandMagnitudes& left, const BandMagnitudes& right, double seconds);
    // Forgets everything heard (a seek, a new track).
    void Reset();
    const MappingOptions& options() const { return options_; }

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
        double frameDb, reference, floorDb, shift;
        double bandDb[kPetals][2], mono[kPetals];  // the petal bands, per channel and together
    };
    // Teaches the histories one moment; false, having learnt nothing, for silence.
    bool Hear(const BandMagnitudes* channels[2], double seconds, Heard& heard);
    void MapFixed(const BandMagnitudes* channels[2], Snapshot& out) const;
    void MapAdaptive(const BandMagnitudes* channels[2], double seconds, Snapshot& out);
    void Ballistics(double seconds, Snapshot& out);
    // The prior, from the first frame that is not silence.
    void Expect(double frameDb);
    static void FillLoudness(int average, int petalSum, Snapshot& out);
    static void ShareTheOuterRing(double (&level)[2][kPetals], double (&mono)[kPetals]);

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
