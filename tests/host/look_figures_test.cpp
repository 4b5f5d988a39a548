// The figures of `orvel analyse` on small drawn surfaces and made-up music: the outline's reach
// and what is round, the spectral flux, and the onset and sync figures built on them.
#include "host/cli/look_figures.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

namespace orvel {
namespace {

constexpr int kSize = 200;  // as orvel analyse draws, centre (100, 100)
constexpr uint32_t kLit = 0xFF60A0FFu, kDim = 0xFF5F5F5Fu;

// A surface lit within `radius(angle)` of the centre, dim (below the lit lane) out to 90 px.
template <typename Radius>
std::vector<uint32_t> Shape(Radius radius) {
    std::vector<uint32_t> s(kSize * kSize, 0);
    for (int y = 0; y < kSize; ++y)
        for (int x = 0; x < kSize; ++x) {
            const double d = std::hypot(x - 100, y - 100), a = std::atan2(y - 100, x - 100);
            s[y * kSize + x] = d <= radius(a) ? kLit : d <= 90 ? kDim : 0;
        }
    return s;
}

TEST(LookFiguresTest, TheOutlineReachesTheFarthestLitWordOfEachSector) {
    const OutlineMeter meter(kSize, kSize);
    std::vector<uint32_t> one(kSize * kSize, 0);
    one[100 * kSize + 130] = kLit;  // 30 px along +x: sector 0
    one[130 * kSize + 100] = kLit;  // 30 px along +y: a quarter turn on, sector 16
    one[100 * kSize + 60] = kDim;   // below the lit lane: nothing
    const Reach reach = meter.Measure(one.data());
    for (int s = 0; s < kSectors; ++s)
        EXPECT_FLOAT_EQ(reach[s], s == 0 || s == 16 ? 30.0f : 0.0f) << "sector " << s;

    const Reach disc = meter.Measure(Shape([](double) { return 60.0; }).data());
    const Reach star =
        meter.Measure(Shape([](double a) { return 55 + 10 * std::cos(6 * a); }).data());
    const auto range = [](const Reach& r) {
        const auto [lo, hi] = std::minmax_element(r.begin(), r.end());
        return *hi - *lo;
    };
    EXPECT_LE(range(disc), kRoundWithinPx);
    EXPECT_GT(range(star), 15.0f);
}

// A track of 1000 pictures: a beat (a 12 dB rise of every band) every 20 pictures. The flower is
// a disc (the ring lit) on the beats, off them, or never, and otherwise a star whose reach grows
// by 5 px `lag` pictures after each beat.
enum class Rings { OnBeats, OffBeats, Never };
struct Track {
    Rings rings;
    int lag = 0;
};

LookFigures Count(const Track& track) {
    LookCounter counter;
    Snapshot snapshot{};
    for (int b = 0; b < kLoudnessBands; ++b)
        snapshot[kSpectrumOffset[0] + b] = snapshot[kSpectrumOffset[1] + b] = 12;
    const std::vector<uint32_t> disc = Shape([](double) { return 70.0; });
    const std::vector<uint32_t> star[2] = {
        Shape([](double a) { return 45 + 10 * std::cos(6 * a); }),
        Shape([](double a) { return 50 + 10 * std::cos(6 * a); })};
    for (int t = 0; t < 1000; ++t) {
        const bool beat = t % 20 == 0;
        BandMagnitudes bands;
        bands.fill(beat ? 0.4f : 0.1f);
        const bool grown = (t - track.lag) % 20 == 0;
        const bool ring = track.rings == Rings::OnBeats    ? beat
                          : track.rings == Rings::OffBeats ? !beat
                                                           : false;
        counter.Add(snapshot, bands, bands, (ring ? disc : star[grown]).data(), kSize, kSize);
    }
    return counter.figures();
}

TEST(LookFiguresTest, RingsOnOnsetsAreCountedApartAndTheOutlinesRiseIsTimed) {
    // The 49 beats after the first (which has nothing to rise from) are the top 10% of the flux;
    // with the 2 pictures after each, 147 onset pictures.
    const LookFigures onBeats = Count({Rings::OnBeats});
    EXPECT_EQ(onBeats.onsets, 147);
    EXPECT_EQ(onBeats.round, 50);
    EXPECT_NEAR(onBeats.onsetRingShare(), 49.0 / 147, 1e-9);
    EXPECT_NEAR(onBeats.otherRingShare(), 1.0 / 853, 1e-9) << "the first picture";
    EXPECT_EQ(onBeats.early, 600) << "10 s at 60 pictures a second";
    EXPECT_EQ(onBeats.earlyRound, 30);
    EXPECT_EQ(onBeats.earlyRingLit, 30);

    const LookFigures offBeats = Count({Rings::OffBeats});
    EXPECT_NEAR(offBeats.onsetRingShare(), 98.0 / 147, 1e-9);
    EXPECT_NEAR(offBeats.otherRingShare(), 852.0 / 853, 1e-9);

    for (int lag : {0, 1, 2}) {
        const LookFigures f = Count({Rings::Never, lag});
        EXPECT_EQ(f.syncLag, lag);
        EXPECT_GT(f.syncCorrelation, 0.9) << "lag " << lag;
        EXPECT_GT(f.meanMotion(), 0) << "lag " << lag;
    }
}

TEST(LookFiguresTest, TheFluxIsTheMeanRiseInDecibels) {
    FluxMeter flux;
    BandMagnitudes quiet, loud, silent{};
    quiet.fill(0.01f);
    loud.fill(0.1f);
    EXPECT_EQ(flux.Add(quiet, quiet), 0) << "nothing to rise from";
    EXPECT_NEAR(flux.Add(loud, quiet), 10, 1e-4) << "one channel 20 dB up";
    EXPECT_EQ(flux.Add(quiet, quiet), 0) << "falls count as nothing";
    EXPECT_EQ(flux.Add(silent, silent), 0);
    EXPECT_NEAR(flux.Add(quiet, quiet), 50, 1e-4) << "from -90 dB, the floor, to -40 dB";
}

}  // namespace
}  // namespace orvel
