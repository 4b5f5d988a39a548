// orvel-obs-intake-fuzz: the OBS plug-in's sound intake with the engine behind it, fed as OBS's
// audio thread could feed it, every choice taken from the fuzzer's bytes: blocks of 0 to 8192
// frames in OBS's channel layouts (1 to 8 channels) at 44.1 or 48 kHz, planes missing, samples of
// any value (NaN, infinities, huge and tiny ones), timestamps on the video clock with jitter, on a
// source's own clock, jumping forward and back by up to an hour, sync offsets of OBS's range;
// feeds and pictures at any moment, clears and new engines between them. Every feed and every
// picture must succeed, and the sanitizers watch every byte. scripts/fuzz runs it.
//
// Input: one byte for the layout (channels 1 + b % 8; bit 3: 44.1 kHz), then operations until the
// bytes run out: one byte modulo 8 and its operands. 0 to 3 push a block, 4 feed, 5 draw, 6 clear,
// 7 the other engine.
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "engine/engine_owner.h"
#include "engine/orvel_engine.h"
#include "obs/sound_intake.h"
#include "tests/fuzz/byte_reader.h"

namespace orvel::fuzzing {
namespace {

constexpr int kWidth = 48, kHeight = 36;
constexpr int kMaxOperations = 256;
constexpr uint64_t kSecond = 1'000'000'000;

using Engine = EnginePtr;

Engine MakeEngine(double rate) {
    std::string error;
    Engine engine = MakePluginEngine(ORVEL_MODULE_PATH, rate, kWidth, kHeight, error);
    if (!engine) {
        fprintf(stderr, "orvel-obs-intake-fuzz: %s\n", error.c_str());
        std::abort();
    }
    return engine;
}

void Check(int status, orvel_engine* engine, const char* what) {
    if (status == 0) return;
    fprintf(stderr, "orvel-obs-intake-fuzz: %s failed: %s\n", what, orvel_engine_error(engine));
    std::abort();
}

float Sample(ByteReader& in, uint8_t kind, uint32_t i) {
    switch (kind % 6) {
        case 0:
            return 0.0f;
        case 1:
            return std::numeric_limits<float>::quiet_NaN();
        case 2:
            return i % 2 ? std::numeric_limits<float>::infinity()
                         : -std::numeric_limits<float>::infinity();
        case 3:
            return i % 3 ? std::numeric_limits<float>::max()
                         : std::numeric_limits<float>::denorm_min();
        case 4:
            return static_cast<float>(std::sin(i * 0.05)) * 0.5f;
        default: {
            const uint32_t bits = in.U32();
            float v;
            static_assert(sizeof v == sizeof bits);
            std::memcpy(&v, &bits, sizeof v);
            return v;
        }
    }
}

}  // namespace
}  // namespace orvel::fuzzing

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace orvel::fuzzing;
    ByteReader in(data, size);
    const uint8_t layout = in.U8();
    const int channels = 1 + layout % 8;
    const double rate = layout & 8 ? 44100 : 48000;
    // Loading a copy of the module per input would take most of the run: two engines per rate,
    // made once (and never unloaded, since unloading an instrumented module's copy takes its
    // coverage counters away under the fuzzer), their sound restarted for each input.
    static Engine engines[2][2] = {{MakeEngine(48000), MakeEngine(48000)},
                                   {MakeEngine(44100), MakeEngine(44100)}};
    Engine* pair = engines[layout & 8 ? 1 : 0];
    int current = 0;
    Engine* engine = &pair[current];
    for (int i = 0; i < 2; ++i) orvel_engine_restart(pair[i].get());
    orvel::obs::SoundIntake intake(channels, rate);
    intake.NewEngine();

    uint64_t now = (uint64_t{1} << 40) + in.U32() * uint64_t{1000};  // the video clock
    uint64_t own = in.U16() * uint64_t{1'000'000};                   // a source's own clock
    std::vector<std::vector<float>> planes(static_cast<size_t>(channels));
    std::vector<uint8_t> picture(kWidth * kHeight * 4);
    for (int op = 0; op < kMaxOperations && !in.empty(); ++op) {
        const uint8_t what = in.U8() % 8;
        if (what < 4) {
            const uint32_t frames = in.U16() % 8193;
            const uint8_t kind = in.U8(), missing = in.U8();
            std::vector<const float*> pointers;
            for (int c = 0; c < channels; ++c) {
                planes[c].resize(frames);
                for (uint32_t i = 0; i < frames; ++i) planes[c][i] = Sample(in, kind, i);
                pointers.push_back(missing >> c & 1 ? nullptr : planes[c].data());
            }
            const uint8_t clock = in.U8();
            const auto jitter = static_cast<int64_t>(static_cast<int16_t>(in.U16())) * 10'000;
            uint64_t timestamp = 0;
            switch (clock % 4) {
                case 0:
                    timestamp = now + static_cast<uint64_t>(jitter);
                    break;
                case 1:
                    timestamp = own;
                    break;
                case 2:  // a jump of the source's clock, forward or back, up to an hour
                    own +=
                        static_cast<uint64_t>(static_cast<int64_t>(static_cast<int16_t>(in.U16())) *
                                              static_cast<int64_t>(kSecond / 9));
                    timestamp = own;
                    break;
                default:
                    timestamp = own + static_cast<uint64_t>(jitter);
            }
            const int64_t sync = static_cast<int64_t>(in.U16() % 20951) * 1'000'000 - 950'000'000;
            intake.Push(pointers.data(), channels, frames, timestamp, now, sync);
            const auto duration = static_cast<uint64_t>(frames / rate * 1e9);
            own += duration;
            now += duration + in.U8() * uint64_t{100'000};
        } else if (what == 4) {
            Check(intake.Feed(engine->get()), engine->get(), "a feed");
        } else if (what == 5) {
            const auto at = static_cast<int64_t>(now) - static_cast<int64_t>(in.U16()) * 100'000;
            Check(orvel_engine_draw(engine->get(), at, picture.data(), kWidth * 4,
                                    in.U8() % 2 ? ORVEL_LAYOUT_BGRA : ORVEL_LAYOUT_BGRX),
                  engine->get(), "a picture");
        } else if (what == 6) {
            intake.Clear();
        } else {
            current = 1 - current;
            engine = &pair[current];
            intake.NewEngine();
        }
    }
    return 0;
}
