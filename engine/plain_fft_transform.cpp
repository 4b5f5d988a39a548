/*
 * Turns one block of samples into the magnitudes of its frequency bins. The constructor prepares
 * the window, the twiddles and the bit-reversed order once; each call then windows into the shared
 * work buffer and transforms it in place, so one object cannot serve two calls at the same time.
 */
#include "engine/plain_fft_transform.h"

#include <cmath>

namespace orvel {

PlainFftTransform::PlainFftTransform(int size)
    : size_(size),
      window_(static_cast<size_t>(size)),
      twiddles_(static_cast<size_t>(size / 2)),
      reversed_(static_cast<size_t>(size)),
      data_(static_cast<size_t>(size)) {
    ScaledHannWindow(size, window_.data());
    constexpr double kPi = 3.14159265358979323846;
    for (int k = 0; k < size / 2; ++k)
        twiddles_[static_cast<size_t>(k)] = std::polar(1.0, -2 * kPi * k / size);
    int bits = 0;
    while ((1 << bits) < size) ++bits;
    // For size 8, point 3 (011) goes to 6 (110).
    for (int i = 0; i < size; ++i) {
        int r = 0;
        for (int b = 0; b < bits; ++b) r |= ((i >> b) & 1) << (bits - 1 - b);
        reversed_[static_cast<size_t>(i)] = r;
    }
}

void PlainFftTransform::Magnitudes(const float* samples, float* bins) {
    const auto n = static_cast<size_t>(size_);
    for (size_t i = 0; i < n; ++i)
        data_[static_cast<size_t>(reversed_[i])] = static_cast<double>(samples[i] * window_[i]);
    // Butterflies of 2, 4, ... n points; `stride` steps through the one twiddle table, 4, 2, 1 for
    // size 8.
    for (size_t half = 1; half < n; half *= 2) {
        const size_t stride = n / (2 * half);
        for (size_t start = 0; start < n; start += 2 * half) {
            for (size_t k = 0; k < half; ++k) {
                const std::complex<double> t = twiddles_[k * stride] * data_[start + k + half];
                data_[start + k + half] = data_[start + k] - t;
                data_[start + k] += t;
            }
        }
    }
    // Writes n / 2 + 1 bins.
    for (size_t k = 0; k <= n / 2; ++k) bins[k] = static_cast<float>(std::abs(data_[k]));
}

}  // namespace orvel
