#include "host/cli/look_figures.h"

#include <algorithm>
#include <cmath>

namespace orvel {

double RingCoverage(const uint32_t* pixels, int width, int height) {
    constexpr double kPi = 3.14159265358979323846;
    constexpr int kAngles = 360;
    const int cx = width / 2, cy = height / 2;
    int lit = 0;
    for (int a = 0; a < kAngles; ++a) {
        const double angle = 2 * kPi * a / kAngles;
        bool on = false;
        for (int r = 58; r <= 72 && !on; ++r) {
            const int x = cx + static_cast<int>(std::lround(r * std::cos(angle)));
            const int y = cy + static_cast<int>(std::lround(r * std::sin(angle)));
            if (x < 0 || y < 0 || x >= width || y >= height) continue;
            const uint32_t w = pixels[static_cast<size_t>(y) * width + x];
            on = ((w >> 16) & 0xFF) >= kRingLitLane || ((w >> 8) & 0xFF) >= kRingLitLane ||
                 (w & 0xFF) >= kRingLitLane;
        }
        lit += on;
    }
    return static_cast<double>(lit) / kAngles;
}

void LookCounter::Add(const Snapshot& snapshot, const uint32_t* pixels, int width, int height) {
    LookFigures& f = figures_;
    ++f.frames;
    const bool silent = std::all_of(snapshot.begin(), snapshot.end(), [](uint8_t b) { return !b; });
    f.silent += silent;
    const bool quiet = IsQuiet(snapshot);
    f.quiet += quiet;
    quiet_.push_back(quiet);
    int level[kPetals];
    int full = 0, low = 0;
    double sum = 0, sumSquares = 0;
    for (int i = 0; i < kPetals; ++i) {
        level[i] = std::min(PetalLevel(snapshot, i + 1), kFullLevel);
        levels_.push_back(static_cast<uint8_t>(level[i]));
        full += level[i] >= kFullLevel;
        low += level[i] <= 2;
        f.midLevels += level[i] >= 1 && level[i] <= 12;
        sum += level[i];
        sumSquares += static_cast<double>(level[i]) * level[i];
    }
    f.closedRing += full >= 18;
    f.collapsed += !silent && low >= 18;
    const double mean = sum / kPetals;
    f.spreadSum += std::sqrt(std::max(0.0, sumSquares / kPetals - mean * mean));
    if (havePrevious_) {
        double change = 0;
        for (int i = 0; i < kPetals; ++i) change += std::abs(level[i] - previous_[i]);
        f.changeSum += change / kPetals;
        ++f.changes;
    }
    std::copy(level, level + kPetals, previous_);
    havePrevious_ = true;
    if (pixels) f.ringLit += RingCoverage(pixels, width, height) >= 0.9;
}

}  // namespace orvel
