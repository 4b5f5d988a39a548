// The render stage's scaler: the module's small surface (0xAARRGGBB words, pitch = width, as the
// engine's Trails keep it) into a frame of the output's size and pixel format, smoothly (bicubic,
// engine/bicubic.h), converting the colours as it goes. Only the rows and columns that the
// surface's light reaches are scaled; the rest of the frame is black. An opaque frame ignores
// the words' fourth lane; a transparent one takes the flower's brightness as its alpha.
#pragma once

#include <cstdint>
#include <memory>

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

// Whether YUV of `height` lines is BT.709 (HD) or BT.601 (SD): how a frame's colours are
// converted and how a video output tags them.
bool IsHdHeight(int height);

class Scaler {
  public:
    // Formats: BGRA, RGB24, GBRP and YUV420P, opaque; with Alpha::Brightness RGBA, GBRAP,
    // YUVA420P and YUVA444P10LE. `threads` (at least 1, the caller's among them) share each
    // frame's rows.
    static Result<Scaler> Create(SurfaceSize from, int width, int height, AVPixelFormat format,
                                 Alpha alpha = Alpha::Opaque, int threads = 1);
    Scaler(Scaler&&) noexcept;
    Scaler& operator=(Scaler&&) noexcept;
    ~Scaler();

    // A frame of the output's size and format holding the scaled surface. Frames come from a
    // pool and go back to it when their last reference goes (so their black stays black and is
    // not written again); a frame is never written while anyone holds it. One thread calls.
    Result<FramePtr> Scale(const uint32_t* pixels);

  private:
    struct State;
    explicit Scaler(std::unique_ptr<State> state);
    std::unique_ptr<State> s_;
};

}  // namespace orvel
