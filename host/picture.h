// The render stage's surfaces. FrameComposer owns the module's surface (0xAARRGGBB words,
// pitch = width) and, each frame, keeps `fade` of what was there (0 clears it, 1 keeps it all)
// before the module draws. Scaler turns that small surface into a frame of the output's size and
// pixel format, smoothly (bicubic), in one pass that also converts the colours.
#pragma once

#include <cstdint>
#include <vector>

#include "host/av_owners.h"
#include "host/module_host.h"
#include "host/result.h"
#include "host/spectrum.h"
#include "stage/surface_size.h"

namespace orvel {


class FrameComposer {
  public:
    FrameComposer(const Module& module, SurfaceSize size, double fade);
    void Compose(const Snapshot& snapshot);
    const uint32_t* pixels() const { return pixels_.data(); }
    SurfaceSize size() const { return size_; }

  private:
    const Module& module_;
    SurfaceSize size_;
    uint32_t keep_;  // fade in 1/256
    std::vector<uint32_t> pixels_;
};

class Scaler {
  public:
    static Result<Scaler> Create(SurfaceSize from, int width, int height, AVPixelFormat format);
    // A new frame of the output's size and format holding the scaled surface. Not reentrant:
    // one Scaler per thread.
    Result<FramePtr> Scale(const uint32_t* pixels) const;

  private:
    SwsPtr sws_;
    FramePtr planar_;  // for packed RGB outputs: the scaled picture before packing
    SurfaceSize from_{};
    int width_ = 0, height_ = 0;
    AVPixelFormat format_ = AV_PIX_FMT_NONE;
};

}  // namespace orvel
