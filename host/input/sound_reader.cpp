#include "host/input/sound_reader.h"

namespace orvel {

namespace {
constexpr size_t kChunkFrames = 4096;
}

template <class ReadFn>
Result<size_t> SoundReader::Chunk(ReadFn&& read) {
    float* room = sound_.Grow(kChunkFrames);
    Result<size_t> n = read(room, kChunkFrames);
    sound_.Trim(static_cast<int64_t>(kChunkFrames - (n ? *n : 0)));
    if (!n) ended_ = true;
    return n;
}

Status SoundReader::ReadTo(int64_t until) {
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
            ended_ = source_.ended();
            break;
        }
    }
    return {};
}

}  // namespace orvel
