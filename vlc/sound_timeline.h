// Where the VLC visualisation's pictures fall on the sound's own timeline. VLC dates each block of
// sound with the moment of its system clock (microseconds) at which the block's first sample is
// heard; at a playback rate other than 1 those dates run faster or slower than the samples. The
// sound's own time counts the samples fed (nanoseconds from the first), so it never jumps or runs
// backwards; a date maps onto it through the dates of the blocks around it.
#pragma once

#include <cstdint>
#include <deque>

namespace orvel::vlc {

class SoundTimeline {
  public:
    explicit SoundTimeline(double sampleRate) : rate_(sampleRate) {}

    // A block of `frames` sample frames whose first is heard at `dateUs`. Returns the block's
    // start on the sound's own timeline.
    int64_t Add(int64_t dateUs, int64_t frames);
    // Forgets the dates (after a seek): the next block starts a new run of dates, while the
    // sound's own time goes on from the end of what was fed.
    void Forget();
    // Keeps only what dates at or after `dateUs` need.
    void DropBefore(int64_t dateUs);

    bool empty() const { return blocks_.empty(); }
    // The date of the first block since the start or the last Forget(); 0 when empty().
    int64_t firstDate() const { return firstDate_; }
    // The date of the newest block; 0 when empty().
    int64_t lastDate() const { return blocks_.empty() ? 0 : blocks_.back().dateUs; }
    // The end of the sound fed, in nanoseconds of its own time.
    int64_t fedEndNs() const { return NsOf(fedFrames_); }
    // The sound's own time heard at `dateUs` (which should not precede firstDate()): between two
    // blocks at the rate their dates show, held at the later block's start where the dates leave
    // a pause between them, and past the newest block at the rate of the blocks before it. May
    // lie past fedEndNs() when the sound for that date has not arrived.
    int64_t SoundAt(int64_t dateUs) const;

  private:
    struct Block {
        int64_t dateUs;
        int64_t startFrame;
        // Nanoseconds of sound per microsecond of dates from this block on: the rate its date
        // and the next block's show, or, until the next arrives or where the two dates leave a
        // pause or a jump between them, the rate of the blocks before (normal speed at first).
        double rate;
    };
    int64_t NsOf(int64_t frames) const;

    double rate_;
    std::deque<Block> blocks_;
    int64_t fedFrames_ = 0;
    int64_t firstDate_ = 0;
};

}  // namespace orvel::vlc
