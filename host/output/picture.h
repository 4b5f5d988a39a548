// The render stage's scaler: the module's small surface (0xAARRGGBB words, pitch = width, as the
// engine's Trails keep it) into a frame of the output's size and pixel format, smoothly (bicubic),
// in one pass that also converts the colours. An opaque frame ignores the words' fourth lane; a
// transparent one takes the flower's brightness as its alpha (see Alpha::Brightness).
#pragma once

#include <cstdint>
#include <vector>

#include "engine/alpha.h"
#include "engine/result.h"
#include "engine/surface_size.h"
#include "host/av_owners.h"

namespace orvel {

enum class Alpha {
    Opaque,
    // Alpha from the light, as engine/alpha.h defines it for every transparent output.
    Brightness,
};

// Whether YUV of `height` lines is BT.709 (HD) or BT.601 (SD): how a transparent frame's colours
// are converted and how a video output tags them.
bool IsHdHeight(int height);

class Scaler {
  public:
    // Alpha::Brightness needs an output format with alpha: RGBA, GBRAP or a YUVA format.
    static Result<Scaler> Create(SurfaceSize from, int width, int height, AVPixelFormat format,
                                 Alpha alpha = Alpha::Opaque);
    // A new frame of the output's size and format holding the scaled surface. Not reentrant:
    // one Scaler per thread.
    Result<FramePtr> Scale(const uint32_t* pixels) const;

  private:
    Result<FramePtr> NewFrame(AVPixelFormat format) const;
    Result<FramePtr> Transparent() const;

    SwsPtr sws_;
    SwsPtr convert_;     // for transparent YUVA outputs: the straight GBRAP picture to the format
    FramePtr planar_;    // for packed and transparent outputs: the scaled picture before packing
    FramePtr straight_;  // for transparent YUVA outputs: the GBRAP picture before converting
    SurfaceSize from_{};
    int width_ = 0, height_ = 0;
    AVPixelFormat format_ = AV_PIX_FMT_NONE;
    Alpha alpha_ = Alpha::Opaque;
};

}  // namespace orvel
