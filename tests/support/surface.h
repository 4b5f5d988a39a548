// A test surface with guard words: a canary margin before and after the rows, and canaries in the
// gap between width and |pitch| on every row. A negative pitch gives a bottom-up surface, handed
// to the module as its top row. Words are addressed by (x, y) as the module addresses them.
#pragma once

#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

namespace orvel::testing {

class GuardedSurface {
  public:
    static constexpr uint32_t kCanary = 0xC0DEFACE;
    static constexpr size_t kMargin = 64;

    GuardedSurface(int32_t width, int32_t height, int32_t pitch, uint32_t fill = 0)
        : width_(width), height_(height), pitch_(pitch) {
        const size_t stride = static_cast<size_t>(std::abs(pitch));
        const size_t rows = height > 0 ? static_cast<size_t>(height) : 0;
        words_.assign(stride * rows + 2 * kMargin, kCanary);
        for (int32_t y = 0; y < height; ++y)
            for (int32_t x = 0; x < width; ++x) at(x, y) = fill;
    }

    // The pointer the module is given.
    uint32_t* top() {
        const size_t stride = static_cast<size_t>(std::abs(pitch_));
        return pitch_ < 0 && height_ > 0 ? words_.data() + kMargin + stride * (height_ - 1)
                                         : words_.data() + kMargin;
    }
    uint32_t& at(int32_t x, int32_t y) { return top()[static_cast<ptrdiff_t>(y) * pitch_ + x]; }

    // Empty when every word outside the width × height rectangle still holds the canary.
    std::string GuardsIntact() {
        const size_t stride = static_cast<size_t>(std::abs(pitch_));
        for (size_t i = 0; i < words_.size(); ++i) {
            const size_t inside = i - kMargin;
            const bool inRows =
                i >= kMargin && inside < stride * static_cast<size_t>(height_ > 0 ? height_ : 0);
            if (inRows && static_cast<int64_t>(inside % stride) < width_) continue;
            if (words_[i] != kCanary) return "guard word " + std::to_string(i) + " overwritten";
        }
        return {};
    }

    const std::vector<uint32_t>& words() const { return words_; }

  private:
    int32_t width_, height_, pitch_;
    std::vector<uint32_t> words_;
};

}  // namespace orvel::testing
