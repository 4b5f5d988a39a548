// The analysis's transform for sound where FFmpeg is not built in (the WebAssembly builds): a
// plain radix-2 FFT in double precision with the scaled Hann window, giving the same bin
// magnitudes as FFmpeg's real FFT (FftTransform) to float rounding. `size` is a power of two.
#pragma once

#include <complex>
#include <vector>

#include "analysis/transform.h"

namespace orvel {

class PlainFftTransform final : public Transform {
  public:
    explicit PlainFftTransform(int size);
    int size() const override { return size_; }
    void Magnitudes(const float* samples, float* bins) override;

  private:
    int size_;
    std::vector<float> window_;
    std::vector<std::complex<double>> twiddles_;  // e^(-2 pi i k / size), k < size / 2
    std::vector<int> reversed_;                   // bit-reversed index of each point
    std::vector<std::complex<double>> data_;
};

}  // namespace orvel
