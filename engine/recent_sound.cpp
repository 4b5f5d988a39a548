/*
 * Keeps sound as one flat vector of left-right pairs and addresses it by absolute frame index, so
 * a frame's offset is (index - begin_) * 2. Both append forms and the silence go through Grow,
 * which extends the end, while Forget erases the front and moves begin_ by the same amount, so
 * indices stay valid. PlaceSound only classifies a timestamp; appending the silence it returns is
 * left to the caller.
 */
#include "engine/recent_sound.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstring>

namespace orvel {

namespace {

// Forgetting erases from the front of the vector, so it waits until there is this much (or half
// the vector) to erase rather than shifting the sound for every picture.
constexpr int64_t kForgetBatch = 4096;

float Finite(float v) {
    return std::isfinite(v) ? v : 0.0f;
}

}  // namespace

void RecentSound::Restart(int64_t first) {
    begin_ = first;
    samples_.clear();
}

void RecentSound::Append(const float* samples, int64_t frames, int channels) {
    if (frames <= 0 || channels < 1) return;
    float* out = Grow(frames);
    const int right = channels > 1 ? 1 : 0;
    for (int64_t i = 0; i < frames; ++i, samples += channels) {
        out[2 * i] = Finite(samples[0]);
        out[2 * i + 1] = Finite(samples[right]);
    }
}

void RecentSound::AppendPlanar(const float* const* planes, int64_t frames, int channels) {
    if (frames <= 0 || channels < 1) return;
    float* out = Grow(frames);
    const float* left = planes[0];
    const float* right = planes[channels > 1 ? 1 : 0];
    for (int64_t i = 0; i < frames; ++i) {
        out[2 * i] = Finite(left[i]);
        out[2 * i + 1] = Finite(right[i]);
    }
}

void RecentSound::AppendSilence(int64_t frames) {
    if (frames > 0) Grow(frames);
}

// The new frames are zeroed, which is all AppendSilence needs. The pointer holds only until the
// vector is next resized or erased from.
float* RecentSound::Grow(int64_t frames) {
    const size_t at = samples_.size();
    samples_.resize(at + static_cast<size_t>(std::max<int64_t>(0, frames)) * 2, 0.0f);
    return samples_.data() + at;
}

void RecentSound::Trim(int64_t frames) {
    const auto drop = static_cast<size_t>(std::clamp<int64_t>(frames, 0, end() - begin_)) * 2;
    samples_.resize(samples_.size() - drop);
}

void RecentSound::Copy(int64_t from, int64_t count, float* out) const {
    if (count <= 0) return;
    std::fill(out, out + count * 2, 0.0f);
    // Only the overlap with the held frames is copied over the zeros: with 100 to 200 held, from =
    // 90 and count = 20 leave ten silent frames, then copy 100 to 109.
    const int64_t first = std::max(from, begin_), last = std::min(from + count, end());
    if (last > first)
        std::memcpy(out + (first - from) * 2, samples_.data() + (first - begin_) * 2,
                    static_cast<size_t>(last - first) * 2 * sizeof(float));
}

void RecentSound::Forget(int64_t from) {
    const int64_t drop = std::clamp<int64_t>(from - begin_, 0, end() - begin_);
    // Both sides count floats: with 6000 frames held, dropping 2999 waits but 3000 erases. Until
    // then begin_ stays below the requested frame.
    if (drop * 2 < static_cast<int64_t>(samples_.size()) / 2 && drop < kForgetBatch) return;
    samples_.erase(samples_.begin(), samples_.begin() + static_cast<ptrdiff_t>(drop * 2));
    begin_ += drop;
}

int64_t FramesIn(int64_t ns, double rate) {
    const auto whole = static_cast<int64_t>(rate);
    if (static_cast<double>(whole) == rate) {
        // Exact for whole rates, in parts that cannot overflow over centuries of sound.
        const int64_t seconds = ns / 1'000'000'000, rest = ns % 1'000'000'000;
        const int64_t part = rest * whole;
        // The half added takes the sign of part, as division truncates towards zero: -31250 ns at
        // 48000 is -1.5 frames and gives -2.
        return seconds * whole +
               (part >= 0 ? part + 500'000'000 : part - 500'000'000) / 1'000'000'000;
    }
    return static_cast<int64_t>(std::llround(static_cast<double>(ns) / 1e9 * rate));
}

int64_t NanosecondsOf(int64_t frames, double rate) {
    return static_cast<int64_t>(std::llround(static_cast<double>(frames) / rate * 1e9));
}

SoundPlace PlaceSound(int64_t origin, int64_t end, double rate, int64_t time) {
    const int64_t late = time - (origin + NanosecondsOf(end, rate));
    if (late >= -kSoundJitterNs && late <= kSoundJitterNs) return {SoundPlace::FollowsOn, 0};
    if (late < 0) return {SoundPlace::Before, 0};
    if (late > kLongestGapNs) return {SoundPlace::LongGap, 0};
    // With one second held at 48000 and a time 1.5 s after origin, this is 72000 - 48000 = 24000
    // frames.
    return {SoundPlace::AfterGap, std::max<int64_t>(0, FramesIn(time - origin, rate) - end)};
}

}  // namespace orvel
