#include "engine/picture_scaler.h"

#include <algorithm>
#include <cstring>
#include <utility>

#include "engine/alpha.h"

namespace orvel {

namespace {

// out = a + (b - a) x w / 128, rounded: one 16-bit multiply a lane, so the compiler does the
// row 8 or 16 bytes at a time.
void BlendRows(const uint8_t* a, const uint8_t* b, int16_t w, uint8_t* out, size_t bytes) {
    for (size_t i = 0; i < bytes; ++i)
        out[i] = static_cast<uint8_t>(
            a[i] + (static_cast<int16_t>(static_cast<int16_t>(b[i] - a[i]) * w + 64) >> 7));
}

// Alpha from the light, in place over opaque pixels in either order of colours.
void AlphaFromLight(uint8_t* row, int width) {
    const uint8_t* table = UnpremultiplyTable();
    for (int x = 0; x < width; ++x, row += 4) {
        const uint8_t a = std::max({row[0], row[1], row[2]});
        row[3] = a;
        // Black stays black and fully lit colour is straight already: the table for the rest.
        if (a == 0 || a == 255) continue;
        const uint8_t* t = table + a * 256;
        row[0] = t[row[0]];
        row[1] = t[row[1]];
        row[2] = t[row[2]];
    }
}

// Black pixels, opaque or transparent.
void Black(uint8_t* out, int count, bool alpha) {
    const uint8_t pixel[4] = {0, 0, 0, static_cast<uint8_t>(alpha ? 0 : 255)};
    uint32_t word;
    std::memcpy(&word, pixel, 4);
    for (int x = 0; x < count; ++x) std::memcpy(out + 4 * x, &word, 4);
}

}  // namespace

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

void PictureScaler::ScaleRow(const uint32_t* row, bool red, Row& out) const {
    // The lit source pixels, and the picture's columns that read any of them.
    int lo = 0, hi = from_;
    while (lo < hi && (row[lo] & 0xFFFFFF) == 0) ++lo;
    while (hi > lo && (row[hi - 1] & 0xFFFFFF) == 0) --hi;
    out.lit = out.end = 0;
    if (lo == hi) return;
    const auto begin = std::lower_bound(columns_.begin(), columns_.end(), lo - 1,
                                        [](const Tap& t, int v) { return t.first < v; });
    const auto end = std::upper_bound(columns_.begin(), columns_.end(), hi - 1,
                                      [](int v, const Tap& t) { return v < t.first; });
    out.lit = static_cast<int>(begin - columns_.begin());
    out.end = static_cast<int>(end - columns_.begin());
    const int first = red ? 16 : 0,
              third = red ? 0 : 16;  // the shifts of the first and third bytes
    uint8_t* bytes = out.bytes.data() + 4 * out.lit;
    for (int x = out.lit; x < out.end; ++x, bytes += 4) {
        const Tap t = columns_[static_cast<size_t>(x)];
        const uint32_t a = row[t.first], b = row[std::min(t.first + 1, from_ - 1)];
        const uint32_t wb = t.right, wa = 256 - wb;
        auto lane = [&](int shift) {
            return static_cast<uint8_t>(
                (((a >> shift) & 0xFF) * wa + ((b >> shift) & 0xFF) * wb + 128) >> 8);
        };
        bytes[0] = lane(first);
        bytes[1] = lane(8);
        bytes[2] = lane(third);
        bytes[3] = 255;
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
        for (Row* r : {&above_, &below_}) r->bytes.assign(static_cast<size_t>(width) * 4, 0);
    }
    const bool red = layout == Layout::Rgbx || layout == Layout::Rgba;  // red first in memory
    const bool alpha = layout == Layout::Bgra || layout == Layout::Rgba;
    // The surface changes between calls: its rows are scaled across afresh for each picture.
    above_.source = below_.source = -1;
    for (int y = 0; y < height; ++y) {
        const Tap t = rows_[static_cast<size_t>(y)];
        const int next = std::min(t.first + 1, fromHeight - 1);
        if (above_.source != t.first) {
            if (below_.source == t.first) {
                std::swap(above_, below_);
            } else {
                ScaleRow(surface + static_cast<ptrdiff_t>(t.first) * from, red, above_);
                above_.source = t.first;
            }
        }
        // 1/128 down: the lower row counts where its weight rounds to any of it.
        const auto w = static_cast<int16_t>((t.right + 1) >> 1);
        const bool both = w != 0;
        if (both && below_.source != next) {
            ScaleRow(surface + static_cast<ptrdiff_t>(next) * from, red, below_);
            below_.source = next;
        }
        // Where neither row is lit the picture is black.
        int lit = above_.lit, end = above_.end;
        if (both && below_.end > below_.lit) {
            lit = end > lit ? std::min(lit, below_.lit) : below_.lit;
            end = std::max(end, below_.end);
        }
        uint8_t* out = pixels + static_cast<ptrdiff_t>(y) * stride;
        if (end <= lit) {
            Black(out, width, alpha);
            continue;
        }
        Black(out, lit, alpha);
        Black(out + 4 * end, width - end, alpha);
        // Inside the lit span, a row's unlit part must read as black too.
        for (Row* r : {&above_, &below_}) {
            if (r == &below_ && !both) break;
            if (r->end <= r->lit) {
                Black(r->bytes.data() + 4 * lit, end - lit, false);
                r->lit = lit;
                r->end = end;
                continue;
            }
            if (lit < r->lit) Black(r->bytes.data() + 4 * lit, r->lit - lit, false);
            if (end > r->end) Black(r->bytes.data() + 4 * r->end, end - r->end, false);
            r->lit = std::min(r->lit, lit);
            r->end = std::max(r->end, end);
        }
        const size_t at = static_cast<size_t>(lit) * 4, bytes = static_cast<size_t>(end - lit) * 4;
        if (both)
            BlendRows(above_.bytes.data() + at, below_.bytes.data() + at, w, out + 4 * lit, bytes);
        else
            std::memcpy(out + 4 * lit, above_.bytes.data() + at, bytes);
        if (alpha) AlphaFromLight(out + 4 * lit, end - lit);
    }
}

}  // namespace orvel
