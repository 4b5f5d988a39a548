// The render stage's scaler: the module's small surface (0xAARRGGBB words, pitch = width, as the
// stage's Trails keep it) into a frame of the output's size and pixel format, smoothly (bicubic),
// in one pass that also converts the colours.
#pragma once

#include <cstdint>
#include <vector>

#include "host/av_owners.h"
#include "host/result.h"
#include "stage/surface_size.h"

namespace orvel {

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
