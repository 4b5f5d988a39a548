// The figures of the look that `orvel analyse` reports, gathered picture by picture from what
// the module is given (the snapshot) and what it draws (the surface, at zoom 1). Levels count as
// they show: a petal's level above 13 is 13.
#pragma once

#include <cstdint>
#include <vector>

#include "analysis/snapshot.h"

namespace orvel {

// The share of the circle of radius 58..72 px about the surface's centre that is lit (some
// word there with a lane of kRingLitLane or more), sampled at 360 angles. A closed ring is 0.9
// or more.
inline constexpr int kRingLitLane = 96;
double RingCoverage(const uint32_t* pixels, int width, int height);

struct LookFigures {
    int64_t frames = 0, silent = 0, closedRing = 0, ringLit = 0, collapsed = 0, quiet = 0;
    int64_t midLevels = 0;  // petal readings between 1 and 12
    double spreadSum = 0, changeSum = 0;
    int64_t changes = 0;

    double Share(int64_t n, int64_t of) const { return of > 0 ? double(n) / double(of) : 0.0; }
    double closedRingShare() const { return Share(closedRing, frames); }
    double ringLitShare() const { return Share(ringLit, frames); }
    double collapsedShare() const { return Share(collapsed, frames - silent); }  // outside silence
    double quietShare() const { return Share(quiet, frames); }
    double midShare() const { return Share(midLevels, frames * kPetals); }
    double meanSpread() const { return frames > 0 ? spreadSum / double(frames) : 0.0; }
    double meanChange() const { return changes > 0 ? changeSum / double(changes) : 0.0; }
};

// Adds one picture: its snapshot and, when `pixels` is not null, its zoom-1 surface.
class LookCounter {
  public:
    void Add(const Snapshot& snapshot, const uint32_t* pixels, int width, int height);
    const LookFigures& figures() const { return figures_; }
    // Petal levels (0..13) of every picture, 24 a picture, and the quiet flags, for the heat map.
    const std::vector<uint8_t>& levels() const { return levels_; }
    const std::vector<uint8_t>& quietFlags() const { return quiet_; }

  private:
    LookFigures figures_;
    std::vector<uint8_t> levels_, quiet_;
    bool havePrevious_ = false;
    int previous_[kPetals] = {};
};

}  // namespace orvel
