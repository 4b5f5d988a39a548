#include "vlc/sound_timeline.h"

#include <algorithm>
#include <cmath>

namespace orvel::vlc {

namespace {

// VLC plays sound from a quarter to four times the normal speed; a pair of dates that claims a
// rate far outside that is a pause or a jump of the clock, not a rate.
constexpr double kSlowestRate = 1000.0 / 16, kFastestRate = 1000.0 * 16;
// VLC dates a block to the microsecond, truncating: a block dated further than this from its run's
// line begins a new run (a pause, a new rate, a clock that was set again).
constexpr double kOffLineUs = 1000;

// VLC keeps its playback rate as the whole number n = 1000 / speed and dates the sound with it, so
// a rate measured from dates to within a part in a thousand is exactly 1000 / n.
double VlcRate(double measured) {
    const double n = std::round(1e6 / measured);
    const double exact = 1e6 / n;
    return n >= 1 && std::abs(exact - measured) <= measured * 1e-3 ? exact : measured;
}

}  // namespace

int64_t SoundTimeline::NsOf(int64_t frames) const {
    return static_cast<int64_t>(static_cast<long double>(frames) * 1e9L /
                                static_cast<long double>(rate_));
}

void SoundTimeline::StartRun(int64_t dateUs, int64_t startFrame) {
    if (runs_.empty()) firstDate_ = dateUs;
    runs_.push_back({dateUs, startFrame, lastRate_, 1});
}

int64_t SoundTimeline::Add(int64_t dateUs, int64_t frames) {
    const int64_t start = fedFrames_;
    if (frames <= 0) return NsOf(start);
    if (!runs_.empty() && dateUs < lastDate_) Forget();  // VLC's clock started again
    if (runs_.empty()) {
        StartRun(dateUs, start);
    } else {
        Run& run = runs_.back();
        const auto sound = static_cast<double>(NsOf(start) - NsOf(run.startFrame));
        const auto span = static_cast<double>(dateUs - run.dateUs);
        const double measured = span > 0 ? sound / span : 0;
        const bool onLine = run.blocks == 1 ? measured >= kSlowestRate && measured <= kFastestRate
                                            : std::abs(span - sound / run.rate) <= kOffLineUs;
        if (onLine) {
            run.rate = lastRate_ = VlcRate(measured);
            ++run.blocks;
        } else {
            StartRun(dateUs, start);
        }
    }
    fedFrames_ += frames;
    lastDate_ = dateUs;
    return NsOf(start);
}

void SoundTimeline::Forget() {
    runs_.clear();
}

void SoundTimeline::DropBefore(int64_t dateUs) {
    while (runs_.size() >= 2 && runs_[1].dateUs <= dateUs) runs_.pop_front();
}

int64_t SoundTimeline::SoundAt(int64_t dateUs) const {
    if (runs_.empty()) return fedEndNs();
    // The newest run begun at or before dateUs.
    auto after = std::upper_bound(runs_.begin(), runs_.end(), dateUs,
                                  [](int64_t date, const Run& r) { return date < r.dateUs; });
    if (after == runs_.begin()) return NsOf(runs_.front().startFrame);
    const Run& run = *(after - 1);
    int64_t ns =
        NsOf(run.startFrame) + std::llround(static_cast<double>(dateUs - run.dateUs) * run.rate);
    if (after != runs_.end()) ns = std::min(ns, NsOf(after->startFrame));
    return ns;
}

}  // namespace orvel::vlc
