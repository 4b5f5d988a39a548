// The figures of the look that `orvel analyse` reports, gathered picture by picture from what
// the module is given (the snapshot), what the music did (the band magnitudes) and what it draws
// (the surface, at zoom 1). Levels count as they show: a petal's level above 13 is 13.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <vector>

#include "analysis/bands.h"
#include "analysis/snapshot.h"

namespace orvel {

// The share of the circle of radius 58..72 px about the surface's centre that is lit (some
// word there with a lane of kRingLitLane or more), sampled at 360 angles. A closed ring is 0.9
// or more.
inline constexpr int kRingLitLane = 96;
double RingCoverage(const uint32_t* pixels, int width, int height);

// The flower's outline: in each of kSectors equal sectors about the surface's centre (sector 0
// from the +x axis towards +y), the reach, the distance in px of its farthest lit word (0 when
// nothing in it is lit). A round outline has every sector's reach within kRoundWithinPx of the
// others': a ring or a disc, where the petals are not told apart.
inline constexpr int kSectors = 64;
inline constexpr double kRoundWithinPx = 2.5;
using Reach = std::array<float, kSectors>;

class OutlineMeter {
  public:
    OutlineMeter(int width, int height);
    Reach Measure(const uint32_t* pixels) const;
    // The outline as a viewer sees it: the reach of the farthest bright word of each sector
    // (luma (B + 2G + R) / 4 over kBrightLuma), and whether the picture is lit at all (a word
    // over kLitLuma).
    Reach MeasureBright(const uint32_t* pixels, bool& lit) const;

  private:
    struct Word {
        int32_t index;
        int16_t sector;
        float distance;
    };
    std::vector<Word> words_;  // every word of the surface but the centre's
};

// A picture reads as round to a viewer when every sector has a bright word and the standard
// deviation of their reaches is under kRoundWithinPx: a ring or a disc however rough its edge.
inline constexpr int kBrightLuma = 128, kLitLuma = 60;
bool ViewerRound(const Reach& bright);

// The music's loudness and bass as meters show them, from the sound itself (stereo at 48 kHz, in
// order): the momentary loudness (K-weighted, the last 400 ms, LUFS) and the level of 40 to
// 150 Hz (the last 1/30 s, dB).
class LoudnessMeter {
  public:
    void Add(const float* stereo, int64_t frames);
    double momentary() const;
    double bass() const;

  private:
    struct Biquad {
        double b0, b1, b2, a1, a2;
        double x1 = 0, x2 = 0, y1 = 0, y2 = 0;
        double Run(double x);
    };
    static Biquad LowPass(double hz), HighPass(double hz);
    Biquad shelf_[2] = {{1.53512485958697, -2.69169618940638, 1.19839281085285, -1.69065929318241,
                         0.73248077421585},
                        {1.53512485958697, -2.69169618940638, 1.19839281085285, -1.69065929318241,
                         0.73248077421585}};
    Biquad curve_[2] = {{1.0, -2.0, 1.0, -1.99004745483398, 0.99007225036621},
                        {1.0, -2.0, 1.0, -1.99004745483398, 0.99007225036621}};
    Biquad bassHigh_ = HighPass(40), bassLow_ = LowPass(150);
    std::vector<double> weighted_;  // K-weighted power of the last 400 ms, summed over channels
    std::vector<double> low_;       // the bass's power of the last 1/30 s
    size_t at_ = 0, lowAt_ = 0;
    double sum_ = 0, lowSum_ = 0;
};

// The music's onsets: the spectral flux of a picture is the mean rise, in dB, of bands 0..254 of
// both channels since the previous picture (levels below -90 dB count as -90 dB, falls as 0).
class FluxMeter {
  public:
    double Add(const BandMagnitudes& left, const BandMagnitudes& right);

