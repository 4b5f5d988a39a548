#include "engine/trails.h"

#include <algorithm>
#include <cmath>

#include "engine/module_clock.h"

namespace orvel {

uint32_t TrailKeep(double fade) {
    if (!(fade > 0)) return 0;
    const double halfLife = std::min(fade, 1.0) * kLongestHalfLife * kStepsPerSecond;  // steps
    return static_cast<uint32_t>(std::lround(256 * std::pow(0.5, 1 / halfLife)));
}

Trails::Trails(RenderOp render, int width, int height, double fade)
    : render_(render),
      width_(std::max(1, width)),
      height_(std::max(1, height)),
      keep_(TrailKeep(fade)),
      trail_(static_cast<size_t>(width_) * height_, 0),
      frame_(trail_.size(), 0) {}

void Trails::Step(const Snapshot& snapshot, bool draw) {
    ++steps_;
    if (keep_ == 0) {
        std::fill(trail_.begin(), trail_.end(), 0u);
    } else {
        // Each lane times keep / 256, two lanes at a time.
        for (uint32_t& w : trail_) {
            const uint32_t rb = ((w & 0x00FF00FFu) * keep_ >> 8) & 0x00FF00FFu;
            const uint32_t ag = (((w >> 8) & 0x00FF00FFu) * keep_) & 0xFF00FF00u;
            w = rb | ag;
        }
    }
    if (!draw) {
        render_(nullptr, width_, height_, width_, snapshot.data());
        return;
    }
    std::fill(frame_.begin(), frame_.end(), 0u);
    render_(frame_.data(), width_, height_, width_, snapshot.data());
    for (size_t i = 0; i < trail_.size(); ++i) {
        const uint32_t a = trail_[i], b = frame_[i];
        if (b == 0) continue;
        uint32_t w = 0;
        for (int shift = 0; shift < 32; shift += 8) {
            const uint32_t la = (a >> shift) & 0xFFu, lb = (b >> shift) & 0xFFu;
            w |= std::max(la, lb) << shift;
        }
        trail_[i] = w;
    }
}

void Trails::Steps(int64_t count, const Snapshot& snapshot) {
    if (count <= 0) return;
    // The steps before the last only advance the module and fade the trail. Every fade takes at
    // least one from a lane, so 255 of them leave the trail black: a long run (a picture late in
    // a track) clears it once instead of fading it every step.
    const int64_t idle = count - 1;
    if (idle >= 255) {
        for (int64_t k = 0; k < idle; ++k)
            render_(nullptr, width_, height_, width_, snapshot.data());
        steps_ += idle;
        std::fill(trail_.begin(), trail_.end(), 0u);
    } else {
        for (int64_t k = 0; k < idle; ++k) Step(snapshot, false);
    }
    Step(snapshot, true);
}

}  // namespace orvel
