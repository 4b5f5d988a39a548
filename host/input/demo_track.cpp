#include "host/input/demo_track.h"

#include <algorithm>
#include <cmath>
#include <cstdint>

namespace orvel {

namespace {

constexpr double kPi = 3.14159265358979323846;
constexpr double kBeat = 0.5;  // seconds at 120 beats a minute
constexpr double kBar = 4 * kBeat;
constexpr double kBreakStart = 16.0, kBreakEnd = 22.0;

double Midi(double note) {
    return 440.0 * std::pow(2.0, (note - 69) / 12.0);
}

// Deterministic noise: xorshift32, uniform in -1..1.
class Noise {
  public:
    double Next() {
        state_ ^= state_ << 13;
        state_ ^= state_ >> 17;
        state_ ^= state_ << 5;
        return static_cast<double>(state_) / 2147483648.0 - 1.0;
    }

  private:
    uint32_t state_ = 0x2545F491u;
};

// A sawtooth from its first `harmonics` harmonics, softer than a raw one, as a table read by
// phase (0..1) so that synthesis stays quick.
class SawTable {
  public:
    explicit SawTable(int harmonics) {
        for (int i = 0; i < kSize; ++i) {
            double v = 0;
            for (int h = 1; h <= harmonics; ++h) v += std::sin(2 * kPi * h * i / kSize) / h;
            table_[i] = v * 0.6;
        }
    }
    double operator()(double phase) const {
        const double at = phase * kSize;
        const int i = static_cast<int>(at);
        const double f = at - i;
        return table_[i & (kSize - 1)] * (1 - f) + table_[(i + 1) & (kSize - 1)] * f;
    }

  private:
    static constexpr int kSize = 4096;
    double table_[kSize];
};

struct Chord {
    int root;      // bass note
    int notes[3];  // pad notes
};
// Am, F, C, G: one bar each.
constexpr Chord kChords[4] = {
    {45, {57, 60, 64}}, {41, {57, 60, 65}}, {48, {55, 60, 64}}, {43, {55, 59, 62}}};

}  // namespace

AudioClip SynthesiseDemoTrack() {
    const auto total = static_cast<size_t>(kDemoSeconds * kAnalysisRate);
    AudioClip clip;
    clip.samples.assign(total * 2, 0.0f);
    Noise noise;
    const SawTable padSaw(8), bassSaw(5);
    double hatLow = 0, snareLow = 0;  // one-pole low-passes of the noise
    for (size_t i = 0; i < total; ++i) {
        const double t = static_cast<double>(i) / kAnalysisRate;
        const bool inBreak = t >= kBreakStart && t < kBreakEnd;
        const Chord& chord = kChords[static_cast<int>(t / kBar) % 4];
        const double inBeat = std::fmod(t, kBeat);
        const int beat = static_cast<int>(t / kBeat) % 4;
        const double inEighth = std::fmod(t, kBeat / 2);
        double left = 0, right = 0;

        // Pad: three detuned saws per chord note, swelling with each bar.
        const double bar = std::fmod(t, kBar) / kBar;
        const double padLevel = (inBreak ? 0.012 : 0.07) * (0.7 + 0.3 * std::sin(kPi * bar));
        for (int n = 0; n < 3; ++n) {
            const double f = Midi(chord.notes[n]);
            left += padLevel * padSaw(std::fmod(f * 1.003 * t, 1.0));
            right += padLevel * padSaw(std::fmod(f * 0.997 * t, 1.0));
        }

        if (!inBreak) {
            // Kick on beats 1 and 3 and on the last eighth of the bar: a falling sine.
            double kickAt = -1;
            if (beat == 0 || beat == 2)
                kickAt = inBeat;
            else if (beat == 3 && inBeat >= kBeat / 2)
                kickAt = inBeat - kBeat / 2;
            if (kickAt >= 0) {
                const double phase =
                    2 * kPi * (45 * kickAt + 80 * (1 - std::exp(-kickAt * 30)) / 30);
                const double k = 0.6 * std::exp(-kickAt * 6) * std::sin(phase);
                left += k;
                right += k;
            }
            // Snare on beats 2 and 4: a tone and a noise burst.
            const double n = noise.Next();
            if (beat == 1 || beat == 3) {
                snareLow += 0.35 * (n - snareLow);
                const double s = std::exp(-inBeat * 18) *
                                 (0.25 * snareLow + 0.12 * std::sin(2 * kPi * 190 * inBeat));
                left += s;
                right += s;
            }
            // Hats on every eighth over a steady shaker: high-passed noise, a little to the right.
            hatLow += 0.5 * (n - hatLow);
            const double h = (0.03 + 0.12 * std::exp(-inEighth * 40)) * (n - hatLow);
            left += 0.7 * h;
            right += h;
            // Bass: the chord's root in eighths, an octave jump on the off-beats.
            const double f = Midi(chord.root + (static_cast<int>(t / (kBeat / 2)) % 2 ? 12 : 0));
            const double env = std::min(1.0, inEighth * 200) * std::exp(-inEighth * 2);
            const double b = 0.22 * env * bassSaw(std::fmod(f * t, 1.0));
            left += b;
            right += b;
        }

        const double fade = std::clamp(kDemoSeconds - t, 0.0, 1.0);
        clip.samples[2 * i] = static_cast<float>(std::clamp(left * fade, -1.0, 1.0));
        clip.samples[2 * i + 1] = static_cast<float>(std::clamp(right * fade, -1.0, 1.0));
    }
    return clip;
}

}  // namespace orvel
