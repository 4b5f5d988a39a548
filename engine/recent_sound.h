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

// Sound frames and nanoseconds at `rate` frames a second, rounded to the nearest.
int64_t FramesIn(int64_t ns, double rate);
int64_t NanosecondsOf(int64_t frames, double rate);

// Timestamps within this of where sound follows on are taken as following on (timestamps that
// were rounded, a clock's jitter); a gap of up to kLongestGapNs is silence.
inline constexpr int64_t kSoundJitterNs = 20'000'000;
inline constexpr int64_t kLongestGapNs = 10'000'000'000;

// Where sound stamped `time` goes in a stream whose frame 0 lies at `origin` and that holds
// frames up to `end`, at `rate`: right after what is held, after `silence` frames of silence (a
// gap), or not at all: a longer gap, or a time before what is held (each front end decides what
// follows: a new run of sound, or taking it as following on).
struct SoundPlace {
    enum Kind { FollowsOn, AfterGap, LongGap, Before } kind;
    int64_t silence = 0;
};
SoundPlace PlaceSound(int64_t origin, int64_t end, double rate, int64_t time);

}  // namespace orvel
