// The analysis stage on synthetic signals: where a sine's peak lands, that silence is zero,
// that the channels stay apart, and that the two scales order loudness the same way.
#include "host/spectrum.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

namespace orvel {
namespace {

constexpr double kPi = 3.14159265358979323846;

// Samples are interleaved, left then right, at the analysis rate. An amplitude of 0 makes that
// channel exactly silent, and a fractional frame count is cut down.
AudioClip Sines(double leftHz, double leftAmp, double rightHz, double rightAmp,
                double seconds = 1) {
    AudioClip clip;
    const auto n = static_cast<size_t>(seconds * kAnalysisRate);
    clip.samples.resize(n * 2);
    for (size_t i = 0; i < n; ++i) {
        const double t = static_cast<double>(i) / kAnalysisRate;
        clip.samples[2 * i] = static_cast<float>(leftAmp * std::sin(2 * kPi * leftHz * t));
        clip.samples[2 * i + 1] = static_cast<float>(rightAmp * std::sin(2 * kPi * rightHz * t));
    }
    return clip;
}

// Among equal bytes max_element gives the first, so a flat top reports its lowest band.
int PeakBand(const Snapshot& s, int channel) {
    const uint8_t* bands = s.data() + kSpectrumOffset[channel];
    return static_cast<int>(std::max_element(bands, bands + kBands) - bands);
}

// The first band whose upper edge lies above `hz`; a frequency below the first edge gives band 0,
// one beyond the last edge the last band. With 256 bands spread logarithmically over 32 Hz to 16
// kHz, 1000 Hz falls at 256 * ln(31.25) / ln(500) = 141.8, so in band 141.
int BandOf(double hz) {
    for (int b = 0; b < kBands; ++b)
        if (hz < BandEdgeHz(b + 1)) return b;
    return kBands - 1;
}

TEST(SpectrumTest, BandEdgesSpan32HzTo16kHzLogarithmically) {
    EXPECT_DOUBLE_EQ(BandEdgeHz(0), 32.0);
    EXPECT_NEAR(BandEdgeHz(256), 16000.0, 1e-6);
    // Halfway in bands is the geometric mean, about 715.5 Hz; evenly spaced edges would give 8016
    // Hz.
    EXPECT_NEAR(BandEdgeHz(128), std::sqrt(32.0 * 16000.0), 1e-6);
}

TEST(SpectrumTest, SinePeakLandsInItsBand) {
    auto analyser = SpectrumAnalyser::Create();
    ASSERT_TRUE(analyser) << analyser.message();
    for (double hz : {60.0, 220.0, 1000.0, 3150.0, 12000.0}) {
        const AudioClip clip = Sines(hz, 0.5, hz, 0.5);
        Snapshot s{};
        (*analyser)->Analyse(clip, 0.5, s);
        const auto& m = (*analyser)->magnitudes(0);
        // The peak is taken from the float magnitudes, which tell apart neighbours that may round
        // to the same byte.
        const int peak = static_cast<int>(std::max_element(m.begin(), m.end()) - m.begin());
        EXPECT_NEAR(peak, BandOf(hz), 1) << hz << " Hz";
        EXPECT_NEAR(m[peak], 0.5, 0.1) << "a sine's magnitude is its amplitude, at " << hz << " Hz";
        // A wider margin than for the magnitudes: in bytes several bands near the peak can tie,
        // and PeakBand takes the lowest.
        EXPECT_NEAR(PeakBand(s, 0), BandOf(hz), 3) << hz << " Hz";
        // Both channels carry the same sine, so their bytes at the peak must agree.
        EXPECT_EQ(s[kSpectrumOffset[0] + peak], s[kSpectrumOffset[1] + peak]);
    }
}

TEST(SpectrumTest, SilenceGivesZeroEverywhere) {
    auto analyser = SpectrumAnalyser::Create();
    const AudioClip clip = Sines(440, 0, 440, 0);
    for (Scale scale : {Scale::Loudness, Scale::Log, Scale::Linear}) {
        // The gain of 20 is there to show that raising the level does not lift silence off zero on
        // any scale.
        auto a = SpectrumAnalyser::Create({scale, 20.0});
        Snapshot s;
        // Filled with a non-zero byte so that the zeros must be written by Analyse, not left from
        // before.
        s.fill(0xAB);
        (*a)->Analyse(clip, 0.5, s);
        EXPECT_TRUE(std::all_of(s.begin(), s.end(), [](uint8_t b) { return b == 0; }));
    }
}

TEST(SpectrumTest, LeftOnlySignalLeavesChannelOneAtZero) {
    auto analyser = SpectrumAnalyser::Create();
    const AudioClip clip = Sines(880, 0.8, 880, 0);
    Snapshot s{};
    (*analyser)->Analyse(clip, 0.5, s);
    const uint8_t* right = s.data() + kSpectrumOffset[1];
    EXPECT_TRUE(std::all_of(right, right + kBands, [](uint8_t b) { return b == 0; }));
    // The left must show the tone, or an analysis that wrote zeros everywhere would pass.
    EXPECT_GT(s[kSpectrumOffset[0] + BandOf(880)], 13);
}

TEST(SpectrumTest, WindowBeyondTheClipReadsSilence) {
    auto analyser = SpectrumAnalyser::Create();
    // The clip is 0.1 s long and the analysis is asked for at 5 s, so the window holds none of its
    // samples and must count as silence instead of failing.
    const AudioClip clip = Sines(1000, 0.5, 1000, 0.5, 0.1);
    Snapshot s{};
    (*analyser)->Analyse(clip, 5.0, s);
    EXPECT_TRUE(std::all_of(s.begin(), s.end(), [](uint8_t b) { return b == 0; }));
}

TEST(SpectrumTest, LouderGivesLargerLevelsOnEveryScaleAndGainRaisesThem) {
    const int band = BandOf(500);
    for (Scale scale : {Scale::Loudness, Scale::Log, Scale::Linear}) {
        // Below any byte, so the quietest tone may give level 0; each louder one must then be
        // strictly higher. Amplitudes loud enough to reach the top of a byte would tie and fail.
        int previous = -1;
        for (double amp : {0.0003, 0.001, 0.003}) {
            auto a = SpectrumAnalyser::Create({scale, 0});
            Snapshot s{};
            (*a)->Analyse(Sines(500, amp, 500, amp), 0.5, s);
            const int level = s[kSpectrumOffset[0] + band];
            EXPECT_GT(level, previous) << "amplitude " << amp;
            previous = level;
        }
        // Same scale and clip for both, so the gain is the only difference.
        auto plain = SpectrumAnalyser::Create({scale, 0});
        auto boosted = SpectrumAnalyser::Create({scale, 12});
        Snapshot a{}, b{};
        const AudioClip clip = Sines(500, 0.0003, 500, 0.0003);
        (*plain)->Analyse(clip, 0.5, a);
        (*boosted)->Analyse(clip, 0.5, b);
        EXPECT_GT(b[kSpectrumOffset[0] + band], a[kSpectrumOffset[0] + band]);
    }
}

TEST(SpectrumTest, BytesTheModuleDoesNotReadAreZero) {
    auto analyser = SpectrumAnalyser::Create();
    Snapshot s;
    // Starts from all ones, so a byte that Analyse skipped would show.
    s.fill(0xFF);
    (*analyser)->Analyse(Sines(300, 0.5, 300, 0.5), 0.5, s);
    EXPECT_TRUE(
        std::all_of(s.begin(), s.begin() + kSpectrumOffset[0], [](uint8_t b) { return b == 0; }));
    // Full-scale noise reaches every band, yet band 255, unread by the module, stays zero.
    AudioClip noise;
    noise.samples.resize(48000 * 2);
    // A fixed seed gives the same noise on every run. The product wraps modulo 2^32, which is
    // defined for unsigned values. The top 24 bits, 0 to 16777215, fit a float exactly; divided by
    // 2^23 and less 1 they span -1 up to just under 1.
    uint32_t x = 1;
    for (float& v : noise.samples) {
        x = x * 1664525u + 1013904223u;
        v = static_cast<float>(x >> 8) / 8388608.0f - 1.0f;
    }
    (*analyser)->Analyse(noise, 0.5, s);
    // Proves the noise reaches the neighbouring band, so the zero in band 255 is not for want of
    // sound there.
    EXPECT_GT(s[kSpectrumOffset[0] + 254], 0);
    EXPECT_EQ(s[kSpectrumOffset[0] + 255], 0);
    EXPECT_EQ(s[kSpectrumOffset[1] + 255], 0);
}

}  // namespace
}  // namespace orvel

