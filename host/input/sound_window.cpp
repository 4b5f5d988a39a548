/*
 * Holds the samples in one vector whose first frame has index base_. ReadTo and ReadReady grow it
 * at the end by chunks, Copy reads it by index, and Forget erases its front and moves base_ on by
 * as much, so indices stay true.
 */
#include "host/input/sound_window.h"

#include <algorithm>
#include <cstring>

namespace orvel {

namespace {
constexpr size_t kChunkFrames = 4096;
}

SoundWindow::SoundWindow(AudioSource& source, int64_t first) : source_(source), base_(first) {}

Status SoundWindow::ReadTo(int64_t until) {
    while (!ended_ && end() < until) {
        const size_t at = samples_.size();
        samples_.resize(at + kChunkFrames * 2);
        Result<size_t> n = source_.Read(samples_.data() + at, kChunkFrames);
        // Cuts off what Read did not fill, since end() is worked out from the size.
        samples_.resize(at + (n ? *n : 0) * 2);
        if (!n) {
            ended_ = true;
            return n.error();
        }
        if (*n == 0) ended_ = true;
    }
    return {};
}

Status SoundWindow::ReadReady() {
    while (!ended_) {
        const size_t at = samples_.size();
        samples_.resize(at + kChunkFrames * 2);
        Result<size_t> n = source_.ReadReady(samples_.data() + at, kChunkFrames);
        samples_.resize(at + (n ? *n : 0) * 2);
        if (!n) {
            ended_ = true;
            return n.error();
        }
        if (*n == 0) {
            ended_ = source_.ended();
            break;
        }
    }
    return {};
}

void SoundWindow::Copy(int64_t from, int64_t count, float* out) const {
    std::fill(out, out + count * 2, 0.0f);
    // Only the overlap with what is held is copied: with frames 100 to 199 held, 20 frames from 90
    // give 10 of silence, then frames 100 to 109.
    const int64_t first = std::max(from, base_), last = std::min(from + count, end());
    if (last > first)
        std::memcpy(out + (first - from) * 2, samples_.data() + (first - base_) * 2,
                    static_cast<size_t>(last - first) * 2 * sizeof(float));
}

void SoundWindow::Forget(int64_t from) {
    // Clamped to the frames held, so base_ cannot pass end(), the index of the source's next
    // frame.
    const int64_t drop = std::clamp<int64_t>(from - base_, 0, end() - base_);
    // Erase in batches, so the vector is not shifted for every frame.
    if (drop * 2 < static_cast<int64_t>(samples_.size()) / 2 && drop < int64_t{kChunkFrames})
        return;
    samples_.erase(samples_.begin(), samples_.begin() + static_cast<ptrdiff_t>(drop * 2));
    base_ += drop;
}

}  // namespace orvel
