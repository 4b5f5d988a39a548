// The recent audio of one stream as interleaved stereo float frames, numbered from the stream's
// first frame (0). Mono input goes to both channels. A window may reach outside what is held:
// frames before 0 or from end() on read as silence, so the first and last pictures of a stream
// see the music's edge as orvel render does. Frames before the last DropBefore are gone.
#pragma once

#include <cstdint>
#include <vector>

namespace orvel {

class AudioHistory {
  public:
    void Clear();
    // `frames` frames of `channels` (1 or 2) interleaved samples.
    void Append(const float* samples, int64_t frames, int channels);
    void AppendSilence(int64_t frames);
    // Frames received since the stream's start.
    int64_t end() const { return begin_ + static_cast<int64_t>(samples_.size() / 2); }
    // Frames [first, first + count) into `out` (2 x count floats).
    void Copy(int64_t first, int count, float* out) const;
    // Forgets the frames before `first`.
    void DropBefore(int64_t first);

  private:
    int64_t begin_ = 0;  // the number of the first frame held
    std::vector<float> samples_;
};

}  // namespace orvel
