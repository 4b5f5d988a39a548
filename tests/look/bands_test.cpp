// The band layout with a plain discrete Fourier transform standing in for a front end's: a
// sine's peak lands in its band at its amplitude, at any transform size and sample rate.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

#include "analysis/analyser.h"

namespace orvel {
namespace {

constexpr double kPi = 3.14159265358979323846;

// Direct O(n²) sum, slow but with no fast-transform library to trust: a 4096-sample window costs
// 2049 × 4096 sine and cosine pairs per call.
class PlainDft final : public Transform {
  public:
    explicit PlainDft(int size) : size_(size), window_(static_cast<size_t>(size)) {
        ScaledHannWindow(size, window_.data());
    }
    int size() const override { return size_; }
    void Magnitudes(const float* samples, float* bins) override {
        // Bins run from 0 Hz to half the sample rate inclusive, so bins must hold size / 2 + 1
        // floats.
        for (int k = 0; k <= size_ / 2; ++k) {
            double re = 0, im = 0;
            for (int i = 0; i < size_; ++i) {
                const double x = samples[i] * window_[static_cast<size_t>(i)];
                re += x * std::cos(2 * kPi * k * i / size_);
                im -= x * std::sin(2 * kPi * k * i / size_);
            }
            // Nothing is divided by the size here; a bin reads as an amplitude only through the
            // scale already in the window.
            bins[k] = static_cast<float>(std::hypot(re, im));
        }
    }

  private:
    int size_;
    std::vector<float> window_;
};

TEST(BandsTest, EdgesSpan32HzTo16kHzLogarithmically) {
    EXPECT_DOUBLE_EQ(BandEdgeHz(0), 32.0);
    EXPECT_NEAR(BandEdgeHz(256), 16000.0, 1e-6);
    // Halfway in band number is the geometric mean of the ends, about 716 Hz.
    EXPECT_NEAR(BandEdgeHz(128), std::sqrt(32.0 * 16000.0), 1e-6);
    // The + 0.5 asks for a frequency inside the band, so rounding at an edge cannot tip it into a
    // neighbour.
    for (int b : {0, 10, 128, 240, 255}) EXPECT_EQ(BandOfHz(BandEdgeHz(b + 0.5)), b);
    EXPECT_EQ(WindowSizeFor(48000), 4096);
    EXPECT_EQ(WindowSizeFor(44100), 4096);
    EXPECT_EQ(WindowSizeFor(22050), 2048);
}

TEST(BandsTest, ASinePeaksInItsBandAtItsAmplitude) {
    for (double rate : {22050.0, 48000.0}) {
        const int size = WindowSizeFor(rate);
        for (double hz : {60.0, 440.0, 3150.0, 9000.0}) {
            // A fresh analyser for each tone, so nothing carries over from the one before.
            Analyser analyser(std::make_unique<PlainDft>(size), rate, {});
            std::vector<float> stereo(static_cast<size_t>(size) * 2);
            // Only the even, left-channel samples are written; the right stays zero for the last
            // check.
            for (int i = 0; i < size; ++i)
                stereo[2 * static_cast<size_t>(i)] =
                    static_cast<float>(0.5 * std::sin(2 * kPi * hz * i / rate));
            Snapshot s{};
            analyser.Analyse(stereo.data(), 1 / 60.0, s);
            const BandMagnitudes& m = analyser.magnitudes(0);
            const int peak = static_cast<int>(std::max_element(m.begin(), m.end()) - m.begin());
            // Where bands are narrower than a bin, the peak may be any band of that bin.
            const double bandHz = BandEdgeHz(BandOfHz(hz) + 1) - BandEdgeHz(BandOfHz(hz));
            // At 60 Hz and 48 kHz a bin is 11.7 Hz but a band about 1.4 Hz, allowing some 8 bands;
            // at 9 kHz the 1.0 floor applies.
            EXPECT_NEAR(peak, BandOfHz(hz), std::max(1.0, rate / size / bandHz))
                << hz << " Hz at " << rate;
            // A Hann window reads a sine midway between bins about 15 % low, 0.42 for 0.5, hence
            // the margin.
            EXPECT_NEAR(m[peak], 0.5, 0.1) << hz << " Hz at " << rate;
            const BandMagnitudes& right = analyser.magnitudes(1);
            EXPECT_TRUE(std::all_of(right.begin(), right.end(), [](float v) { return v == 0; }))
                << "the channels stay apart";
        }
    }
}

}  // namespace
}  // namespace orvel
