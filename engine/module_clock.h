// The module's clock. The module moves its animation (spin, colour gains, hue) one step per
// Render call, so a host that called it once per output frame would make the look depend on the
// frame rate. Hosts keep the module at kStepsPerSecond steps a second instead: step k falls at
// k / 60 s, and the picture shown at time t has had every step at or before t. At lower frame
// rates the extra steps are taken with a null buffer (the module advances without drawing); at
// higher rates some pictures take no step and show the last one again.
#pragma once

#include <cstdint>

namespace orvel {

inline constexpr int kStepsPerSecond = 60;

// A frame rate as an exact fraction, num / den frames a second (30000/1001 for 29.97).
struct FrameRate {
    int64_t num = 60, den = 1;
    double fps() const { return static_cast<double>(num) / static_cast<double>(den); }
    double FrameSeconds(int64_t frame) const {
        return static_cast<double>(frame) * static_cast<double>(den) / static_cast<double>(num);
    }
};

// Steps the module has taken once frame `frame` (0, 1, ...) is shown: floor(frame x 60 / fps)
// + 1, in exact integer arithmetic.
inline int64_t StepsThroughFrame(const FrameRate& rate, int64_t frame) {
    return frame * kStepsPerSecond * rate.den / rate.num + 1;
}

// Steps taken once a picture stamped `ns` nanoseconds after the start is shown. Timestamps that
// were truncated to whole nanoseconds (frame n at n x 10^9 / fps) still count the step that falls
// exactly on them: a microsecond of slack.
inline int64_t StepsThroughNanoseconds(int64_t ns) {
    return ns < 0 ? 0 : (ns * kStepsPerSecond + 1000) / 1000000000 + 1;
}

// Steps taken by `seconds` of real time (for a window shown at the display's own rate).
inline int64_t StepsThroughSeconds(double seconds) {
    return seconds < 0 ? 0 : static_cast<int64_t>(seconds * kStepsPerSecond) + 1;
}

}  // namespace orvel