namespace orvel {
namespace {

TEST(LevelSmootherTest, RisesAtOnceAndFallsAtMostTheGivenRate) {
    LevelSmoother smoother(0.5);
    Snapshot s{};
    const int band = kSpectrumOffset[1] + 40;
    // At 0.5 a frame the held level goes 20, 19.5, 19, 18.5, then jumps to 30, 29.5, 29, and the
    // byte drops the fraction. The smoother must keep that fraction between frames: restarting
    // from the byte 19 would give 18 one frame too early.
    const int expected[] = {20, 19, 19, 18, 30, 29, 29};  // after 20, then 0 x3, 30, 0 x2
    const int input[] = {20, 0, 0, 0, 30, 0, 0};
    for (int i = 0; i < 7; ++i) {
        // Apply writes its result over the snapshot, so each frame's input has to be set afresh.
        s.fill(0);
        s[band] = static_cast<uint8_t>(input[i]);
        smoother.Apply(s);
        EXPECT_EQ(s[band], expected[i]) << "frame " << i;
        EXPECT_EQ(s[band - 1], 0) << "other bands keep their own history";
    }
    // A rate of 0 turns smoothing off, so the level drops from 7 to 0 in one frame; it does not
    // mean a level that never falls.
    LevelSmoother off(0);
    s.fill(0);
    s[band] = 7;
    off.Apply(s);
    s[band] = 0;
    off.Apply(s);
    EXPECT_EQ(s[band], 0);
}

}  // namespace
}  // namespace orvel

#include "host/demo_track.h"

namespace orvel {
namespace {

TEST(AutomaticGainTest, MakesUpForHowLoudTheTrackIs) {
    const AudioClip demo = SynthesiseDemoTrack();
    AudioClip quieter = demo;
    for (float& s : quieter.samples) s *= 0.1f;  // 20 dB down
    for (Scale scale : {Scale::Loudness, Scale::Log}) {
        Result<double> loud = AutomaticGainDb(demo, 0, 15, scale);
        Result<double> soft = AutomaticGainDb(quieter, 0, 15, scale);
        ASSERT_TRUE(loud && soft);
        // Only the difference is checked: a track 20 dB quieter should be given about 20 dB more
        // gain, whatever the two gains are, with 1.5 dB of slack.
        EXPECT_NEAR(*soft - *loud, 20.0, 1.5);
    }
}

}  // namespace
}  // namespace orvel
