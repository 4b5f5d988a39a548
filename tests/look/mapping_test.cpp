// The mapping's contract on synthetic band magnitudes, fed as a front end feeds them: one moment
// every 1/60 s. A "music" moment has every band near a level with a random spread and a beat.
#include "analysis/mapping.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>

namespace orvel {
namespace {

constexpr double kStep = 1.0 / 60;

struct Bands {
    BandMagnitudes left{}, right{};
};

// Every band near `db` (full-scale sine = 0 dB), with a spread of +-8 dB and a beat every half
// second; the same seed gives the same music.
class Music {
  public:
    explicit Music(uint32_t seed = 1) : random_(seed) {}
    Bands At(double db, int moment) {
        Bands b;
        std::uniform_real_distribution<double> spread(-8, 8);
        const double beat = moment % 30 < 4 ? 6 : 0;
        for (int band = 0; band < kBands; ++band) {
            const double l = db + spread(random_) + beat, r = db + spread(random_) + beat;
            b.left[band] = static_cast<float>(std::pow(10, l / 20));
            b.right[band] = static_cast<float>(std::pow(10, r / 20));
        }
        return b;
    }

  private:
    std::mt19937 random_;
};

double MeanPetal(const Snapshot& s) {
    double sum = 0;
    for (int i = 1; i <= kPetals; ++i) sum += std::min(PetalLevel(s, i), kFullLevel);
    return sum / kPetals;
}

int PetalsAtFull(const Snapshot& s) {
    int n = 0;
    for (int i = 1; i <= kPetals; ++i) n += PetalLevel(s, i) >= kFullLevel;
    return n;
}

TEST(MappingTest, SilenceIsZeroOnEveryScaleAlsoAfterMusic) {
    for (Scale scale : {Scale::Adaptive, Scale::Loudness, Scale::Log, Scale::Linear}) {
        SpectrumMapping mapping({scale, 20.0, kDefaultFallPerSecond});
        Music music;
        Snapshot s;
        for (int n = 0; n < 600; ++n) {
            const Bands b = music.At(-30, n);
            mapping.Map(b.left, b.right, kStep, s);
        }
        const Bands silence;
        for (int n = 0; n < 60; ++n) mapping.Map(silence.left, silence.right, kStep, s);
        EXPECT_TRUE(std::all_of(s.begin(), s.end(), [](uint8_t v) { return v == 0; }))
            << "scale " << static_cast<int>(scale);
    }
}

TEST(MappingTest, LoudFramesAreLoudAndAPassageTwentyDbDownIsQuiet) {
    SpectrumMapping mapping;
    Music music;
    Snapshot s;
    int loud = 0, quiet = 0;
    for (int n = 0; n < 60 * 36; ++n) {
        const bool soft = n >= 60 * 30;  // the last 6 s, 20 dB down
        const Bands b = music.At(soft ? -45 : -25, n);
        mapping.Map(b.left, b.right, kStep, s);
        if (n >= 60 * 5 && !soft) loud += !IsQuiet(s);
        if (soft) quiet += IsQuiet(s);
        // The bytes the module does not read stay zero, band 255 too.
        ASSERT_EQ(s[kSpectrumOffset[0] + 255], 0);
        ASSERT_TRUE(std::all_of(s.begin(), s.begin() + kSpectrumOffset[0],
                                [](uint8_t v) { return v == 0; }));
    }
    EXPECT_GE(loud, 60 * 25 * 9 / 10) << "music at the track's own level is drawn loud";
    EXPECT_GE(quiet, 60 * 6 * 9 / 10) << "a passage 20 dB down is drawn quiet";
}

TEST(MappingTest, ASteadyLoudToneDoesNotPinThePetalsAtTheCap) {
    SpectrumMapping mapping;
    BandMagnitudes tone{};
    for (int b = 0; b < kBands; ++b) tone[b] = 0.3f;  // loud, flat and unchanging
    Snapshot s;
    for (int n = 0; n < 60 * 30; ++n) mapping.Map(tone, tone, kStep, s);
    EXPECT_LT(PetalsAtFull(s), 18);
    EXPECT_GT(MeanPetal(s), 2) << "nor does it collapse them";
    EXPECT_LT(MeanPetal(s), 11);
    EXPECT_FALSE(IsQuiet(s));
}

TEST(MappingTest, AStepInLoudnessShowsAtOnceAndRelaxes) {
    SpectrumMapping mapping;
    Music music;
    Snapshot s;
    double before = 0;
    for (int n = 0; n < 60 * 20; ++n) {
        const Bands b = music.At(-40, n);
        mapping.Map(b.left, b.right, kStep, s);
        if (n >= 60 * 15) before += MeanPetal(s) / (60 * 5);
    }
    // +20 dB: the petals grow within two pictures ...
    double peak = 0;
    for (int n = 0; n < 2; ++n) {
        const Bands b = music.At(-20, 60 * 20 + n);
        mapping.Map(b.left, b.right, kStep, s);
        peak = std::max(peak, MeanPetal(s));
    }
    EXPECT_GT(peak, before + 3) << "before " << before;
    // ... and are back near their usual size within the band memory.
    double after = 0;
    const int settled = static_cast<int>(60 * kBandMemorySeconds);
    for (int n = 2; n < settled + 60 * 5; ++n) {
        const Bands b = music.At(-20, 60 * 20 + n);
        mapping.Map(b.left, b.right, kStep, s);
        if (n >= settled) after += MeanPetal(s) / (60 * 5);
    }
    EXPECT_NEAR(after, before, 1.5);
}

TEST(MappingTest, ThePetalsLevelsAreSpreadAndTheyFallAtTheGivenRate) {
    // Over ordinary music the petals use their range.
    SpectrumMapping mapping({Scale::Adaptive, 0, 0});
    Music music(7);
    Snapshot s;
    int low = 0, mid = 0, full = 0;
    for (int n = 0; n < 60 * 20; ++n) {
        const Bands b = music.At(-30, n);
        mapping.Map(b.left, b.right, kStep, s);
        if (n < 60 * 5) continue;
        for (int i = 1; i <= kPetals; ++i) {
            const int level = PetalLevel(s, i);
            (level <= 2 ? low : level >= kFullLevel ? full : mid)++;
        }
    }
    EXPECT_GT(mid, 2 * (low + full));
    EXPECT_GT(low, 0);
    EXPECT_GT(full, 0);

    // A band at far beyond full radius holds no longer than one at full radius: ballistics work
    // in the levels that show. On the linear scale band 10 reads 255 for a loud sine.
    SpectrumMapping fixed({Scale::Linear, 0, 60});
    BandMagnitudes loud{}, none{};
    loud[10] = 1.0f;
    fixed.Map(loud, loud, kStep, s);
    EXPECT_EQ(PetalLevel(s, 1), 255);
    const int expected[] = {12, 11, 10, 9};  // 13 less 60 levels a second
    for (int level : expected) {
        fixed.Map(none, none, kStep, s);
        EXPECT_EQ(PetalLevel(s, 1), level);
    }
}

TEST(MappingTest, GainShiftsEveryScale) {
    for (Scale scale : {Scale::Adaptive, Scale::Loudness, Scale::Log, Scale::Linear}) {
        double mean[2] = {};
        for (int g = 0; g < 2; ++g) {
            SpectrumMapping mapping({scale, g == 0 ? 0.0 : 12.0, 0});
            Music music(3);
            Snapshot s;
            for (int n = 0; n < 60 * 10; ++n) {
                const Bands b = music.At(n < 60 * 8 ? -30 : -50, n);
                mapping.Map(b.left, b.right, kStep, s);
                if (n >= 60 * 8) mean[g] += MeanPetal(s);
            }
        }
        EXPECT_GT(mean[1], mean[0]) << "scale " << static_cast<int>(scale);
    }
}

}  // namespace
}  // namespace orvel
