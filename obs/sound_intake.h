// Sound from OBS's audio thread to the engine on the graphics thread. Push() copies each block of
// planar float samples as it comes (on the audio thread) and places it on the video clock; Feed()
// hands everything pushed so far to the engine before a picture (on the graphics thread). At most
// kMostPending of sound waits; older blocks are dropped. Thread-safe between the two.
#pragma once

#include <cstdint>
#include <mutex>
#include <vector>

#include "engine/orvel_engine.h"

namespace orvel::obs {

class SoundIntake {
  public:
    // A source's timestamps further than this from the clock are on a clock of their own, and a
    // jump of more than this in them is a new run of sound (OBS's own rule for audio sources).
    static constexpr int64_t kClockTolerance = 2'000'000'000;
    // A block within this of where the last one ended follows it without a gap (OBS's smoothing
    // of audio timestamps; captures stamp their blocks with some jitter).
    static constexpr int64_t kSmoothing = 70'000'000;
    static constexpr int64_t kMostPending = 10'000'000'000;

    SoundIntake(int channels, double sampleRate);

    // `frames` frames in `planes` (`channels` of them; a null plane is silence), the first at
    // `timestamp` on the source's clock, arriving at `now` on the video clock (os_gettime_ns),
    // heard `syncOffset` ns later than its timestamp says (the source's sync offset).
    void Push(const float* const* planes, int channels, uint32_t frames, uint64_t timestamp,
              uint64_t now, int64_t syncOffset);
    // Feeds the pushed blocks, oldest first; 0, or -1 with the engine's error.
    int Feed(orvel_engine* engine);
    // The next Feed() goes to a new engine: its first block is given its time rather than told
    // that it follows on from the last.
    void NewEngine();
    // Forgets the pending sound and how the last source's clock lies (another source is chosen).
    void Clear();

  private:
    struct Block {
        int64_t time = 0;      // on the video clock
        bool follows = false;  // starts where the block before it ended
        uint32_t frames = 0;
        std::vector<float> samples;  // planar: channels_ planes of `frames`
    };
    int64_t PlaceOnVideoClock(uint64_t timestamp, uint32_t frames, uint64_t now);
    void Recycle(Block&& block);

    const int channels_;
    const double sampleRate_;
    std::mutex mutex_;
    std::vector<Block> pending_, spare_;
    int64_t pendingFrames_ = 0;
    bool placed_ = false;
    int64_t adjust_ = 0;          // video clock minus the source's clock
    uint64_t nextTimestamp_ = 0;  // where the next block should start on the source's clock
    bool haveNext_ = false;
    int64_t nextTime_ = 0;  // ... and on the video clock
    bool newEngine_ = true;
};

}  // namespace orvel::obs
