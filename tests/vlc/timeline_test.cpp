// The VLC visualisation's timeline: VLC's block dates (microseconds of its clock, faster or slower
// than the samples at other playback rates, broken by pauses and seeks) onto the sound's own time.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "vlc/sound_timeline.h"

namespace {

using orvel::vlc::SoundTimeline;

// Blocks of `frames` at 48 kHz from date 1,000,000 at playback rate `speed`.
SoundTimeline Played(int blocks, int frames, double speed) {
    SoundTimeline t(48000);
    for (int i = 0; i < blocks; ++i) {
        const double seconds = static_cast<double>(i) * frames / 48000 / speed;
        t.Add(1000000 + static_cast<int64_t>(seconds * 1e6 + 0.5), frames);
    }
    return t;
}

TEST(SoundTimeline, DatesMapOntoTheSamplesAtAnyRate) {
    struct Case {
        double speed;
        int frames;
        int64_t afterUs;  // a date this long after the first block
        int64_t soundNs;  // shows the sound at this moment
    };
    const std::vector<Case> cases = {
        {1, 1024, 0, 0},
        {1, 1024, 10000, 10000000},
        {1, 1024, 100000, 100000000},  // inside the fifth block
        {4, 2400, 12500, 50000000},    // VLC's --rate=4: a 50 ms block every 12.5 ms
        {4, 2400, 20000, 80000000},
        {0.5, 480, 30000, 15000000},
        {2, 128, 2000, 4000000},  // small blocks
    };
    for (const Case& c : cases) {
        const SoundTimeline t = Played(40, c.frames, c.speed);
        // (Dates are whole microseconds.)
        EXPECT_NEAR(static_cast<double>(t.SoundAt(1000000 + c.afterUs)),
                    static_cast<double>(c.soundNs), 2000)
            << "speed " << c.speed << ", blocks of " << c.frames << ", " << c.afterUs << " us";
    }
}

// VLC keeps its rate as n = 1000 / speed and dates each block base + its stream time x n / 1000,
// truncated to the microsecond (its stream times truncated too): the timeline finds n again, so
// a picture dated on a grid from the first block shows exactly the moment it should, which the
// module's clock, counting steps to the nanosecond, needs.
TEST(SoundTimeline, AtVlcsOwnRatesDatesMapOntoTheSamplesExactly) {
    for (const int rate : {22050, 44100, 48000})
        for (const int64_t n : {250, 769, 1000, 4000}) {
            SoundTimeline t(rate);
            const int64_t base = 7000000;
            for (int64_t frame = 0; frame < rate * 3; frame += 1024) {
                const int64_t streamUs = frame * 1000000 / rate;
                t.Add(base + streamUs * n / 1000, 1024);
            }
            for (int64_t k = 0; k < 100; ++k) {
                const double exact = static_cast<double>(k * 20000) * 1e6 / static_cast<double>(n);
                if (exact > 2.5e9) break;
                EXPECT_NEAR(static_cast<double>(t.SoundAt(base + k * 20000)), exact, 1)
                    << rate << " Hz at speed 1000/" << n << ", picture " << k;
            }
        }
}

TEST(SoundTimeline, PastTheNewestBlockItGoesOnAtTheLastRate) {
    const SoundTimeline t = Played(4, 2400, 4);  // 200 ms of sound over 37.5 ms of dates
    EXPECT_EQ(t.fedEndNs(), 200000000);
    EXPECT_NEAR(static_cast<double>(t.SoundAt(1000000 + 50000)), 200e6, 100);
    EXPECT_NEAR(static_cast<double>(t.SoundAt(1000000 + 60000)), 240e6, 100);
}

TEST(SoundTimeline, APauseHoldsTheSoundWhereThePauseBegan) {
    SoundTimeline t(48000);
    t.Add(1000000, 4800);  // 100 ms heard from 1 s
    t.Add(1100000, 4800);
    t.Add(3100000, 4800);  // then two seconds of pause
    EXPECT_EQ(t.SoundAt(1150000), 150000000);
    EXPECT_EQ(t.SoundAt(1250000), 200000000);  // held at the next block's start
    EXPECT_EQ(t.SoundAt(3000000), 200000000);
    EXPECT_EQ(t.SoundAt(3150000), 250000000);  // and on at the old rate past the newest
}

TEST(SoundTimeline, ForgettingTheDatesKeepsTheSoundsOwnTimeGoing) {
    SoundTimeline t(44100);
    t.Add(5000000, 44100);
    t.Forget();
    EXPECT_TRUE(t.empty());
    EXPECT_EQ(t.fedEndNs(), 1000000000);
    // A seek: the next block is dated anywhere, and starts where the sound fed ended.
    EXPECT_EQ(t.Add(9000000, 441), 1000000000);
    EXPECT_EQ(t.firstDate(), 9000000);
    EXPECT_EQ(t.SoundAt(9005000), 1005000000);
}

TEST(SoundTimeline, ADateBeforeTheLastStartsANewRun) {
    SoundTimeline t(48000);
    t.Add(2000000, 480);
    t.Add(2010000, 480);
    t.Add(1500000, 480);  // VLC's clock started again
    EXPECT_EQ(t.firstDate(), 1500000);
    EXPECT_EQ(t.SoundAt(1500000), 20000000);
    EXPECT_EQ(t.SoundAt(1000000), 20000000);  // dates before the run show its start
}

TEST(SoundTimeline, EmptyBlocksAndDroppedDatesChangeNothingHeard) {
    SoundTimeline t = Played(10, 1024, 1);
    const int64_t before = t.SoundAt(1100000);
    t.Add(1200000, 0);
    t.DropBefore(1100000);
    EXPECT_EQ(t.SoundAt(1100000), before);
    EXPECT_EQ(t.fedEndNs(), static_cast<int64_t>(10240) * 1000000000 / 48000);
}

}  // namespace
