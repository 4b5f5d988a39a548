// Reads an AudioSource into the engine's recent sound (engine/recent_sound.h) only as far as the
// pictures and the sink need, in bounded chunks, so that nothing holds a whole track.
#pragma once

#include <cstdint>

#include "engine/engine.h"
#include "engine/recent_sound.h"
#include "engine/result.h"
#include "host/input/audio_source.h"

namespace orvel {

// Where the sound can be read twice (a file, a clip in memory; not live sound, standard input or
// a stream that only goes forward), primes the engine's analysis with up to kPrimeSeconds of it
// from `start`, the first picture's moment (Engine::Prime), through a second reader
// (AudioSource::Reopen), leaving `source` as it is; elsewhere, or when that reader fails,
// nothing, and the pictures start from the analysis's prior.
void PrimeFrom(const AudioSource& source, Engine& engine, double start);

class SoundReader {
  public:
    // The source's next frame goes at sound.end().
    SoundReader(AudioSource& source, RecentSound& sound) : source_(source), sound_(sound) {}

    // Reads until every frame before `until` is held, or the sound ends; a failing source is
    // the error, with what came before still held.
    Status ReadTo(int64_t until);
    // Reads what the source has ready, without waiting.
    Status ReadReady();
    // The source has ended (or failed): nothing more will come.
    bool ended() const { return ended_; }

  private:
    // One chunk read with `read` (the source's Read or ReadReady); its count of frames.
    template <class ReadFn>
    Result<size_t> Chunk(ReadFn&& read);

    AudioSource& source_;
    RecentSound& sound_;
    bool ended_ = false;
};

}  // namespace orvel
