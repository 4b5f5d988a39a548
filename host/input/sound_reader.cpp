/*
 * Moves sound from a source into the engine's recent sound in chunks, waiting for it in ReadTo or
 * taking what is ready in ReadReady. Both go through Chunk, and once ended_ is set neither asks
 * the source again. PrimeFrom works apart from them, on a reader of its own.
 */
#include "host/input/sound_reader.h"

#include <algorithm>
#include <cmath>
#include <vector>

namespace orvel {

namespace {
constexpr size_t kChunkFrames = 4096;
}

template <class ReadFn>
Result<size_t> SoundReader::Chunk(ReadFn&& read) {
    float* room = sound_.Grow(kChunkFrames);
    Result<size_t> n = read(room, kChunkFrames);
    // Gives back the room that was not filled, all of it on a failure, so that the next chunk
    // follows the last real frame.
    sound_.Trim(static_cast<int64_t>(kChunkFrames - (n ? *n : 0)));
    if (!n) ended_ = true;
    return n;
}

void PrimeFrom(const AudioSource& source, Engine& engine, double start) {
    // A second reader of the same sound, so that this one stays where it is, and its decoder
    // with it (what it warns of damaged data, for one).
    Result<std::unique_ptr<AudioSource>> ahead = source.Reopen();
    if (!ahead || !(*ahead)->Seek(start)) return;
    const auto want = static_cast<int64_t>(std::llround(kPrimeSeconds * kAnalysisRate));
    std::vector<float> chunk(kChunkFrames * 2);
    for (int64_t got = 0; got < want;) {
        const auto frames =
            static_cast<size_t>(std::min<int64_t>(static_cast<int64_t>(kChunkFrames), want - got));
        Result<size_t> n = (*ahead)->Read(chunk.data(), frames);
        if (!n || *n == 0) break;
        engine.Prime(chunk.data(), static_cast<int64_t>(*n), 2);
        got += static_cast<int64_t>(*n);
    }
}

Status SoundReader::ReadTo(int64_t until) {
    // Whole chunks are asked for, so this may read past `until`.
    while (!ended_ && sound_.end() < until) {
        Result<size_t> n =
            Chunk([&](float* out, size_t frames) { return source_.Read(out, frames); });
        if (!n) return n.error();
        if (*n == 0) ended_ = true;
    }
    return {};
}

Status SoundReader::ReadReady() {
    while (!ended_) {
        Result<size_t> n =
            Chunk([&](float* out, size_t frames) { return source_.ReadReady(out, frames); });
        if (!n) return n.error();
        if (*n == 0) {
            // No frames can mean nothing yet or the end, and only the source can tell which.
            ended_ = source_.ended();
            break;
        }
    }
    return {};
}

}  // namespace orvel
