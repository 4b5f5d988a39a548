/*
 * Turns a block of real samples into the magnitudes of its size / 2 + 1 frequency bins; Create
 * sets up the window, buffers and FFmpeg transform once, and Magnitudes reuses them on each call.
 */
#include "engine/fft_transform.h"

#include <cmath>

namespace orvel {

Result<std::unique_ptr<FftTransform>> FftTransform::Create(int size) {
    std::unique_ptr<FftTransform> t(new FftTransform(size));
    const float scale = 1.0f;
    // The constructor reports a failed allocation only as a null buffer, so both are tested before
    // the transform is made.
    if (!t->input_ || !t->output_ ||
        av_tx_init(&t->tx_, &t->transform_, AV_TX_FLOAT_RDFT, 0, size, &scale, 0) < 0)
        return Fail("cannot set up the spectrum transform (out of memory)");
    return t;
}

FftTransform::FftTransform(int size)
    : size_(size),
      window_(static_cast<size_t>(size)),
      input_(static_cast<float*>(av_malloc(sizeof(float) * static_cast<size_t>(size)))),
      output_(static_cast<AVComplexFloat*>(
          av_malloc(sizeof(AVComplexFloat) * static_cast<size_t>(size / 2 + 1)))) {
    ScaledHannWindow(size, window_.data());
}

FftTransform::~FftTransform() {
    av_tx_uninit(&tx_);
}

void FftTransform::Magnitudes(const float* samples, float* bins) {
    // Windowing into input_ leaves the caller's samples unchanged.
    for (int i = 0; i < size_; ++i) input_[i] = samples[i] * window_[static_cast<size_t>(i)];
    transform_(tx_, output_.get(), input_.get(), sizeof(float));
    output_[size_ / 2].im = 0;  // the top bin is real; FFmpeg leaves its imaginary part unwritten
    for (int k = 0; k <= size_ / 2; ++k) bins[k] = std::hypot(output_[k].re, output_[k].im);
}

}  // namespace orvel
