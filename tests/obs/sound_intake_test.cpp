// The plug-in's sound intake, fed as OBS feeds it: blocks of every size OBS makes (none, one
// frame, its 1024, a capture's odd sizes), at its rates and channel layouts, with NaN in them,
// stamped on the video clock (a capture, with jitter) or on a clock of the source's own (a media
// source, with jumps). What reaches the engine is held against plainly fed sound by the pictures
// the engine draws; a seeded random run of everything at once must never fail.
#include "obs/sound_intake.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <memory>
#include <numbers>
#include <vector>

#include "engine/orvel_engine.h"
#include "tests/obs/engine_support.h"
#include "tests/support/xorshift.h"

namespace orvel::obs {
namespace {

constexpr int kWidth = 48, kHeight = 36;
constexpr uint64_t kStart = 1'000'000'000'000;  // the video clock at the first block
constexpr int64_t kFrame = 1'000'000'000 / 30;

using testing::Engine;

Engine MakeEngine(double rate) {
    return testing::MakeEngine(rate, kWidth, kHeight);
}

// A block as OBS hands it over: its frames, its timestamp on the source's clock, when it came.
struct Block {
    uint32_t frames;
    uint64_t timestamp, arrival;
    int64_t syncOffset = 0;
};

// The sound of frame `i` in channel `c`: a low tone that turns high halfway through, in the first
// two channels; the others (which must not be heard) loud noise.
using Sound = std::function<float(int64_t i, int c)>;
Sound Tones(double rate) {
    return [rate](int64_t i, int c) -> float {
        if (c >= 2) return (i * 7919 + c * 104729) % 2000 / 1000.0f - 1.0f;
        const double hz = i < rate ? 110 : 3520;
        return static_cast<float>(0.5 * std::sin(2 * std::numbers::pi * hz * i / rate));
    };
}

// `seconds` of sound cut into blocks of the sizes `size` gives, stamped by `stamp` (from the
// block's first frame's time on the video clock), arriving as their last frame is due.
std::vector<Block> Cut(double rate, double seconds, const std::function<uint32_t(int)>& size,
                       const std::function<Block(uint32_t frames, uint64_t at)>& stamp) {
    std::vector<Block> blocks;
    const auto total = static_cast<int64_t>(seconds * rate);
    for (int64_t done = 0, n = 0; done < total; ++n) {
        const uint32_t frames =
            static_cast<uint32_t>(std::min<int64_t>(size(static_cast<int>(n)), total - done));
        const uint64_t at = kStart + static_cast<uint64_t>(std::llround(done * 1e9 / rate));
        blocks.push_back(stamp(frames, at));
        done += frames;
    }
    return blocks;
}

Block Direct(uint32_t frames, uint64_t at) {
    return {frames, at, at};
}

// Pushes the blocks through an intake of `channels` channels, each block's samples from `sound`,
// and draws a picture every 1/30 s once the sound around it has come, up to 200 ms before the
// sound's end; the pictures, end to end.
std::vector<uint8_t> Pictures(const std::vector<Block>& blocks, int channels, double rate,
                              const Sound& sound, int64_t drawOffset = 0) {
    Engine engine = MakeEngine(rate);
    SoundIntake intake(channels, rate);
    std::vector<uint8_t> all, picture(kWidth * kHeight * 4);
    std::vector<std::vector<float>> planes(static_cast<size_t>(channels));
    size_t next = 0;
    int64_t played = 0, total = 0;
    for (const Block& b : blocks) total += b.frames;
    const int64_t last =
        static_cast<int64_t>(kStart) + std::llround(total * 1e9 / rate) - 200'000'000;
    for (int64_t t = static_cast<int64_t>(kStart) + kFrame; t <= last; t += kFrame) {
        // Everything that starts before 100 ms past the picture: its whole window has come.
        while (next < blocks.size() &&
               static_cast<int64_t>(kStart) + std::llround(played * 1e9 / rate) < t + 100'000'000) {
            const Block& b = blocks[next++];
            std::vector<const float*> pointers;
            for (int c = 0; c < channels; ++c) {
                planes[c].resize(b.frames);
                for (uint32_t i = 0; i < b.frames; ++i) planes[c][i] = sound(played + i, c);
                pointers.push_back(planes[c].data());
            }
            intake.Push(pointers.data(), channels, b.frames, b.timestamp, b.arrival, b.syncOffset);
            played += b.frames;
        }
        EXPECT_EQ(intake.Feed(engine.get()), 0) << orvel_engine_error(engine.get());
        EXPECT_EQ(orvel_engine_draw(engine.get(), t + drawOffset, picture.data(), kWidth * 4,
                                    ORVEL_LAYOUT_BGRA),
                  0)
            << orvel_engine_error(engine.get());
        all.insert(all.end(), picture.begin(), picture.end());
    }
    return all;
}

// OBS's own blocks: 1024 frames, stamped with the video clock.
std::vector<Block> ObsBlocks(double rate, double seconds) {
    return Cut(
        rate, seconds, [](int) { return 1024u; }, Direct);
}

struct Case {
    const char* name;
    double rate;
    int channels;  // of the intake and of the sound fed
    std::function<std::vector<Block>(double rate)> blocks;
    Sound sound;  // null: the tones
    int64_t drawOffset = 0;
};

void PrintTo(const Case& c, std::ostream* os) {
    *os << c.name;
}

class SoundIntakeTest : public ::testing::TestWithParam<Case> {};

// Each case draws exactly the pictures of the tones fed in stereo in OBS's own blocks.
TEST_P(SoundIntakeTest, DrawsWhatPlainBlocksDraw) {
    const Case& c = GetParam();
    const auto want = Pictures(ObsBlocks(c.rate, 2), 2, c.rate, Tones(c.rate));
    const auto got = Pictures(c.blocks(c.rate), c.channels, c.rate,
                              c.sound ? c.sound : Tones(c.rate), c.drawOffset);
    ASSERT_EQ(got.size(), want.size());
    EXPECT_TRUE(got == want) << c.name;
}

const Sound kWithNaN = [](int64_t i, int c) -> float {
    // The tones, but a stretch of NaN and infinities in place of silence at the start.
    if (i < 4800)
        return i % 3 ? std::numeric_limits<float>::quiet_NaN()
                     : (i % 2 ? std::numeric_limits<float>::infinity()
                              : -std::numeric_limits<float>::infinity());
    return Tones(48000)(i, c);
};

INSTANTIATE_TEST_SUITE_P(
    ObsBlocks, SoundIntakeTest,
    ::testing::Values(
        Case{"blocks of any size, none and one frame among them", 48000, 2,
             [](double rate) {
                 testing::XorShift random{12345};
                 return Cut(
                     rate, 2,
                     [&](int n) {
                         const uint32_t r = random.Next();
                         return n % 7 == 0 ? 0u : n % 5 == 0 ? 1u : 1 + r % 4096;
                     },
                     Direct);
             }},
        Case{"44.1 kHz in a capture's 441-frame blocks", 44100, 2,
             [](double rate) {
                 return Cut(
                     rate, 2, [](int) { return 441u; }, Direct);
             }},
        Case{"eight channels: the first two are left and right", 48000, 8,
             [](double rate) { return ObsBlocks(rate, 2); }},
        Case{"a capture's timestamps jitter by tens of milliseconds", 48000, 2,
             [](double rate) {
                 testing::XorShift random{777};
                 return Cut(
                     rate, 2, [](int) { return 1024u; },
                     [&](uint32_t f, uint64_t at) {
                         // (The first block, which places the sound, on time.)
                         const uint64_t jittered =
                             at == kStart ? at : at + random.Next() % 60'000'000 - 30'000'000;
                         return Block{f, jittered, jittered};
                     });
             }},
        Case{"a media source's own clock is placed where its first block came", 48000, 2,
             [](double rate) {
                 testing::XorShift random{99};
                 return Cut(
                     rate, 2, [](int) { return 1024u; },
                     [&](uint32_t f, uint64_t at) {
                         const uint64_t late = at == kStart ? 0 : random.Next() % 3'000'000;
                         return Block{f, at - kStart + 10'000'000, at + late};
                     });
             }},
        Case{"a jump of the source's clock starts a new run at its arrival", 48000, 2,
             [](double rate) {
                 return Cut(
                     rate, 2, [](int) { return 1024u; },
                     [](uint32_t f, uint64_t at) {
                         const uint64_t own =
                             at - kStart +
                             (at >= kStart + 1'000'000'000 ? 60 : 0) * 1'000'000'000ull;
                         return Block{f, own + 5'000'000'000ull, at};
                     });
             }},
        Case{"a sync offset moves the flower as late as the sound is heard", 48000, 2,
             [](double rate) {
                 auto blocks = ObsBlocks(rate, 2);
                 for (Block& b : blocks) b.syncOffset = 200'000'000;
                 return blocks;
             },
             nullptr, 200'000'000}));

TEST(SoundIntake, NaNAndInfinitiesAreSilence) {
    const Sound zeros = [](int64_t i, int c) { return i < 4800 ? 0.0f : Tones(48000)(i, c); };
    EXPECT_TRUE(Pictures(ObsBlocks(48000, 2), 2, 48000, kWithNaN) ==
                Pictures(ObsBlocks(48000, 2), 2, 48000, zeros));
}

TEST(SoundIntake, MonoIsBothSides) {
    const Sound mono = [](int64_t i, int) { return Tones(48000)(i, 0); };
    EXPECT_TRUE(Pictures(ObsBlocks(48000, 2), 1, 48000, mono) ==
                Pictures(ObsBlocks(48000, 2), 2, 48000, Tones(48000)));
}

// Fed nothing, an engine draws the quiet picture; pushed sound that is cleared is never fed.
TEST(SoundIntake, ClearForgetsWhatWaits) {
    Engine quiet = MakeEngine(48000), cleared = MakeEngine(48000);
    SoundIntake intake(2, 48000);
    std::vector<float> loud(4800, 0.5f);
    const float* planes[2] = {loud.data(), loud.data()};
    std::vector<uint8_t> a(kWidth * kHeight * 4), b(a.size());
    for (int k = 1; k <= 30; ++k) {
        const uint64_t t = kStart + static_cast<uint64_t>(k * kFrame);
        intake.Push(planes, 2, 4800, t, t, 0);
        intake.Clear();
        ASSERT_EQ(intake.Feed(cleared.get()), 0);
        ASSERT_EQ(orvel_engine_draw(cleared.get(), static_cast<int64_t>(t), a.data(), kWidth * 4,
                                    ORVEL_LAYOUT_BGRA),
                  0);
        ASSERT_EQ(orvel_engine_draw(quiet.get(), static_cast<int64_t>(t), b.data(), kWidth * 4,
                                    ORVEL_LAYOUT_BGRA),
                  0);
        ASSERT_TRUE(a == b) << "picture " << k;
    }
}

// Sound pushed with nobody feeding (a stalled graphics thread) is held for 10 s at most: after
// half a second fed as usual and 12 s pushed without a feed, the newest 10 s reach the engine in
// their place, as if only they had been pushed.
TEST(SoundIntake, HoldsTheNewestTenSecondsWhenNobodyFeeds) {
    const double rate = 48000;
    auto run = [&](double skipTo) {
        Engine engine = MakeEngine(rate);
        SoundIntake intake(2, rate);
        std::vector<float> samples(1024);
        const float* planes[2] = {samples.data(), samples.data()};
        std::vector<uint8_t> picture(kWidth * kHeight * 4);
        auto draw = [&](double at) {
            EXPECT_EQ(intake.Feed(engine.get()), 0);
            EXPECT_EQ(orvel_engine_draw(engine.get(), static_cast<int64_t>(kStart + at * 1e9),
                                        picture.data(), kWidth * 4, ORVEL_LAYOUT_BGRA),
                      0);
        };
        for (int64_t done = 0; done < static_cast<int64_t>(12.5 * rate); done += 1024) {
            if (done == 24576) draw(0.4);  // after the first half second
            if (done >= 24576 && done < skipTo * rate) continue;
            for (int i = 0; i < 1024; ++i)
                samples[i] = static_cast<float>(0.5 * std::sin((done + i) * 0.05) *
                                                (done > 11 * rate ? 1 : 0.01));
            const uint64_t at = kStart + static_cast<uint64_t>(std::llround(done * 1e9 / rate));
            intake.Push(planes, 2, 1024, at, at, 0);
        }
        draw(12.3);
        return picture;
    };
    // 12 s of 1024-frame blocks after the first: the last 10 s start at block 35 and a part.
    EXPECT_TRUE(run(0) == run(2.5)) << "the intake held other than the newest 10 s";
}

// Everything at once, at random: block sizes from none to 8192 frames, NaN and infinities,
// timestamps direct, on a source's clock, jumping back and forth; clears, new engines, pictures
// at any moment. Nothing may fail. The seed is the case number.
TEST(SoundIntake, RandomBlocksNeverFail) {
    for (uint32_t seed = 1; seed <= 24; ++seed) {
        SCOPED_TRACE("seed " + std::to_string(seed));
        testing::XorShift random{seed};
        const int layouts[] = {1, 2, 3, 4, 6, 8};
        const int channels = layouts[seed % 6];
        const double rate = seed % 2 ? 44100 : 48000;
        SoundIntake intake(channels, rate);
        Engine engine = MakeEngine(rate);
        std::vector<std::vector<float>> planes(static_cast<size_t>(channels));
        std::vector<uint8_t> picture(kWidth * kHeight * 4);
        uint64_t now = kStart, own = random.Next();
        for (int step = 0; step < 200; ++step) {
            const uint32_t pick = random.Next() % 16;
            if (pick < 10) {
                const uint32_t frames =
                    random.Next() % 3 == 0 ? random.Next() % 3 : random.Next() % 8193;
                std::vector<const float*> pointers;
                for (auto& plane : planes) {
                    plane.resize(frames);
                    for (float& v : plane) {
                        const uint32_t r = random.Next();
                        v = r % 50 == 0   ? std::numeric_limits<float>::quiet_NaN()
                            : r % 51 == 0 ? std::numeric_limits<float>::infinity()
                                          : static_cast<float>(r % 2001) / 1000.0f - 1.0f;
                    }
                    pointers.push_back(random.Next() % 40 ? plane.data() : nullptr);
                }
                const uint32_t clock = random.Next() % 8;
                const uint64_t timestamp = clock == 0   ? now
                                           : clock == 1 ? own + random.Next()
                                           : clock == 2 ? own - random.Next() % 1'000'000'000
                                                        : own;
                intake.Push(pointers.data(), channels, frames, timestamp, now,
                            static_cast<int64_t>(random.Next() % 3) * 100'000'000);
                const uint64_t duration = static_cast<uint64_t>(frames * 1e9 / rate);
                own += duration;
                now += duration + random.Next() % 20'000'000;
            } else if (pick < 14) {
                ASSERT_EQ(intake.Feed(engine.get()), 0) << orvel_engine_error(engine.get());
                const auto at =
                    static_cast<int64_t>(now) - static_cast<int64_t>(random.Next() % 500'000'000);
                ASSERT_EQ(orvel_engine_draw(engine.get(), at, picture.data(), kWidth * 4,
                                            ORVEL_LAYOUT_BGRA),
                          0)
                    << orvel_engine_error(engine.get());
            } else if (pick == 14) {
                intake.Clear();
            } else {
                engine = MakeEngine(rate);
                intake.NewEngine();
            }
        }
    }
}

}  // namespace
}  // namespace orvel::obs
