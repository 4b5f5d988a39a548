// The render stage's scaler: the module's small surface (0xAARRGGBB words, pitch = width, as the
// engine's Trails keep it) into a frame of the output's size and pixel format, smoothly (bicubic),
// in one pass that also converts the colours. An opaque frame ignores the words' fourth lane; a
// transparent one takes the flower's brightness as its alpha (see Alpha::Brightness).
#pragma once

#include <cstdint>
#include <vector>

#include "host/av_owners.h"
#include "host/result.h"
#include "engine/surface_size.h"

namespace orvel {

enum class Alpha {
    Opaque,
    // Each output pixel's alpha is max(R, G, B) of the opaque picture and its colour is
    // un-premultiplied, C' = round(C * 255 / A) (0 where A is 0): laid "over" black it gives the
    // opaque picture back exactly (8-bit), and over anything else it glows as on black.
    Brightness,
};

// Whether YUV of `height` lines is BT.709 (HD) or BT.601 (SD): how a transparent frame's colours
// are converted and how a video output tags them.
bool IsHdHeight(int height);

// The straight (un-premultiplied) colour of an opaque 8-bit colour `c` under alpha `a` >= c.
uint8_t Unpremultiplied(uint8_t c, uint8_t a);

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
    SwsPtr convert_;   // for transparent YUVA outputs: the straight GBRAP picture to the format
    FramePtr planar_;  // for packed and transparent outputs: the scaled picture before packing
    FramePtr straight_;  // for transparent YUVA outputs: the GBRAP picture before converting
    SurfaceSize from_{};
    int width_ = 0, height_ = 0;
    AVPixelFormat format_ = AV_PIX_FMT_NONE;
    Alpha alpha_ = Alpha::Opaque;
};

}  // namespace orvel
