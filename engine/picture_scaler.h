// The engine's pictures: the module's small surface (0xAARRGGBB words, pitch = width, as the
// trails keep it) scaled smoothly to the picture's size and written in one of four byte layouts.
// Bilinear and separable, with 8-bit integer weights, sampling at pixel centres (as GStreamer's
// linear scaler does); the soft glows look the same as with bicubic. The surface's fourth lane is
// not alpha: the opaque layouts write 255 there, the transparent ones alpha from the light
// (engine/alpha.h). Plain C++, no library.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace orvel {

enum class Layout {
    Bgrx,  // bytes B, G, R, 255
    Rgbx,  // bytes R, G, B, 255
    Bgra,  // alpha from the light, colour un-premultiplied
    Rgba,
};

class PictureScaler {
  public:
    // `surface` of `from` words a row and `fromHeight` rows into `width` x `height` pixels,
    // rows `stride` bytes apart. The weights are made once for each pair of sizes.
    void Scale(const uint32_t* surface, int from, int fromHeight, uint8_t* pixels, ptrdiff_t stride,
               int width, int height, Layout layout);

  private:
    struct Tap {
        int first;       // the source index of the left (upper) neighbour
        uint16_t right;  // the weight of the other neighbour, 0 .. 256
    };
    static void Taps(int from, int to, std::vector<Tap>& taps);
    void ScaleRow(const uint32_t* row, uint16_t* out) const;

    int from_ = 0, fromHeight_ = 0, width_ = 0, height_ = 0;
    std::vector<Tap> columns_, rows_;
    std::vector<uint16_t> above_, below_;  // two source rows scaled across, 3 lanes a pixel
    int aboveRow_ = -1, belowRow_ = -1;
};

}  // namespace orvel
