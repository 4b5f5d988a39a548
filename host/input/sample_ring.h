// The bounded buffer between a producer of sound (a decoder or capture thread) and its one
// consumer: interleaved stereo float frames, at most `capacity` of them, so memory stays the same
// whatever the length of the sound. A file's producer waits for room (the consumer sets the pace);
// a live producer never waits and, when the consumer falls behind, the oldest sound is dropped.
// A restart (a seek) clears the buffer and bumps the generation; a producer's Push of an older
// generation is refused, so no stale sound reaches the consumer after a seek.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <optional>
#include <vector>

#include "engine/result.h"

namespace orvel {

class SampleRing {
  public:
    explicit SampleRing(size_t capacityFrames);

    // --- producer
    // Waits for room and appends; false (nothing appended) once the ring is stopped or restarted
    // since `generation`.
    bool Push(const float* stereo, size_t frames, uint64_t generation);
    // Appends at once; when there is no room the oldest frames are dropped first.
    void PushLatest(const float* stereo, size_t frames);
    // No more sound for `generation`: the end (no error) or a failure, given to the consumer
    // once it has read what came before.
    void Finish(std::optional<Error> error, uint64_t generation);
    struct Request {
        uint64_t generation;
        double seconds;  // where the consumer wants the sound to resume
        bool stopped;
    };
    // The latest restart, if it is newer than `seen`, or the stop; waits for one if `wait`.
    std::optional<Request> Pending(uint64_t seen, bool wait);

    // --- consumer
    // Copies up to `frames` frames into `out`. With `wait`, waits until there is at least one, the
    // end (0) or an error; without, returns what is there (0 when nothing is, and ended() tells).
    Result<size_t> Read(float* out, size_t frames, bool wait);
    // Waits until there is sound to read, the end or a failure; false unless there is sound.
    bool WaitReadable();
    // Clears the buffer and asks the producer to resume at `seconds` (frame `position`).
    void Restart(double seconds, int64_t position);
    // Ends both sides for good: waiting calls return.
    void Stop();
    bool ended() const;
    // The frame index of the next frame Read returns.
    int64_t position() const;
    // How many frames a live producer has had to drop so far.
    int64_t dropped() const;
    size_t capacity() const { return capacity_; }

  private:
    void Append(const float* stereo, size_t frames);  // with the lock held and room

    const size_t capacity_;
    mutable std::mutex mutex_;
    std::condition_variable readable_, writable_, request_;
    std::vector<float> samples_;  // capacity_ frames, used as a ring
    size_t head_ = 0, size_ = 0;  // in frames
    int64_t position_ = 0, dropped_ = 0;
    uint64_t generation_ = 0;
    double seconds_ = 0;
    bool finished_ = false, stopped_ = false;
    std::optional<Error> error_;
};

}  // namespace orvel
