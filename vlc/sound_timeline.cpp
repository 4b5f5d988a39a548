#include "vlc/sound_timeline.h"

#include <algorithm>
#include <cmath>

namespace orvel::vlc {

namespace {

// VLC plays sound from a quarter to four times the normal speed; a pair of dates that claims a
// rate far outside that is a pause or a jump of the clock, not a rate.
constexpr double kSlowestRate = 1000.0 / 16, kFastestRate = 1000.0 * 16;

}  // namespace

int64_t SoundTimeline::NsOf(int64_t frames) const {
    return static_cast<int64_t>(static_cast<long double>(frames) * 1e9L /
                                static_cast<long double>(rate_));
}

int64_t SoundTimeline::Add(int64_t dateUs, int64_t frames) {
    const int64_t start = fedFrames_;
    if (frames <= 0) return NsOf(start);
    if (!blocks_.empty() && dateUs < blocks_.back().dateUs) Forget();
    if (blocks_.empty()) {
        firstDate_ = dateUs;
        blocks_.push_back({dateUs, start, 1000.0});
    } else {
        Block& previous = blocks_.back();
        const int64_t span = dateUs - previous.dateUs;
        const double rate = span > 0
                                ? static_cast<double>(NsOf(start) - NsOf(previous.startFrame)) /
                                      static_cast<double>(span)
                                : 0;
        if (rate >= kSlowestRate && rate <= kFastestRate) previous.rate = rate;
        blocks_.push_back({dateUs, start, previous.rate});
    }
    fedFrames_ += frames;
    return NsOf(start);
}

void SoundTimeline::Forget() {
    blocks_.clear();
}

void SoundTimeline::DropBefore(int64_t dateUs) {
    while (blocks_.size() >= 2 && blocks_[1].dateUs <= dateUs) blocks_.pop_front();
}

int64_t SoundTimeline::SoundAt(int64_t dateUs) const {
    if (blocks_.empty()) return fedEndNs();
    // The newest block dated at or before dateUs.
    auto after = std::upper_bound(blocks_.begin(), blocks_.end(), dateUs,
                                  [](int64_t date, const Block& b) { return date < b.dateUs; });
    if (after == blocks_.begin()) return NsOf(blocks_.front().startFrame);
    const Block& block = *(after - 1);
    int64_t ns = NsOf(block.startFrame) +
                 std::llround(static_cast<double>(dateUs - block.dateUs) * block.rate);
    if (after != blocks_.end()) ns = std::min(ns, NsOf(after->startFrame));
    return ns;
}

}  // namespace orvel::vlc
