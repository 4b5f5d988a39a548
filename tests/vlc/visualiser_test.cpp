// The VLC visualisation's drawing loop, apart from VLC: sound in blocks as VLC sends them (any size
// from 0 frames up, any rate and channel count, NaN, pauses, seeks), pictures out on a grid of
// VLC's clock, each the engine's picture for the sound heard at its date. A simulated clock makes
// every run exact; one test runs the loop on its own thread against the real clock.
#include "vlc/visualiser.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <limits>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/xorshift.h"
#include "tests/vlc/engine_pictures.h"

namespace {

using orvel::testing::XorShift;
using orvel::vlc::PictureOutput;
using orvel::vlc::Settings;
using orvel::vlc::Visualiser;

constexpr int kWidth = 48, kHeight = 30;
// VLC's pictures have rows wider than the picture; words past each row must stay as they were.
constexpr int kPitch = kWidth * 4 + 36;
constexpr uint8_t kCanary = 0xa5;

class FakeOutput final : public PictureOutput {
  public:
    int64_t now = 0;
    std::vector<std::vector<uint8_t>> pictures;  // as drawn, kPitch bytes a row
    std::vector<int64_t> dates;
    std::vector<int64_t> shownAt;  // the clock when each was put

    int64_t Now() override { return now; }
    bool Get(uint8_t** pixels, ptrdiff_t* pitch, void** picture) override {
        pictures.emplace_back(static_cast<size_t>(kPitch) * kHeight, kCanary);
        *pixels = pictures.back().data();
        *pitch = kPitch;
        *picture = &pictures.back();
        return true;
    }
    void Put(void* picture, int64_t dateUs) override {
        EXPECT_EQ(picture, &pictures.back());
        dates.push_back(dateUs);
        shownAt.push_back(now);
    }
    // Picture i without the bytes past each row, which must be untouched.
    std::vector<uint8_t> Rows(size_t i) const {
        std::vector<uint8_t> rows;
        for (int y = 0; y < kHeight; ++y) {
            const uint8_t* row = pictures[i].data() + static_cast<size_t>(y) * kPitch;
            rows.insert(rows.end(), row, row + kWidth * 4);
            for (int x = kWidth * 4; x < kPitch; ++x)
                EXPECT_EQ(row[x], kCanary) << "picture " << i << " row " << y;
        }
        return rows;
    }
};

Settings Small(double rate, int channels, double fps) {
    Settings s;
    s.width = kWidth;
    s.height = kHeight;
    s.fps = fps;
    s.sampleRate = rate;
    s.channels = channels;
    s.module = ORVEL_MODULE_PATH;
    return s;
}

std::unique_ptr<Visualiser> Make(const Settings& s) {
    std::string error;
    auto v = Visualiser::Create(
        s, [](const std::string& why) { ADD_FAILURE() << "logged: " << why; }, &error);
    EXPECT_NE(v, nullptr) << error;
    return v;
}

// How VLC hands sound over: blocks of the given sizes in turn, dated at `speed` times the normal
// speed from `firstDate`, each pushed `aheadUs` before its date, with an optional pause.
struct Playback {
    double fps = 30;  // the visualiser's, to check that no picture is drawn too late to be shown
    std::vector<int> blockFrames = {1024};
    double speed = 1;
    int64_t firstDate = 10000000;
    int64_t aheadUs = 50000;
    int64_t pauseAtUs = -1, pauseUs = 0;  // dates from pauseAtUs on move pauseUs later
};

// Plays `sound` through the loop on the simulated clock, which moves to the next block's arrival
// or the loop's next wake-up, whichever comes first. Returns the date after the last block.
int64_t Play(Visualiser& v, FakeOutput& out, const std::vector<float>& sound, int channels,
             double rate, const Playback& p) {
    struct Arrival {
        int64_t at, date, first, frames;
    };
    std::vector<Arrival> arrivals;
    const auto total = static_cast<int64_t>(sound.size()) / channels;
    int64_t first = 0;
    for (size_t i = 0; first < total || (i == 0 && total == 0); ++i) {
        const int64_t frames =
            std::min<int64_t>(p.blockFrames[i % p.blockFrames.size()], total - first);
        int64_t date =
            p.firstDate + std::llround(static_cast<double>(first) / rate * 1e6 / p.speed);
        if (p.pauseAtUs >= 0 && date - p.firstDate >= p.pauseAtUs) date += p.pauseUs;
        arrivals.push_back({date - p.aheadUs, date, first, frames});
        first += frames;
        if (total == 0) break;
    }
    size_t next = 0;
    out.now = std::max(out.now, arrivals.front().at);
    for (int guard = 0; guard < 1000000; ++guard) {
        while (next < arrivals.size() && arrivals[next].at <= out.now) {
            const Arrival& a = arrivals[next++];
            v.Push(sound.data() + a.first * channels, a.frames, a.date);
        }
        const Visualiser::Next n = v.Advance(out.now);
        if (n.draw) {
            EXPECT_GE(n.dateUs, out.now - std::llround(0.5e6 / p.fps))
                << "drawn too late to be shown";
            v.Draw(out, n);
            continue;
        }
        int64_t wake = std::numeric_limits<int64_t>::max();
        if (next < arrivals.size()) wake = arrivals[next].at;
        if (n.wakeUs != 0) wake = std::min(wake, std::max(n.wakeUs, out.now + 1));
        if (wake == std::numeric_limits<int64_t>::max()) break;
        out.now = wake;
    }
    return arrivals.back().date +
           std::llround(static_cast<double>(arrivals.back().frames) / rate * 1e6 / p.speed);
}

std::vector<float> Tone(double seconds, double rate, int channels, double hz) {
    const auto frames = static_cast<size_t>(seconds * rate);
    std::vector<float> s(frames * static_cast<size_t>(channels));
    for (size_t i = 0; i < frames; ++i)
        for (int c = 0; c < channels; ++c)
            s[i * static_cast<size_t>(channels) + static_cast<size_t>(c)] = static_cast<float>(
                0.5 * std::sin(6.283185307179586 * hz * static_cast<double>(i) / rate));
    return s;
}

TEST(VlcVisualiser, EachPictureIsTheEnginesForTheSoundHeardAtItsDate) {
    // VLC's --rate=4: blocks of 50 ms dated 12.5 ms apart; 50 pictures a second on VLC's clock,
    // so picture k is dated 20 ms after the last and shows the sound 80 ms on.
    const double rate = 48000;
    std::vector<float> sound = Tone(2, rate, 2, 440);
    std::fill(sound.begin(), sound.begin() + 2 * 24000, 0.0f);  // half a second of silence first
    auto v = Make(Small(rate, 2, 50));
    FakeOutput out;
    Playback p;
    p.fps = 50;
    p.blockFrames = {2400};
    p.speed = 4;
    Play(*v, out, sound, 2, rate, p);

    ASSERT_EQ(out.dates.size(), 26u);  // 0 to 2 s of sound, every 80 ms
    std::vector<int64_t> moments;
    for (size_t k = 0; k < out.dates.size(); ++k) {
        EXPECT_EQ(out.dates[k], p.firstDate + static_cast<int64_t>(k) * 20000) << k;
        moments.push_back(static_cast<int64_t>(k) * 80000000);
    }
    const auto expected =
        orvel::testing::DrawWithEngine(sound, 2, rate, kWidth, kHeight, moments).pictures;
    for (size_t k = 0; k < out.dates.size(); ++k)
        EXPECT_TRUE(out.Rows(k) == expected[k]) << "picture " << k;
    EXPECT_EQ(v->skipped(), 0);
}

TEST(VlcVisualiser, TakesWhateverSoundVlcSends) {
    // VLC's decoders hand over blocks of 128 to 1,024 frames, sometimes 0 or 1, at any rate and
    // with up to 8 channels (9 with a rear centre); a damaged stream can hold NaN and infinities.
    struct Case {
        double rate;
        int channels;
        double speed;
        int smallest, largest;  // block sizes, drawn at random
        bool garbage;           // NaN, infinities and huge values mixed into the sound
    };
    const std::vector<Case> cases = {
        {44100, 2, 1, 128, 1024, false},  {48000, 1, 1, 0, 1, false},
        {8000, 1, 0.25, 1, 160, false},   {96000, 8, 2, 128, 1024, true},
        {192000, 9, 4, 512, 1024, false}, {22050, 6, 1, 0, 1024, true},
        {11025, 2, 1.5, 1, 7, true},      {768000, 2, 1, 1024, 4096, false},
    };
    for (size_t n = 0; n < cases.size(); ++n) {
        const Case& c = cases[n];
        XorShift random{static_cast<uint32_t>(1000 + n)};
        SCOPED_TRACE("case " + std::to_string(n) + " (seed " + std::to_string(1000 + n) + ")");
        std::vector<float> sound = Tone(c.largest > 100 ? 0.6 : 0.2, c.rate, c.channels, 300);
        if (c.garbage)
            for (float& s : sound) switch (random.Next() % 8) {
                    case 0:
                        s = std::numeric_limits<float>::quiet_NaN();
                        break;
                    case 1:
                        s = std::numeric_limits<float>::infinity();
                        break;
                    case 2:
                        s = -1e30f;
                        break;
                    default:
                        break;
                }
        Playback p;
        p.speed = c.speed;
        p.blockFrames.clear();
        for (int i = 0; i < 64; ++i)
            p.blockFrames.push_back(c.smallest +
                                    static_cast<int>(random.Next() % (c.largest - c.smallest + 1)));
        auto v = Make(Small(c.rate, c.channels, 30));
        FakeOutput out;
        const int64_t end = Play(*v, out, sound, c.channels, c.rate, p);

        // Every picture of the sound is drawn, on the grid, in order.
        const double seconds = static_cast<double>(sound.size()) / c.channels / c.rate;
        const auto wanted = static_cast<size_t>(seconds / c.speed * 30);
        EXPECT_GE(out.dates.size() + 1, wanted);
        EXPECT_LE(out.dates.size(), wanted + 2);
        for (size_t k = 0; k < out.dates.size(); ++k) {
            EXPECT_EQ(out.dates[k], p.firstDate + std::llround(static_cast<double>(k) * 1e6 / 30));
            EXPECT_LE(out.dates[k], end + 500000 / 30);
            out.Rows(k);
        }
    }
}

TEST(VlcVisualiser, NanAndInfinitiesDrawAsSilence) {
    const double rate = 44100;
    std::vector<float> bad = Tone(1, rate, 2, 1000), silence(bad.size(), 0.0f);
    for (size_t i = 0; i < bad.size(); ++i)
        bad[i] = i % 3 == 0 ? std::numeric_limits<float>::quiet_NaN()
                            : (i % 3 == 1 ? std::numeric_limits<float>::infinity()
                                          : -std::numeric_limits<float>::infinity());
    FakeOutput a, b;
    auto va = Make(Small(rate, 2, 30)), vb = Make(Small(rate, 2, 30));
    Play(*va, a, bad, 2, rate, {});
    Play(*vb, b, silence, 2, rate, {});
    ASSERT_EQ(a.pictures.size(), b.pictures.size());
    ASSERT_FALSE(a.pictures.empty());
    for (size_t k = 0; k < a.pictures.size(); ++k) EXPECT_TRUE(a.Rows(k) == b.Rows(k)) << k;
}

TEST(VlcVisualiser, ASeekStartsThePicturesAgainFromTheNextBlock) {
    const double rate = 48000;
    const std::vector<float> sound = Tone(1, rate, 2, 200);
    auto v = Make(Small(rate, 2, 25));
    FakeOutput out;
    Playback first;
    first.fps = 25;
    Play(*v, out, sound, 2, rate, first);
    const size_t before = out.dates.size();
    EXPECT_GE(before, 24u);
    v->Flush();
    Playback later = first;
    later.firstDate = out.now + 3000000;  // the next block is heard 3 s on
    Play(*v, out, sound, 2, rate, later);
    ASSERT_GT(out.dates.size(), before + 20);
    EXPECT_EQ(out.dates[before], later.firstDate);
    for (size_t k = before; k < out.dates.size(); ++k)
        EXPECT_EQ(out.dates[k], later.firstDate + static_cast<int64_t>(k - before) * 40000);
}

TEST(VlcVisualiser, NoPicturesAreDrawnForAPauseAndThoseItMadeLateAreSkipped) {
    const double rate = 48000;
    const std::vector<float> sound = Tone(2, rate, 2, 200);
    auto v = Make(Small(rate, 2, 30));
    FakeOutput out;
    Playback p;
    p.pauseAtUs = 1000000;  // paused for 1.5 s after the first second
    p.pauseUs = 1500000;
    p.aheadUs = 20000;
    Play(*v, out, sound, 2, rate, p);
    for (size_t k = 0; k < out.dates.size(); ++k) {
        const int64_t d = out.dates[k] - p.firstDate;
        // (One picture may fall just before the sound comes back, showing where it resumes.)
        EXPECT_FALSE(d > 1000000 + 40000 && d < 2500000 - 40000) << "picture " << k << " at " << d;
    }
    EXPECT_GT(v->skipped(), 30);
    EXPECT_GE(out.dates.size(), 55u);
}

TEST(VlcVisualiser, DrawsOnItsOwnThreadAndStopsWhenAsked) {
    class ClockOutput final : public PictureOutput {
      public:
        std::atomic<int> put{0};
        std::vector<uint8_t> buffer = std::vector<uint8_t>(static_cast<size_t>(kPitch) * kHeight);
        int64_t Now() override {
            return std::chrono::duration_cast<std::chrono::microseconds>(
                       std::chrono::steady_clock::now().time_since_epoch())
                .count();
        }
        bool Get(uint8_t** pixels, ptrdiff_t* pitch, void** picture) override {
            *pixels = buffer.data();
            *pitch = kPitch;
            *picture = buffer.data();
            return true;
        }
        void Put(void*, int64_t) override { ++put; }
    } out;
    const double rate = 48000;
    auto v = Make(Small(rate, 2, 60));
    std::thread drawing([&] { v->Run(out); });
    const std::vector<float> block = Tone(0.01, rate, 2, 500);
    const int64_t start = out.Now() + 20000;
    for (int i = 0; i < 50; ++i) {  // 0.5 s of sound, each block 10 ms before it is heard
        const int64_t date = start + i * 10000;
        std::this_thread::sleep_until(
            std::chrono::steady_clock::time_point(std::chrono::microseconds(date - 10000)));
        v->Push(block.data(), 480, date);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    v->Stop();
    drawing.join();
    EXPECT_GE(out.put.load(), 20);
}

TEST(VlcVisualiser, RefusesWhatItCannotDrawWithTheReason) {
    const auto dir =
        std::filesystem::temp_directory_path() / ("orvel-vlc-test-" + std::to_string(getpid()));
    std::filesystem::create_directories(dir);
    std::ofstream(dir / "notes.so") << "not a library\n";
    struct Case {
        Settings settings;
        std::string says;
    };
    std::vector<Case> cases;
    auto with = [](auto change) {
        Settings s = Small(48000, 2, 30);
        change(s);
        return s;
    };
    cases.push_back(
        {with([&](Settings& s) { s.module = (dir / "missing.so").string(); }), "missing.so"});
    cases.push_back(
        {with([&](Settings& s) { s.module = (dir / "notes.so").string(); }), "notes.so"});
    cases.push_back({with([](Settings& s) { s.width = 7681, s.height = 4320; }), "too big"});
    cases.push_back({with([](Settings& s) { s.fps = 0; }), "frame rate"});
    cases.push_back({with([](Settings& s) { s.channels = 0; }), "channels"});
    cases.push_back({with([](Settings& s) { s.look = {{"fade", "2"}}; }), "fade"});
    cases.push_back({with([](Settings& s) { s.look = {{"scale", "loud"}}; }), "scale"});
    for (const Case& c : cases) {
        std::string error;
        auto v = Visualiser::Create(
            c.settings, [](const std::string&) {}, &error);
        EXPECT_EQ(v, nullptr) << c.says;
        EXPECT_NE(error.find(c.says), std::string::npos) << "\"" << error << "\"";
    }
    std::filesystem::remove_all(dir);
}

}  // namespace
