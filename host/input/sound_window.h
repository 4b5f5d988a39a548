// The recent sound of an AudioSource, addressed by sample frame index: a consumer reads ahead as
// far as it needs (an analysis window, a frame's sound for the encoder) and forgets what lies
// behind, so it holds a few windows of sound however long the source. Frames it does not hold
// (before the first, or past the end of the sound) read as silence.
#pragma once

#include <cstdint>
#include <vector>

#include "engine/result.h"
#include "host/input/audio_source.h"

namespace orvel {

class SoundWindow {
  public:
    // `first`: the index of the next frame the source will give.
    SoundWindow(AudioSource& source, int64_t first);

    // Reads until every frame before `until` is held, or the sound ends; a failing source is
    // the error, with what came before still held.
    Status ReadTo(int64_t until);
    // Reads what the source has ready, without waiting.
    Status ReadReady();
    // Copies frames [from, from + count) into `out` (interleaved stereo).
    void Copy(int64_t from, int64_t count, float* out) const;
    // Lets go of the frames before `from`.
    void Forget(int64_t from);

    int64_t end() const { return base_ + static_cast<int64_t>(samples_.size() / 2); }
    bool ended() const { return ended_; }

  private:
    AudioSource& source_;
    int64_t base_;  // index of the first frame held
    std::vector<float> samples_;
    bool ended_ = false;
};

}  // namespace orvel
