// Priming from a source that can be read twice: the first seconds, read by a second reader, go
// through the engine's Prime while the source stays where the pictures start; a source that only
// goes forward is left untouched, its pictures starting from the prior.
#include <gtest/gtest.h>

#include <cmath>

#include "host/input/audio_source.h"
#include "host/input/demo_track.h"
#include "host/input/sound_reader.h"

namespace orvel {
namespace {

// A source that counts what is read of it and cannot go back: standard input, a pipe.
class ForwardOnly final : public AudioSource {
  public:
    Result<size_t> Read(float* out, size_t frames) override {
        for (size_t i = 0; i < frames * 2; ++i) out[i] = 0.25f * std::sin(0.01f * i);
        read += frames;
        return frames;
    }
    Result<size_t> ReadReady(float* out, size_t frames) override { return Read(out, frames); }
    bool ended() const override { return false; }
    Status Seek(double) override { return Fail("cannot seek back in a stream"); }
    void Stop() override {}
    double duration() const override { return -1; }
    bool live() const override { return false; }
    double position() const override { return static_cast<double>(read) / kAnalysisRate; }
    const std::string& name() const override { return name_; }

    size_t read = 0;

  private:
    std::string name_ = "a pipe";
};

Result<std::unique_ptr<Engine>> MakeEngine() {
    Result<Module> module = Module::Load(ORVEL_BUILT_MODULE);
    if (!module) return module.error();
    EngineSettings settings;
    settings.sampleRate = kAnalysisRate;
    settings.width = settings.height = 64;
    return Engine::Create(std::make_shared<const Module>(std::move(*module)), settings);
}

// The snapshot of the first picture drawn from `source` as it now stands.
Snapshot FirstPicture(Engine& engine, AudioSource& source) {
    SoundReader reader(source, engine.sound());
    const Moment moment = Moment::Frame({kStepsPerSecond, 1}, 0);
    EXPECT_TRUE(reader.ReadTo(engine.WindowEnd(moment)));
    engine.Picture(moment);
    return engine.snapshot();
}

TEST(PrimingTest, AFileIsReadAheadWithoutMovingWhereThePicturesStart) {
    const AudioClip demo = SynthesiseDemoTrack();
    for (double start : {0.0, 12.5}) {
        std::unique_ptr<AudioSource> source = ClipSource(demo, "the demo track");
        ASSERT_TRUE(source->Seek(start));
        Result<std::unique_ptr<Engine>> primed = MakeEngine();
        ASSERT_TRUE(primed) << primed.error().message;
        PrimeFrom(*source, **primed, start);
        EXPECT_DOUBLE_EQ(source->position(), start);
        const Snapshot first = FirstPicture(**primed, *source);

        // The same seconds given to Prime by hand teach the same; none teach another start.
        Result<std::unique_ptr<Engine>> byHand = MakeEngine(), unprimed = MakeEngine();
        ASSERT_TRUE(byHand && unprimed);
        const auto from = static_cast<size_t>(std::llround(start * kAnalysisRate));
        const auto frames = static_cast<int64_t>(std::llround(kPrimeSeconds * kAnalysisRate));
        (*byHand)->Prime(demo.samples.data() + from * 2, frames, 2);
        std::unique_ptr<AudioSource> again = ClipSource(demo, "the demo track");
        ASSERT_TRUE(again->Seek(start));
        EXPECT_EQ(FirstPicture(**byHand, *again), first) << "from " << start << " s";
        ASSERT_TRUE(again->Seek(start));
        EXPECT_NE(FirstPicture(**unprimed, *again), first) << "from " << start << " s";
    }
}

TEST(PrimingTest, ASourceThatOnlyGoesForwardIsLeftAsItIs) {
    ForwardOnly pipe;
    Result<std::unique_ptr<Engine>> engine = MakeEngine();
    ASSERT_TRUE(engine) << engine.error().message;
    PrimeFrom(pipe, **engine, 0);
    EXPECT_EQ(pipe.read, 0u);
}

}  // namespace
}  // namespace orvel
