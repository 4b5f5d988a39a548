#include "obs/sound_intake.h"

#include <algorithm>
#include <cmath>

namespace orvel::obs {

namespace {
uint64_t Distance(uint64_t a, uint64_t b) {
    return a > b ? a - b : b - a;
}
constexpr size_t kMostSpare = 64;
}  // namespace

SoundIntake::SoundIntake(int channels, double sampleRate)
    : channels_(std::clamp(channels, 1, 64)), sampleRate_(sampleRate) {}

int64_t SoundIntake::PlaceOnVideoClock(uint64_t timestamp, uint32_t frames, uint64_t now) {
    // A capture stamps its sound with the video clock itself; a media source with a clock of its
    // own that starts near zero, which OBS lines up with the clock at its first block and again
    // after every jump. The same rule here puts the flower where OBS puts the sound.
    if (Distance(timestamp, now) < static_cast<uint64_t>(kClockTolerance)) {
        adjust_ = 0;
        placed_ = true;
    } else if (!placed_ ||
               Distance(timestamp, nextTimestamp_) > static_cast<uint64_t>(kClockTolerance)) {
        adjust_ = static_cast<int64_t>(now - timestamp);
        placed_ = true;
    }
    nextTimestamp_ = timestamp + static_cast<uint64_t>(std::llround(frames * 1e9 / sampleRate_));
    return static_cast<int64_t>(timestamp) + adjust_;
}

void SoundIntake::Recycle(Block&& block) {
    if (spare_.size() < kMostSpare) spare_.push_back(std::move(block));
}

void SoundIntake::Push(const float* const* planes, int channels, uint32_t frames,
                       uint64_t timestamp, uint64_t now, int64_t syncOffset) {
    if (frames == 0) return;
    std::lock_guard lock(mutex_);
    Block block;
    if (!spare_.empty()) {
        block = std::move(spare_.back());
        spare_.pop_back();
    }
    const int64_t time = PlaceOnVideoClock(timestamp, frames, now) + syncOffset;
    block.follows = haveNext_ && std::llabs(time - nextTime_) < kSmoothing;
    block.time = block.follows ? nextTime_ : time;
    block.frames = frames;
    nextTime_ = block.time + std::llround(frames * 1e9 / sampleRate_);
    haveNext_ = true;
    block.samples.assign(static_cast<size_t>(frames) * channels_, 0.0f);
    for (int c = 0; c < std::min(channels, channels_); ++c)
        if (planes && planes[c])
            std::copy_n(planes[c], frames,
                        block.samples.begin() + static_cast<ptrdiff_t>(c) * frames);
    pendingFrames_ += frames;
    pending_.push_back(std::move(block));
    // Nobody has fed for a long while (the graphics thread is stalled): keep the newest, the
    // first of them placed by its own time since what it followed is gone.
    const auto most = static_cast<int64_t>(static_cast<double>(kMostPending) / 1e9 * sampleRate_);
    while (pendingFrames_ > most && pending_.size() > 1) {
        pendingFrames_ -= pending_.front().frames;
        Recycle(std::move(pending_.front()));
        pending_.erase(pending_.begin());
        pending_.front().follows = false;
    }
}

int SoundIntake::Feed(orvel_engine* engine) {
    std::vector<Block> blocks;
    bool newEngine = false;
    {
        std::lock_guard lock(mutex_);
        blocks.swap(pending_);
        pendingFrames_ = 0;
        newEngine = newEngine_ && !blocks.empty();
        if (newEngine) newEngine_ = false;
    }
    int status = 0;
    std::vector<const float*> planes(static_cast<size_t>(channels_));
    for (Block& block : blocks) {
        if (status != 0) break;
        for (int c = 0; c < channels_; ++c)
            planes[static_cast<size_t>(c)] =
                block.samples.data() + static_cast<ptrdiff_t>(c) * block.frames;
        const bool follows = block.follows && !newEngine;
        newEngine = false;
        status = orvel_engine_feed_planar(engine, planes.data(), block.frames, channels_,
                                          follows ? ORVEL_TIME_NONE : block.time);
    }
    std::lock_guard lock(mutex_);
    for (Block& block : blocks) Recycle(std::move(block));
    return status;
}

void SoundIntake::Clear() {
    std::lock_guard lock(mutex_);
    for (Block& block : pending_) Recycle(std::move(block));
    pending_.clear();
    pendingFrames_ = 0;
    placed_ = false;
    haveNext_ = false;
}

void SoundIntake::NewEngine() {
    std::lock_guard lock(mutex_);
    newEngine_ = true;
}

}  // namespace orvel::obs
