/*
 * Windows the samples, runs a real FFT and takes each complex bin's length; the work buffers are
 * reused, so calls on one object must not overlap.
 */
#include "gst/fft_transform.h"

#include <cmath>

namespace orvel {

GstFftTransform::GstFftTransform(int size)
    : size_(size),
      fft_(gst_fft_f32_new(size, FALSE)),
      window_(static_cast<size_t>(size)),
      input_(static_cast<size_t>(size)),
      output_(static_cast<size_t>(size / 2 + 1)) {
    ScaledHannWindow(size, window_.data());
}

void GstFftTransform::Magnitudes(const float* samples, float* bins) {
    for (size_t i = 0; i < input_.size(); ++i) input_[i] = samples[i] * window_[i];
    gst_fft_f32_fft(fft_.get(), input_.data(), output_.data());
    // The caller's bins needs room for size / 2 + 1 floats: 1025 for 2048 samples.
    for (size_t k = 0; k < output_.size(); ++k) bins[k] = std::hypot(output_[k].r, output_[k].i);
}

}  // namespace orvel
