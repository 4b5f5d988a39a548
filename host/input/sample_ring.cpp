/*
 * Keeps stereo frames in a fixed ring under one mutex, with a condition for each kind of wait:
 * sound to read, room to write, a new request. Sound enters through Append at the tail and leaves
 * through Read at the head. Restart bumps the generation, which Push, Finish and Pending compare
 * with the producer's. Stop is final, as no method clears it.
 */
#include "host/input/sample_ring.h"

#include <algorithm>
#include <cstring>

namespace orvel {

// At least one frame, because positions are taken modulo the capacity.
SampleRing::SampleRing(size_t capacityFrames)
    : capacity_(std::max<size_t>(1, capacityFrames)), samples_(capacity_ * 2) {}

void SampleRing::Append(const float* stereo, size_t frames) {
    while (frames > 0) {
        // A copy stops at the array's end and goes on from its start: with capacity 10, head 7 and
        // size 2 the tail is 9, so three frames go in as one, then two.
        const size_t tail = (head_ + size_) % capacity_;
        const size_t n = std::min(frames, capacity_ - tail);
        std::memcpy(samples_.data() + tail * 2, stereo, n * 2 * sizeof(float));
        size_ += n;
        stereo += n * 2;
        frames -= n;
    }
    readable_.notify_all();
}

bool SampleRing::Push(const float* stereo, size_t frames, uint64_t generation) {
    std::unique_lock lock(mutex_);
    while (frames > 0) {
        writable_.wait(lock,
                       [&] { return stopped_ || generation_ != generation || size_ < capacity_; });
        if (stopped_ || generation_ != generation) return false;
        const size_t n = std::min(frames, capacity_ - size_);
        Append(stereo, n);
        stereo += n * 2;
        frames -= n;
    }
    return true;
}

void SampleRing::PushLatest(const float* stereo, size_t frames) {
    std::lock_guard lock(mutex_);
    if (stopped_) return;
    if (frames > capacity_) {
        dropped_ += static_cast<int64_t>(frames - capacity_);
        stereo += (frames - capacity_) * 2;
        frames = capacity_;
    }
    // With capacity 10, 8 frames held and 5 coming, room is 2, so the 3 oldest go and the position
    // moves past them as if they had been read.
    if (const size_t room = capacity_ - size_; frames > room) {
        const size_t drop = frames - room;
        head_ = (head_ + drop) % capacity_;
        size_ -= drop;
        position_ += static_cast<int64_t>(drop);
        dropped_ += static_cast<int64_t>(drop);
    }
    Append(stereo, frames);
}

void SampleRing::Finish(std::optional<Error> error, uint64_t generation) {
    std::lock_guard lock(mutex_);
    // A late end from before a seek must not mark the new sound as finished.
    if (generation != generation_) return;
    finished_ = true;
    error_ = std::move(error);
    readable_.notify_all();
}

std::optional<SampleRing::Request> SampleRing::Pending(uint64_t seen, bool wait) {
    std::unique_lock lock(mutex_);
    if (wait) request_.wait(lock, [&] { return stopped_ || generation_ != seen; });
    if (stopped_) return Request{generation_, seconds_, true};
    if (generation_ != seen) return Request{generation_, seconds_, false};
    return std::nullopt;
}

Result<size_t> SampleRing::Read(float* out, size_t frames, bool wait) {
    std::unique_lock lock(mutex_);
    if (wait) readable_.wait(lock, [&] { return stopped_ || finished_ || size_ > 0; });
    // The error is held back until the buffer is empty, then returned by each call until Restart
    // clears it.
    if (size_ == 0 && finished_ && error_) return *error_;
    size_t done = 0;
    while (done < frames && size_ > 0) {
        const size_t n = std::min({frames - done, size_, capacity_ - head_});
        std::memcpy(out + done * 2, samples_.data() + head_ * 2, n * 2 * sizeof(float));
        head_ = (head_ + n) % capacity_;
        size_ -= n;
        done += n;
    }
    position_ += static_cast<int64_t>(done);
    if (done > 0) writable_.notify_all();
    return done;
}

bool SampleRing::WaitReadable() {
    std::unique_lock lock(mutex_);
    readable_.wait(lock, [&] { return stopped_ || finished_ || size_ > 0; });
    return size_ > 0;
}

void SampleRing::Restart(double seconds, int64_t position) {
    std::lock_guard lock(mutex_);
    head_ = size_ = 0;
    position_ = position;
    seconds_ = seconds;
    ++generation_;
    finished_ = false;
    error_.reset();
    // Wakes a Push blocked on a full buffer, which then sees the new generation and gives up.
    writable_.notify_all();
    request_.notify_all();
}

void SampleRing::Stop() {
    std::lock_guard lock(mutex_);
    stopped_ = true;
    readable_.notify_all();
    writable_.notify_all();
    request_.notify_all();
}

bool SampleRing::ended() const {
    std::lock_guard lock(mutex_);
    return stopped_ || (finished_ && size_ == 0);
}

int64_t SampleRing::position() const {
    std::lock_guard lock(mutex_);
    return position_;
}

int64_t SampleRing::dropped() const {
    std::lock_guard lock(mutex_);
    return dropped_;
}

}  // namespace orvel
