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

  private:
    struct Word {
        int32_t index;
        int16_t sector;
        float distance;
    };
    std::vector<Word> words_;  // every word of the surface but the centre's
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
    };

    LookFigures figures_;
    std::vector<uint8_t> levels_, quiet_;
    std::vector<Picture> pictures_;
    bool havePrevious_ = false;
    int previous_[kPetals] = {};
    FluxMeter flux_;
    std::optional<OutlineMeter> outline_;  // made for the first surface
    std::vector<Reach> reaches_;           // the last two pictures' outlines, oldest first
};

}  // namespace orvel
