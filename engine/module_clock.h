// The module's clock. The module moves its animation (spin, colour gains, hue) one step per
// Render call, so a host that called it once per output frame would make the look depend on the
// frame rate. Hosts keep the module at kStepsPerSecond steps a second instead: step k falls at
// k / 60 s, and the picture shown at time t has had every step at or before t. At lower frame
// rates the extra steps are taken with a null buffer (the module advances without drawing); at
// higher rates some pictures take no step and show the last one again.
#pragma once

#include <cmath>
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

// Pictures at the module's own rate: a picture at every step.
inline constexpr FrameRate kStepRate{kStepsPerSecond, 1};

// Steps the module has taken once frame `frame` (0, 1, ...) is shown: floor(frame x 60 / fps)
// + 1, in exact integer arithmetic.
inline int64_t StepsThroughFrame(const FrameRate& rate, int64_t frame) {
    return frame * kStepsPerSecond * rate.den / rate.num + 1;
}

// Steps taken once a picture stamped `ns` nanoseconds after the start is shown. Timestamps that
// were truncated to whole nanoseconds (frame n at n x 10^9 / fps) still count the step that falls
// exactly on them: 1000 / 60 ns (about 17 ns) of slack, more than the truncation can lose.
inline int64_t StepsThroughNanoseconds(int64_t ns) {
    return ns < 0 ? 0 : (ns * kStepsPerSecond + 1000) / 1000000000 + 1;
}

// Steps taken by `seconds` of real time (for a window shown at the display's own rate).
inline int64_t StepsThroughSeconds(double seconds) {
    return seconds < 0 ? 0 : static_cast<int64_t>(seconds * kStepsPerSecond) + 1;
}

// A moment on a front end's own timeline, in its own terms: picture `frame` at an exact rate (as
// orvel render counts), nanoseconds (as GStreamer and the C interface count), or seconds (as
// orvel play and the page count). The engine reads three things off it: the module steps due by
// it on a clock started at another moment, the seconds since an earlier moment (the mapping's
// memory runs on them), and the sound frame it shows. The clock may be another timeline than the
// picture's own (ClockedBy): the element counts steps by running time and numbers its pictures.
class Moment {
  public:
    // Picture `frame` of pictures at `rate`, picture 0 showing sound frame `firstSample`; a
    // front end that numbers its pictures afresh (a new run, a new rate) tells the numberings
    // apart by `numbering`.
    static Moment Frame(const FrameRate& rate, int64_t frame, int64_t firstSample = 0,
                        int64_t numbering = 0) {
        Time t{Kind::Frame, rate, frame, rate.FrameSeconds(frame), firstSample, numbering};
        return Moment(t, t);
    }
    static Moment Nanoseconds(int64_t ns) {
        Time t{Kind::Nanoseconds, {}, ns, static_cast<double>(ns) / 1e9, 0, 0};
        return Moment(t, t);
    }
    static Moment Seconds(double seconds) {
        Time t{Kind::Seconds, {}, 0, seconds, 0, 0};
        return Moment(t, t);
    }
    // This moment's picture, with the module's steps counted on `clock`'s timeline.
    Moment ClockedBy(const Moment& clock) const { return Moment(picture_, clock.clock_); }
    // The origin of this moment's clock: its timeline's 0.
    Moment ClockZero() const {
        Time t = clock_;
        t.value = 0;
        t.seconds = 0;
        return Moment(t, t);
    }

    // Steps due once this moment is shown, on a clock started at `origin` (step 1 falls there).
    int64_t StepsSince(const Moment& origin) const {
        const Time &t = clock_, &o = origin.clock_;
        if (t.kind == Kind::Frame && o.kind == Kind::Frame && Same(t.rate, o.rate))
            return t.value < o.value ? 0 : StepsThroughFrame(t.rate, t.value - o.value);
        if (t.kind == Kind::Nanoseconds && o.kind == Kind::Nanoseconds)
            return StepsThroughNanoseconds(t.value - o.value);
        return StepsThroughSeconds(t.seconds - o.seconds);
    }
    // Seconds from `earlier` to this moment: on the pictures' own count where both are pictures
    // of one numbering (to the bit as orvel render counts them), else on the clock.
    double SecondsSince(const Moment& earlier) const {
        const Time &t = picture_, &e = earlier.picture_;
        if (t.kind == Kind::Frame && e.kind == Kind::Frame && Same(t.rate, e.rate) &&
            t.firstSample == e.firstSample && t.numbering == e.numbering)
            return t.rate.FrameSeconds(t.value) - t.rate.FrameSeconds(e.value);
        const Time &c = clock_, &ce = earlier.clock_;
        if (c.kind == Kind::Nanoseconds && ce.kind == Kind::Nanoseconds)
            return static_cast<double>(c.value - ce.value) / 1e9;
        return c.seconds - ce.seconds;
    }
    // The sound frame shown, with frame 0 at the timeline's 0 (`firstSample` at picture 0).
    int64_t SampleFrame(double sampleRate) const {
        return picture_.firstSample +
               static_cast<int64_t>(std::llround(picture_.seconds * sampleRate));
    }
    double seconds() const { return picture_.seconds; }

  private:
    enum class Kind { Frame, Nanoseconds, Seconds };
    struct Time {
        Kind kind;
        FrameRate rate;
        int64_t value;  // the frame, or nanoseconds
        double seconds;
        int64_t firstSample;
        int64_t numbering;
    };
    Moment(const Time& picture, const Time& clock) : picture_(picture), clock_(clock) {}
    static bool Same(const FrameRate& a, const FrameRate& b) {
        return a.num == b.num && a.den == b.den;
    }

    Time picture_, clock_;
};

}  // namespace orvel
