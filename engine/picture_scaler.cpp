#include "engine/picture_scaler.h"

#include <algorithm>
#include <utility>

#include "engine/alpha.h"

namespace orvel {

void PictureScaler::Taps(int from, int to, std::vector<Tap>& taps) {
    taps.resize(static_cast<size_t>(to));
    for (int i = 0; i < to; ++i) {
        // The centre of output pixel i, in source pixels, in 1/256: (i + 1/2) x from / to - 1/2.
        const int64_t at = ((2 * int64_t{i} + 1) * from * 256) / (2 * int64_t{to}) - 128;
        const int64_t clamped = std::clamp<int64_t>(at, 0, int64_t{from - 1} * 256);
        const int first = static_cast<int>(clamped >> 8);
        taps[static_cast<size_t>(i)] = {first, static_cast<uint16_t>(clamped & 255)};
    }
}

void PictureScaler::ScaleRow(const uint32_t* row, uint16_t* out) const {
    for (int x = 0; x < width_; ++x) {
        const Tap t = columns_[static_cast<size_t>(x)];
        const uint32_t a = row[t.first], b = row[std::min(t.first + 1, from_ - 1)];
        const uint32_t wb = t.right, wa = 256 - wb;
        for (int lane = 0; lane < 3; ++lane) {
            const int shift = 16 - 8 * lane;  // red, green, blue
            out[3 * x + lane] =
                static_cast<uint16_t>(((a >> shift) & 0xFF) * wa + ((b >> shift) & 0xFF) * wb);
        }
    }
}

void PictureScaler::Scale(const uint32_t* surface, int from, int fromHeight, uint8_t* pixels,
                          ptrdiff_t stride, int width, int height, Layout layout) {
    if (from != from_ || fromHeight != fromHeight_ || width != width_ || height != height_) {
        from_ = from;
        fromHeight_ = fromHeight;
        width_ = width;
        height_ = height;
        Taps(from, width, columns_);
        Taps(fromHeight, height, rows_);
        above_.assign(static_cast<size_t>(width) * 3, 0);
        below_.assign(static_cast<size_t>(width) * 3, 0);
    }
    // The surface changes between calls: rows are scaled across afresh for each picture.
    aboveRow_ = belowRow_ = -1;
    const bool red = layout == Layout::Rgbx || layout == Layout::Rgba;  // red first in memory
    const bool alpha = layout == Layout::Bgra || layout == Layout::Rgba;
    const uint8_t* table = UnpremultiplyTable();
    for (int y = 0; y < height; ++y) {
        const Tap t = rows_[static_cast<size_t>(y)];
        const int next = std::min(t.first + 1, fromHeight - 1);
        if (aboveRow_ != t.first) {
            if (belowRow_ == t.first) {
                std::swap(above_, below_);
                std::swap(aboveRow_, belowRow_);
            } else {
                ScaleRow(surface + static_cast<ptrdiff_t>(t.first) * from, above_.data());
                aboveRow_ = t.first;
            }
        }
        if (belowRow_ != next) {
            ScaleRow(surface + static_cast<ptrdiff_t>(next) * from, below_.data());
            belowRow_ = next;
        }
        const uint32_t wb = t.right, wa = 256 - wb;
        uint8_t* out = pixels + static_cast<ptrdiff_t>(y) * stride;
        for (int x = 0; x < width; ++x, out += 4) {
            uint8_t rgb[3];
            for (int lane = 0; lane < 3; ++lane) {
                const size_t i = static_cast<size_t>(3 * x + lane);
                rgb[lane] = static_cast<uint8_t>((above_[i] * wa + below_[i] * wb + 32768) >> 16);
            }
            uint8_t a = 255;
            if (alpha) {
                a = std::max({rgb[0], rgb[1], rgb[2]});
                const uint8_t* row = table + a * 256;
                for (uint8_t& c : rgb) c = row[c];
            }
            out[0] = red ? rgb[0] : rgb[2];
            out[1] = rgb[1];
            out[2] = red ? rgb[2] : rgb[0];
            out[3] = a;
        }
    }
}

}  // namespace orvel
