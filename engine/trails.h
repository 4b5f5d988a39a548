// The picture a host shows: the module's surface with trails. At every module step the trail
// keeps a share of each lane and, on the steps that are drawn, the module draws its frame onto a
// clear surface, which is laid over the trail by keeping the brighter of the two in each lane.
// `fade` (0..1) sets how long a trail lasts: a glow's trail halves in brightness every
// fade x kLongestHalfLife seconds whatever the frame rate, so 0 clears the picture at every step
// and 1 draws the longest trails that still leave the flower's outline moving and open (longer
// ones fill it in towards a still disc). No fade adds glows up: nothing is ever brighter than
// the brightest frame in it. Steps that are not drawn call the module with a null buffer, which
// advances its animation. Words are 0xAARRGGBB, pitch = width.
#pragma once

#include <cstdint>
#include <vector>

#include "analysis/snapshot.h"
#include "module/module_info.h"

namespace orvel {

inline constexpr double kLongestHalfLife = 0.04;  // seconds, at fade 1

// The share of each lane a trail keeps at every module step for `fade` 0..1, in 1/256.
uint32_t TrailKeep(double fade);

class Trails {
  public:
    // `render` is the module's Render operation; width and height at least 1; fade 0..1.
    Trails(RenderOp render, int width, int height, double fade);

    // One module step; when `draw` is false the module only advances.
    void Step(const Snapshot& snapshot, bool draw);
    // Steps until `total` steps have been taken, drawing only the last; nothing when there.
    void StepTo(int64_t total, const Snapshot& snapshot) { Steps(total - steps_, snapshot); }
    // `count` steps, drawing only the last; nothing when count <= 0. An hour of steps that are
    // not drawn costs the module about 50 ms.
    void Steps(int64_t count, const Snapshot& snapshot);
    int64_t steps() const { return steps_; }

    const uint32_t* pixels() const { return trail_.data(); }
    int width() const { return width_; }
    int height() const { return height_; }

  private:
    RenderOp render_;
    int width_, height_;
    uint32_t keep_;  // TrailKeep(fade)
    int64_t steps_ = 0;
    std::vector<uint32_t> trail_, frame_;
};

}  // namespace orvel
