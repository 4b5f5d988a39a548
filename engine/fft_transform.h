// The analysis's transform for sound: FFmpeg's real FFT (av_tx) with the scaled Hann window, so a
// full-scale sine on a bin reads 1. One per analyser; not reentrant. Built where libavutil is
// found (not in the 32-bit, Windows and WebAssembly trees: there the engine takes no sound).
#pragma once

#include <memory>
#include <vector>

extern "C" {
#include <libavutil/mem.h>
#include <libavutil/tx.h>
}

#include "analysis/transform.h"
#include "engine/result.h"

namespace orvel {

class FftTransform final : public Transform {
  public:
    // Fails only when the transform cannot be set up (out of memory).
    static Result<std::unique_ptr<FftTransform>> Create(int size);
    ~FftTransform() override;
    FftTransform(const FftTransform&) = delete;
    FftTransform& operator=(const FftTransform&) = delete;

    int size() const override { return size_; }
    void Magnitudes(const float* samples, float* bins) override;

  private:
    explicit FftTransform(int size);
    struct AvFree {
        void operator()(void* p) const { av_free(p); }
    };
    int size_;
    AVTXContext* tx_ = nullptr;
    av_tx_fn transform_ = nullptr;
    std::vector<float> window_;
    // The transform's buffers come from av_malloc: its SIMD code needs their alignment.
    std::unique_ptr<float[], AvFree> input_;
    std::unique_ptr<AVComplexFloat[], AvFree> output_;
};

}  // namespace orvel
