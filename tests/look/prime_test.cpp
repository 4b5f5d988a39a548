// Priming through the engine, as a front end that reads a file ahead does it: the first seconds
// given to Prime teach the analysis what pictures of those seconds every 1/60 s would have
// taught it, so the pictures after are a whole render's.
#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <vector>

#include "engine/engine.h"
#include "tests/support/module_path.h"

namespace orvel {
namespace {

constexpr double kRate = 48000;

// `seconds` of stereo music-like sound: chords whose notes change every quarter second, a noise
// burst on every beat, and the first and last `silent` seconds silent.
std::vector<float> Music(double seconds, double silent, uint32_t seed) {
    std::mt19937 random(seed);
    std::uniform_real_distribution<double> unit(0, 1);
    const auto frames = static_cast<int64_t>(seconds * kRate);
    std::vector<float> out(static_cast<size_t>(frames) * 2, 0.0f);
    double hz[3] = {220, 330, 440};
    for (int64_t i = 0; i < frames; ++i) {
        const double t = static_cast<double>(i) / kRate;
        if (i % 12000 == 0)
            for (double& h : hz) h = 80 * std::pow(2.0, 6 * unit(random));
        if (t < silent || t >= seconds - silent) continue;
        const double beat = std::fmod(t, 0.5) < 0.05 ? 0.3 * (unit(random) - 0.5) : 0.0;
        for (int c = 0; c < 2; ++c) {
            double v = beat;
            for (double h : hz) v += 0.1 * std::sin(2 * M_PI * h * t + c);
            out[static_cast<size_t>(i) * 2 + c] = static_cast<float>(v);
        }
    }
    return out;
}

TEST(PrimeTest, ThePicturesAfterPrimingAreAWholeRendersFromThere) {
    if (!Engine::AnalysesSound()) GTEST_SKIP() << "this build of the engine analyses no sound";
    Result<Module> loaded = Module::Load(testing::ModulePath());
    ASSERT_TRUE(loaded) << loaded.error().message;
    const auto module = std::make_shared<const Module>(std::move(*loaded));
    EngineSettings settings;
    settings.sampleRate = kRate;
    settings.width = settings.height = 64;
    // The first seconds, ending in silence, and what follows them, starting with silence (a
    // picture's window reaches across the join only where both are silent).
    const std::vector<float> first = Music(kPrimeSeconds, 0.2, 1), next = Music(3, 0.2, 2);
    const int64_t firstFrames = static_cast<int64_t>(first.size() / 2);
    const int64_t firstPictures = static_cast<int64_t>(kPrimeSeconds * kStepsPerSecond);

    // A whole render: the first seconds drawn, then what follows.
    Result<std::unique_ptr<Engine>> whole = Engine::Create(module, settings);
    ASSERT_TRUE(whole) << whole.error().message;
    (*whole)->sound().Append(first.data(), firstFrames, 2);
    (*whole)->sound().Append(next.data(), static_cast<int64_t>(next.size() / 2), 2);
    const FrameRate rate{kStepsPerSecond, 1};
    for (int64_t n = 0; n < firstPictures; ++n) (*whole)->Picture(Moment::Frame(rate, n));

    // Primed with the first seconds, in stretches of any length, then drawing what follows.
    Result<std::unique_ptr<Engine>> primed = Engine::Create(module, settings);
    ASSERT_TRUE(primed) << primed.error().message;
    for (int64_t from = 0; from < firstFrames; from += 7777)
        (*primed)->Prime(first.data() + from * 2, std::min<int64_t>(7777, firstFrames - from), 2);
    (*primed)->sound().Append(next.data(), static_cast<int64_t>(next.size() / 2), 2);

    Result<std::unique_ptr<Engine>> fresh = Engine::Create(module, settings);
    ASSERT_TRUE(fresh) << fresh.error().message;
    (*fresh)->sound().Append(next.data(), static_cast<int64_t>(next.size() / 2), 2);

    int differFromFresh = 0;
    for (int64_t n = 0; n < 2 * kStepsPerSecond; ++n) {
        (*whole)->Picture(Moment::Frame(rate, firstPictures + n));
        (*primed)->Picture(Moment::Frame(rate, n));
        (*fresh)->Picture(Moment::Frame(rate, n));
        ASSERT_EQ((*primed)->snapshot(), (*whole)->snapshot()) << "picture " << n;
        differFromFresh += (*fresh)->snapshot() != (*whole)->snapshot();
    }
    EXPECT_GT(differFromFresh, kStepsPerSecond) << "without priming the start is another";
}

}  // namespace
}  // namespace orvel