  private:
    bool have_ = false;
    std::array<float, 2 * kBands> previous_{};
};

struct LookFigures {
    int64_t frames = 0, silent = 0, closedRing = 0, ringLit = 0, collapsed = 0, quiet = 0;
    int64_t midLevels = 0;  // petal readings between 1 and 12
    double spreadSum = 0, changeSum = 0;
    int64_t changes = 0;
    int64_t round = 0;  // round outlines, silence left out
    // The first 10 s.
    int64_t early = 0, earlyRingLit = 0, earlyRound = 0;
    // Onset pictures (the top 10% of the spectral flux outside silence and the two pictures
    // after each) and the other pictures outside silence: how many, how many of them drawn as a
    // ring (the outer ring lit) or a round outline, and the sum of their petal spreads.
    int64_t onsets = 0, onsetRings = 0, others = 0, otherRings = 0;
    double onsetSpreadSum = 0, otherSpreadSum = 0;
    // The mean change of a sector's reach from one picture to the one 1/30 s later.
    double motionSum = 0;
    int64_t motions = 0;
    // Sync: the lag, in pictures, at which the outline's rise follows the spectral flux most
    // closely (positive: after it), and the correlation there.
    int syncLag = 0;
    double syncCorrelation = 0;
    // As a viewer sees it: round outlines among the lit pictures (of the first 10 s too); the
    // flower's size (its mean bright reach) against the momentary loudness (Spearman, pictures
    // over -50 LUFS) and against the bass (Pearson, in dB); the pace: the mean change of a grey
    // picture in 1/30 s (levels 0..255) and the module's steps a second.
    int64_t lit = 0, viewerRound = 0, earlyLit = 0, earlyViewerRound = 0;
    double loudnessRho = 0, bassR = 0, greyChange = 0, stepsPerSecond = 0;

    double Share(int64_t n, int64_t of) const { return of > 0 ? double(n) / double(of) : 0.0; }
    double closedRingShare() const { return Share(closedRing, frames); }
    double ringLitShare() const { return Share(ringLit, frames); }
    double collapsedShare() const { return Share(collapsed, frames - silent); }  // outside silence
    double roundShare() const { return Share(round, frames - silent); }
    double quietShare() const { return Share(quiet, frames); }
    double midShare() const { return Share(midLevels, frames * kPetals); }
    double meanSpread() const { return frames > 0 ? spreadSum / double(frames) : 0.0; }
    double meanChange() const { return changes > 0 ? changeSum / double(changes) : 0.0; }
    double earlyRingLitShare() const { return Share(earlyRingLit, early); }
    double earlyRoundShare() const { return Share(earlyRound, early); }
    double onsetRingShare() const { return Share(onsetRings, onsets); }
    double otherRingShare() const { return Share(otherRings, others); }
    double onsetSpread() const { return onsets > 0 ? onsetSpreadSum / double(onsets) : 0.0; }
    double otherSpread() const { return others > 0 ? otherSpreadSum / double(others) : 0.0; }
    double meanMotion() const { return motions > 0 ? motionSum / double(motions) : 0.0; }
    double viewerRoundShare() const { return Share(viewerRound, lit); }
    double earlyViewerRoundShare() const { return Share(earlyViewerRound, earlyLit); }
};

// Adds one picture: its snapshot, the band magnitudes it was made from, and, when `pixels` is
// not null, its zoom-1 surface (always of the same size). Pictures come kPicturesPerSecond a
// second.
class LookCounter {
  public:
    static constexpr int kPicturesPerSecond = 60;
    static constexpr double kEarlySeconds = 10.0;

    void Add(const Snapshot& snapshot, const BandMagnitudes& left, const BandMagnitudes& right,
             const uint32_t* pixels, int width, int height);
    // What the meters read at the last picture added, and the module's steps by then.
    void Heard(double momentaryLufs, double bassDb, int64_t steps);
    // The figures so far; the onset and sync figures are worked out over every picture added.
    LookFigures figures() const;
    // Petal levels (0..13) of every picture, 24 a picture, and the quiet flags, for the heat map.
    const std::vector<uint8_t>& levels() const { return levels_; }
    const std::vector<uint8_t>& quietFlags() const { return quiet_; }

  private:
    // What the onset and sync figures need of each picture.
    struct Picture {
        float flux, reach, spread;
        bool silent, ring;  // ring: the outer ring lit, or a round outline
        float brightReach = 0, loudness = -120, bass = -120;
    };

    LookFigures figures_;
    std::vector<uint8_t> levels_, quiet_;
    std::vector<Picture> pictures_;
    bool havePrevious_ = false;
    int previous_[kPetals] = {};
    FluxMeter flux_;
    std::optional<OutlineMeter> outline_;      // made for the first surface
    std::vector<Reach> reaches_;               // the last two pictures' outlines, oldest first
    std::vector<std::vector<uint8_t>> greys_;  // the last two pictures in grey, oldest first
    double greyChangeSum_ = 0;
    int64_t greyChanges_ = 0, steps_ = 0;
};

}  // namespace orvel
