// The recent sound of one stream, addressed by sample frame index, as interleaved stereo float:
// what a front end feeds (one or more channels, interleaved or planar) is appended at the end,
// mono on both sides and of more channels the first two, NaN and infinities as silence; a window
// may be copied out from anywhere, frames that are not held (before the first, or from end() on)
// reading as silence; and what lies behind is let go of in batches, so that it holds a few
// windows of sound however long the stream.
#pragma once

#include <cstdint>
#include <vector>

namespace orvel {

class RecentSound {
  public:
    // Empty; the next frame appended is frame `first`.
    void Restart(int64_t first = 0);

    // `frames` frames of `channels` (1 or more) interleaved samples.
    void Append(const float* samples, int64_t frames, int channels);
    // `frames` frames from `channels` planes of samples.
    void AppendPlanar(const float* const* planes, int64_t frames, int channels);
    void AppendSilence(int64_t frames);
    // Room for `frames` stereo frames at the end, for a reader that writes them in place (finite
    // samples, as a decoder gives them); Trim gives back what it did not fill.
    float* Grow(int64_t frames);
    void Trim(int64_t frames);

    // Frames [from, from + count) into `out` (2 x count floats).
    void Copy(int64_t from, int64_t count, float* out) const;
    // Lets go of the frames before `from`.
    void Forget(int64_t from);

    int64_t begin() const { return begin_; }
    int64_t end() const { return begin_ + static_cast<int64_t>(samples_.size() / 2); }

  private:
    int64_t begin_ = 0;  // the index of the first frame held
    std::vector<float> samples_;
};

}  // namespace orvel
