/*
 * Band edges grow by a constant ratio, and the constructor works out once which bins each band
 * reads, so that gathering a frame takes only comparisons and a little interpolation.
 */
#include "analysis/bands.h"

#include <algorithm>
#include <cmath>

namespace orvel {

namespace {
constexpr double kLowHz = 32.0;
constexpr double kSpan = 500.0;  // 32 Hz .. 16 kHz
}  // namespace

double BandEdgeHz(double band) {
    return kLowHz * std::pow(kSpan, band / kBands);
}

int BandOfHz(double hz) {
    // Also keeps zero and negative frequencies away from the logarithm.
    if (hz < kLowHz) return 0;
    const int b = static_cast<int>(std::floor(std::log(hz / kLowHz) / std::log(kSpan) * kBands));
    return std::clamp(b, 0, kBands - 1);
}

BandLayout::BandLayout(int size, double sampleRate) : bins_(size / 2 + 1) {
    const double binHz = sampleRate / size;
    for (int b = 0; b < kBands; ++b) {
        const double lo = BandEdgeHz(b), hi = BandEdgeHz(b + 1);
        // Rounding both edges up gives neighbouring bands a common boundary, so no bin is counted
        // twice. With 4096 samples at 48 kHz, band 0 spans bins 2.73 to 2.80: both round to 3, the
        // range is empty, and at_ is about 2.76.
        first_[b] = std::min(bins_, static_cast<int>(std::ceil(lo / binHz)));
        last_[b] = std::clamp(static_cast<int>(std::ceil(hi / binHz)), first_[b], bins_);
        at_[b] = static_cast<float>(std::min(BandEdgeHz(b + 0.5) / binHz, bins_ - 1.0));
    }
}

void BandLayout::Gather(const float* magnitudes, BandMagnitudes& bands) const {
    for (int b = 0; b < kBands; ++b) {
        float m = 0;
        if (first_[b] < last_[b]) {
            for (int k = first_[b]; k < last_[b]; ++k) m = std::max(m, magnitudes[k]);
        } else if (first_[b] < bins_) {
            // For at_ 2.76 this takes 0.24 of bin 2 and 0.76 of bin 3. An empty range starting at
            // bins_ skips this branch and leaves the band at 0.
            const int k = static_cast<int>(at_[b]);
            const float f = at_[b] - static_cast<float>(k);
            m = k + 1 < bins_ ? magnitudes[k] * (1 - f) + magnitudes[k + 1] * f : magnitudes[k];
        }
        bands[b] = m;
    }
}

}  // namespace orvel
