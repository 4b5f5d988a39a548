/*
 * Keeps a sliding stretch of stereo audio in one vector, where frame n sits at floats 2(n -
 * begin_) and the one after. Appending grows the back and DropBefore trims the front, moving
 * begin_ by the same amount so frame numbers stay valid.
 */
#include "gst/audio_history.h"

#include <algorithm>
#include <cstddef>

namespace orvel {

void AudioHistory::Clear() {
    begin_ = 0;
    samples_.clear();
}

void AudioHistory::Append(const float* samples, int64_t frames, int channels) {
    if (channels == 2) {
        samples_.insert(samples_.end(), samples, samples + 2 * frames);
        return;
    }
    for (int64_t i = 0; i < frames; ++i) {
        samples_.push_back(samples[i]);
        samples_.push_back(samples[i]);
    }
}

void AudioHistory::AppendSilence(int64_t frames) {
    samples_.resize(samples_.size() + static_cast<size_t>(2 * frames), 0.0f);
}

void AudioHistory::Copy(int64_t first, int count, float* out) const {
    const int64_t held = static_cast<int64_t>(samples_.size() / 2);
    for (int i = 0; i < count; ++i) {
        const int64_t at = first + i - begin_;
        const bool inside = at >= 0 && at < held;
        out[2 * i] = inside ? samples_[static_cast<size_t>(2 * at)] : 0.0f;
        out[2 * i + 1] = inside ? samples_[static_cast<size_t>(2 * at + 1)] : 0.0f;
    }
}

void AudioHistory::DropBefore(int64_t first) {
    // With frames 100 to 599 held, first = 250 drops 150 frames (300 floats); first = 900 drops
    // all 500 and begin_ stops at 600, leaving end() unchanged.
    const int64_t drop = std::clamp<int64_t>(first - begin_, 0, end() - begin_);
    samples_.erase(samples_.begin(), samples_.begin() + static_cast<ptrdiff_t>(2 * drop));
    begin_ += drop;
}

}  // namespace orvel
