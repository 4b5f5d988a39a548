// orvel's transform as orvel render builds it, for the tests and benchmarks that hold another
// front end's against it: FFmpeg's real FFT (av_tx, single precision, unscaled) after the shared
// ScaledHannWindow, |X[k]| per bin. Needs libavutil.
#pragma once

extern "C" {
#include <libavutil/mem.h>
#include <libavutil/tx.h>
}

#include <cmath>
#include <vector>

#include "analysis/transform.h"

namespace orvel::testing {

class AvTxTransform final : public Transform {
  public:
    explicit AvTxTransform(int size)
        : size_(size),
          window_(static_cast<size_t>(size)),
          input_(static_cast<float*>(av_malloc(sizeof(float) * static_cast<size_t>(size)))),
          output_(static_cast<AVComplexFloat*>(
              av_malloc(sizeof(AVComplexFloat) * static_cast<size_t>(size / 2 + 1)))) {
        ScaledHannWindow(size, window_.data());
        const float scale = 1.0f;
        av_tx_init(&tx_, &fn_, AV_TX_FLOAT_RDFT, 0, size, &scale, 0);
    }
    ~AvTxTransform() override {
        av_tx_uninit(&tx_);
        av_free(input_);
        av_free(output_);
    }
    AvTxTransform(const AvTxTransform&) = delete;
    AvTxTransform& operator=(const AvTxTransform&) = delete;

    int size() const override { return size_; }
    void Magnitudes(const float* samples, float* bins) override {
        for (int i = 0; i < size_; ++i) input_[i] = samples[i] * window_[static_cast<size_t>(i)];
        fn_(tx_, output_, input_, sizeof(float));
        for (int k = 0; k <= size_ / 2; ++k) bins[k] = std::hypot(output_[k].re, output_[k].im);
    }

  private:
    int size_;
    std::vector<float> window_;
    float* input_;
    AVComplexFloat* output_;
    AVTXContext* tx_ = nullptr;
    av_tx_fn fn_ = nullptr;
};

}  // namespace orvel::testing
