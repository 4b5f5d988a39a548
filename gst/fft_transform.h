// The analysis's transform on GStreamer's own FFT (libgstfft, single precision): `size` samples
// of one channel, windowed with the shared ScaledHannWindow, to size / 2 + 1 bin magnitudes in
// units where a full-scale sine on a bin reads 1, as every front end's transform does. `size`
// must be even (the analysis uses powers of two).
#pragma once

#include <gst/fft/gstfftf32.h>

#include <memory>
#include <vector>

#include "analysis/transform.h"

namespace orvel {

class GstFftTransform final : public Transform {
  public:
    explicit GstFftTransform(int size);
    int size() const override { return size_; }
    void Magnitudes(const float* samples, float* bins) override;

  private:
    struct Free {
        void operator()(GstFFTF32* fft) const { gst_fft_f32_free(fft); }
    };
    int size_;
    std::unique_ptr<GstFFTF32, Free> fft_;
    std::vector<float> window_, input_;
    std::vector<GstFFTF32Complex> output_;
};

}  // namespace orvel
