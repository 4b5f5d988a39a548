// The mapping's contract on synthetic band magnitudes, fed as a front end feeds them: one moment
// every 1/60 s. A "music" moment has every band near a level with a random spread and a beat.
#include "analysis/mapping.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <vector>

namespace orvel {
namespace {

constexpr double kStep = 1.0 / 60;

struct Bands {
    BandMagnitudes left{}, right{};
};

// Every band near `db` (full-scale sine = 0 dB), with a spread of +-8 dB and a beat on every band
// (6 dB up for four pictures) every half second; the same seed gives the same music.
class Music {
  public:
    explicit Music(uint32_t seed = 1, bool beats = true) : random_(seed), beats_(beats) {}
    static bool Beat(int moment) { return moment % 30 == 0; }
    Bands At(double db, int moment) {
        Bands b;
        std::uniform_real_distribution<double> spread(-8, 8);
        const double beat = beats_ && moment % 30 < 4 ? 6 : 0;
        for (int band = 0; band < kBands; ++band) {
            const double l = db + spread(random_) + beat, r = db + spread(random_) + beat;
            b.left[band] = static_cast<float>(std::pow(10, l / 20));
            b.right[band] = static_cast<float>(std::pow(10, r / 20));
        }
        return b;
    }

  private:
    std::mt19937 random_;
    bool beats_;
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

// How a picture's petals lie: the mean level of the five outermost (the flower's reach), the
// within-picture standard deviation, and how many reach the outer ring (level 11 or more).
struct Shape {
    double reach = 0, spread = 0;
    int outer = 0;
};

Shape ShapeOf(const Snapshot& s) {
    std::vector<int> levels;
    for (int i = 1; i <= kPetals; ++i) levels.push_back(std::min(PetalLevel(s, i), kFullLevel));
    std::sort(levels.begin(), levels.end());
    Shape shape;
    double sum = 0, squares = 0;
    for (int l : levels) sum += l, squares += l * l, shape.outer += l >= 11;
    for (int k = kPetals - 5; k < kPetals; ++k) shape.reach += levels[k] / 5.0;
    shape.spread = std::sqrt(squares / kPetals - (sum / kPetals) * (sum / kPetals));
    return shape;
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

// What every band does at once is loudness, which the glows show: on a beat the whole flower
// moves out on that very picture, but the petals keep their differences and never leap out
// together into a ring. Without ballistics, so that each picture shows its own moment.
TEST(MappingTest, AnOnsetOnEveryBandMovesTheFlowerOutAndKeepsThePetalsApart) {
    SpectrumMapping mapping({Scale::Adaptive, 0, 0});
    Music music;
    Snapshot s;
    double before = 0, rise = 0, onSpread = 0, offSpread = 0;
    int onsets = 0, others = 0, mostOuter = 0;
    for (int n = 0; n < 60 * 20; ++n) {
        const Bands b = music.At(-30, n);
        mapping.Map(b.left, b.right, kStep, s);
        const Shape shape = ShapeOf(s);
        if (n >= 60 * 5) {
            if (Music::Beat(n)) {
                rise += shape.reach - before;
                onSpread += shape.spread;
                ++onsets;
            } else {
                offSpread += shape.spread;
                ++others;
            }
            mostOuter = std::max(mostOuter, shape.outer);
        }
        before = shape.reach;
    }
    EXPECT_GT(rise / onsets, 1.0) << "the reach rises on the beat's own picture";
    EXPECT_GT(onSpread / onsets, 0.9 * offSpread / others) << "the petals stay apart on beats";
    EXPECT_LE(mostOuter, 4) << "no more than four petals reach the outer ring at once";
}

// The size follows the loudness against the music's usual level, over minutes rather than
// seconds: a step up shows at once, with the petals still apart, and a louder passage stays
// larger than the softer one before it (a crescendo grows the flower), never into a ring.
TEST(MappingTest, AStepInLoudnessShowsAtOnceAndALouderPassageStaysLarger) {
    SpectrumMapping mapping({Scale::Adaptive, 0, 0});
    Music music(1, false);
    Snapshot s;
    double before = 0, beforeSpread = 0;
    for (int n = 0; n < 60 * 20; ++n) {
        const Bands b = music.At(-40, n);
        mapping.Map(b.left, b.right, kStep, s);
        if (n >= 60 * 15) {
            before += MeanPetal(s) / (60 * 5);
            beforeSpread += ShapeOf(s).spread / (60 * 5);
        }
    }
    // +12 dB on every band: the flower moves out within a tenth of a second, its petals apart.
    double soon = 0, after = 0;
    int mostOuter = 0;
    for (int n = 0; n < 60 * 20; ++n) {
        const Bands b = music.At(-28, 60 * 20 + n);
        mapping.Map(b.left, b.right, kStep, s);
        if (n == 6) {
            soon = MeanPetal(s);
            EXPECT_GT(ShapeOf(s).spread, 0.75 * beforeSpread);
        }
        if (n >= 60 * 15) after += MeanPetal(s) / (60 * 5);
        mostOuter = std::max(mostOuter, ShapeOf(s).outer);
    }
    EXPECT_GT(soon, before + 1.5) << "before " << before;
    EXPECT_GT(after, before + 1.0) << "the louder passage is still larger 20 s on";
    EXPECT_LE(mostOuter, 4);
}

// Dense, steady, broadband sound (every band as noisy as the next, no beat) is drawn as a
// flower, not a ring: in every picture a few petals stand well beyond the rest.
TEST(MappingTest, SteadyBroadbandSoundKeepsAFewPetalsApart) {
    SpectrumMapping mapping;
    Music music(9, false);
    Snapshot s;
    int pictures = 0, apart = 0;
    for (int n = 0; n < 60 * 20; ++n) {
        const Bands b = music.At(-30, n);
        mapping.Map(b.left, b.right, kStep, s);
        if (n < 60) continue;
        std::vector<int> levels;
        for (int i = 1; i <= kPetals; ++i) levels.push_back(std::min(PetalLevel(s, i), kFullLevel));
        std::sort(levels.begin(), levels.end());
        const double longest = (levels[21] + levels[22] + levels[23]) / 3.0;
        ++pictures;
        apart += longest - levels[12] >= 3;
    }
    EXPECT_GE(apart, pictures * 97 / 100);
}

// The whole flower pulses with a kick: the bass leaping 12 dB every half second throws every
// petal out on the kick's own picture, and they fall back before the next.
TEST(MappingTest, AKickThrowsTheWholeFlowerOut) {
    SpectrumMapping mapping;
    Music music(5, false);
    Snapshot s;
    double onKick = 0, between = 0;
    int kicks = 0, others = 0;
    for (int n = 0; n < 60 * 20; ++n) {
        Bands b = music.At(-30, n);
        if (n % 30 < 3)
            for (int band = BandOfHz(40); band <= BandOfHz(150); ++band) {
                b.left[band] *= 4;
                b.right[band] *= 4;
            }
        mapping.Map(b.left, b.right, kStep, s);
        if (n < 60 * 5) continue;
        if (n % 30 == 0) onKick += MeanPetal(s), ++kicks;
        if (n % 30 >= 15) between += MeanPetal(s), ++others;
    }
    EXPECT_GT(onKick / kicks, between / others + 1.0);
}

// The pace: calm sound steps slower than the module's own rate, sound full of onsets faster, and
// the fixed scales keep it.
TEST(MappingTest, ThePaceFollowsHowMuchTheLoudnessLeaps) {
    auto pace = [](Scale scale, bool beats) {
        SpectrumMapping mapping({scale, 0, kDefaultFallPerSecond});
        Music music(2, false);
        Snapshot s;
        for (int n = 0; n < 60 * 10; ++n) {
            const double onset = beats && n % 8 < 2 ? 15 : 0;
            const Bands b = music.At(-30 + onset, n);
            mapping.Map(b.left, b.right, kStep, s);
        }
        return mapping.pace();
    };
    const double calm = pace(Scale::Adaptive, false), busy = pace(Scale::Adaptive, true);
    EXPECT_GE(calm, kSlowestPace);
    EXPECT_LT(calm, 0.8);
    EXPECT_GT(busy, 1.2);
    EXPECT_LE(busy, kFastestPace);
    EXPECT_EQ(pace(Scale::Log, true), 1.0);
}

// A start from nothing (a capture, a pipe: nothing can be read ahead) begins from what music
// usually is: the first pictures already show the bands' differences, not a ring at half radius,
// and within a second the flower is what it would be after half a minute of the same music.
TEST(MappingTest, AStartFromNothingShowsTheBandsAndSettlesWithinASecond) {
    for (double db : {-20.0, -50.0}) {
        SpectrumMapping fresh({Scale::Adaptive, 0, 0}), heard({Scale::Adaptive, 0, 0});
        Music music(4);
        Snapshot a, b;
        double heardSpread = 0;
        for (int n = 0; n < 60 * 30; ++n) {
            const Bands m = music.At(db, n);
            heard.Map(m.left, m.right, kStep, b);
            if (n >= 60 * 25) heardSpread += ShapeOf(b).spread / (60 * 5);
        }
        double firstSpread = 0, later = 0;
        for (int n = 0; n < 60 * 2; ++n) {
            const Bands m = music.At(db, 60 * 30 + n);
            fresh.Map(m.left, m.right, kStep, a);
            heard.Map(m.left, m.right, kStep, b);
            if (n < 5) firstSpread += ShapeOf(a).spread / 5;
            if (n < 60) continue;
            for (int i = 1; i <= kPetals; ++i)
                later += std::abs(std::min(PetalLevel(a, i), kFullLevel) -
                                  std::min(PetalLevel(b, i), kFullLevel)) /
                         (60.0 * kPetals);
        }
        EXPECT_GT(firstSpread, 0.8 * heardSpread) << db << " dB: the first pictures";
        EXPECT_LT(later, 1.0) << db << " dB: levels apart, in the second second";
    }
}

// A front end that can read ahead primes the mapping with the first seconds, learnt but not
// drawn: what it learns is what drawing them would have taught it, silence included, so the
// pictures after are the same.
TEST(MappingTest, PrimingLearnsWhatDrawingTheSameMomentsWould) {
    SpectrumMapping primed({Scale::Adaptive, 0, 0}), drawn({Scale::Adaptive, 0, 0});
    Music music(6);
    const Bands silence;
    Snapshot a, b;
    for (int n = 0; n < 60 * 8; ++n) {
        const Bands m = n >= 60 * 3 && n < 60 * 4 ? silence : music.At(n < 60 * 5 ? -30 : -40, n);
        primed.Learn(m.left, m.right, kStep);
        drawn.Map(m.left, m.right, kStep, b);
    }
    for (int n = 0; n < 60; ++n) {
        const Bands m = music.At(-35, 60 * 8 + n);
        primed.Map(m.left, m.right, kStep, a);
        drawn.Map(m.left, m.right, kStep, b);
        for (int i = 1; i <= kPetals; ++i)
            ASSERT_EQ(PetalLevel(a, i), PetalLevel(b, i)) << "picture " << n << ", petal " << i;
        ASSERT_EQ(IsQuiet(a), IsQuiet(b)) << "picture " << n;
    }
    SpectrumMapping fresh({Scale::Adaptive, 0, 0});
    const Bands m = music.At(-35, 0);
    fresh.Map(m.left, m.right, kStep, b);
    EXPECT_NE(a, b) << "the priming was learnt";
}

TEST(MappingTest, ThePetalsLevelsAreSpreadAndTheyFallAtTheGivenRate) {
    // Over ordinary music the petals use their range: many short, a few long.
    SpectrumMapping mapping({Scale::Adaptive, 0, 0});
    Music music(7);
    Snapshot s;
    int low = 0, mid = 0, high = 0;
    for (int n = 0; n < 60 * 20; ++n) {
        const Bands b = music.At(-30, n);
        mapping.Map(b.left, b.right, kStep, s);
        if (n < 60 * 5) continue;
        for (int i = 1; i <= kPetals; ++i) {
            const int level = PetalLevel(s, i);
            (level <= 3 ? low : level >= 10 ? high : mid)++;
        }
    }
    EXPECT_GT(mid, low);
    EXPECT_GT(low, 0);
    EXPECT_GT(high, 0);
    EXPECT_GT(low + mid, 4 * high) << "only a few petals are long";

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

// The frequency range: a loud third of an octave at 1 kHz lifts the petal whose place in the range
// it has, on every scale; the petals spread evenly between the lowest frequency and the highest.
TEST(MappingTest, TheFrequencyRangePlacesEachFrequencyOnItsPetal) {
    const int toneBand = BandOfHz(1000);
    const struct Range {
        double low, high;
    } ranges[] = {{kDefaultLowHz, kDefaultHighHz}, {500, 2000}, {100, 4000}, {250, 16000}};
    for (Scale scale : {Scale::Adaptive, Scale::Log}) {
        for (const Range& r : ranges) {
            MappingOptions options;
            options.scale = scale;
            options.lowHz = r.low;
            options.highHz = r.high;
            SpectrumMapping mapping(options);
            Music music(5, false);
            Snapshot s;
            std::vector<double> sum(kPetals + 1, 0);
            for (int n = 0; n < 60 * 6; ++n) {
                Bands b = music.At(-40, n);
                for (int band = toneBand - 4; band <= toneBand + 4; ++band)
                    b.left[band] = b.right[band] = 0.3f;
                mapping.Map(b.left, b.right, kStep, s);
                if (n >= 60 * 2)
                    for (int p = 1; p <= kPetals; ++p) sum[p] += PetalLevel(s, p);
            }
            const int loudest =
                static_cast<int>(std::max_element(sum.begin() + 1, sum.end()) - sum.begin());
            const double low = BandOfHz(r.low), high = BandOfHz(r.high);
            const int expected =
                1 + static_cast<int>(std::lround((toneBand - low) / (high - low) * (kPetals - 1)));
            EXPECT_NEAR(loudest, expected, 1)
                << "scale " << static_cast<int>(scale) << ", " << r.low << " to " << r.high << " Hz";
        }
    }
}

}  // namespace
}  // namespace orvel
