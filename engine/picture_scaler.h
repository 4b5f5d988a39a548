// The engine's pictures: the module's small surface (0xAARRGGBB words, pitch = width, as the
// trails keep it) scaled smoothly to the picture's size and written in one of four byte layouts.
// Bilinear and separable with 1/256 weights across and 1/128 down, sampling at pixel centres (as
// GStreamer's linear scaler does); the soft glows look the same as with bicubic. Each row of the
// surface is scaled across once, into the picture's layout, and the picture's rows are blends of
// two of them, worked out only where either is lit (the rest is black). The surface's fourth lane
// is not alpha: the opaque layouts write 255 there, the transparent ones alpha from the light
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
        uint16_t right;  // the weight of the other neighbour, in 1/256
    };
    // A source row scaled across: width x 4 bytes in the picture's order, lit in [lit, end).
    struct Row {
        std::vector<uint8_t> bytes;
        int source = -1, lit = 0, end = 0;
    };
    static void Taps(int from, int to, std::vector<Tap>& taps);
    void ScaleRow(const uint32_t* row, bool red, Row& out) const;

    int from_ = 0, fromHeight_ = 0, width_ = 0, height_ = 0;
    std::vector<Tap> columns_, rows_;
    Row above_, below_;
};

}  // namespace orvel
