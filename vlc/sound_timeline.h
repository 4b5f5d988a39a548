// Where the VLC visualisation's pictures fall on the sound's own timeline. VLC dates each block of
// sound with the moment of its system clock (whole microseconds) at which the block's first sample
// is heard; at a playback rate other than 1 those dates run faster or slower than the samples. The
// sound's own time counts the samples fed (nanoseconds from the first), so it never jumps or runs
// backwards; a date maps onto it through runs of blocks whose dates follow one rate, taken to be
// one of VLC's own (1000 / n, n whole: VLC keeps its rate as the whole number n), so that a date
// maps onto the samples exactly and not merely to the microsecond.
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

    bool empty() const { return runs_.empty(); }
    // The date of the first block since the start or the last Forget(); 0 when empty().
    int64_t firstDate() const { return firstDate_; }
    // The date of the newest block; 0 when empty().
    int64_t lastDate() const { return empty() ? 0 : lastDate_; }
    // The end of the sound fed, in nanoseconds of its own time.
    int64_t fedEndNs() const { return NsOf(fedFrames_); }
    // The sound's own time heard at `dateUs` (which should not precede firstDate()): within a run
    // at its rate, held at the next run's start where a pause or a jump of the dates lies between
    // them, and past the newest block at the newest run's rate. May lie past fedEndNs() when the
    // sound for that date has not arrived.
    int64_t SoundAt(int64_t dateUs) const;

  private:
    // Blocks whose dates lie on one line: the first block's date and start, and the rate (ns of
    // sound per microsecond of dates) that the blocks since show, or, until a second block, the
    // rate of the run before (normal speed at first).
    struct Run {
        int64_t dateUs;
        int64_t startFrame;
        double rate;
        int blocks;
    };
    int64_t NsOf(int64_t frames) const;
    void StartRun(int64_t dateUs, int64_t startFrame);

    double rate_;
    std::deque<Run> runs_;
    int64_t fedFrames_ = 0;
    int64_t firstDate_ = 0;
    int64_t lastDate_ = 0;
    double lastRate_ = 1000.0;
};

}  // namespace orvel::vlc
