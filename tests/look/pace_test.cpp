// The pace through the engine: the clock ticks 60 times a second whatever the music, and the
// module steps at the pace the analysis hears, so calm sound turns the flower slower than sound
// full of onsets; the same sound gives the same steps at any frame rate, to within a step.
#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <vector>

#include "engine/engine.h"
#include "tests/support/module_path.h"

namespace orvel {
namespace {

constexpr double kRate = 48000;

// Ten seconds of noise, steady (calm) or in bursts eight times a second (busy).
std::vector<float> Noise(bool bursts) {
    std::mt19937 random(3);
    std::normal_distribution<float> unit(0, 0.05f);
    std::vector<float> out(static_cast<size_t>(10 * kRate) * 2);
    for (size_t i = 0; i < out.size(); ++i) {
        const double t = static_cast<double>(i / 2) / kRate;
        const float gain = !bursts || std::fmod(t, 0.125) < 0.03 ? 1.0f : 0.05f;
        out[i] = unit(random) * gain;
    }
    return out;
}

// The module steps taken by pictures of `sound` at `fps` up to its end.
int64_t StepsFor(const std::vector<float>& sound, FrameRate fps) {
    Result<Module> loaded = Module::Load(testing::ModulePath());
    EXPECT_TRUE(loaded) << loaded.error().message;
    EngineSettings settings;
    settings.sampleRate = kRate;
    settings.width = settings.height = 32;
    Result<std::unique_ptr<Engine>> engine =
        Engine::Create(std::make_shared<const Module>(std::move(*loaded)), settings);
    EXPECT_TRUE(engine) << engine.error().message;
    (*engine)->sound().Append(sound.data(), static_cast<int64_t>(sound.size() / 2), 2);
    const auto pictures = static_cast<int64_t>(10 * fps.fps());
    for (int64_t n = 0; n < pictures; ++n) (*engine)->Picture(Moment::Frame(fps, n));
    return (*engine)->steps();
}

TEST(PaceTest, CalmSoundStepsSlowerThanBusySoundAndEveryRateAgrees) {
    if (!Engine::AnalysesSound()) GTEST_SKIP() << "this build of the engine analyses no sound";
    const int64_t ticks = 10 * kStepsPerSecond;
    const int64_t calm = StepsFor(Noise(false), {60, 1}), busy = StepsFor(Noise(true), {60, 1});
    EXPECT_GE(calm, ticks * kSlowestPace - 1);
    EXPECT_LT(calm, ticks * 8 / 10);
    EXPECT_GT(busy, ticks * 11 / 10);
    EXPECT_LE(busy, ticks * kFastestPace + 1);
    for (FrameRate fps : {FrameRate{30, 1}, FrameRate{24000, 1001}})
        EXPECT_NEAR(StepsFor(Noise(true), fps), busy, ticks / 50) << fps.num << "/" << fps.den;
}

}  // namespace
}  // namespace orvel
