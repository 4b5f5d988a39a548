// Where the host's sound comes from, pulled in bounded chunks so that nothing holds a whole
// track: interleaved stereo float in -1..1 at kAnalysisRate (see audio.h), from a file, standard
// input, a URL or a pipe (decoded on a thread of its own), a capture source of the sound server
// (capture.h), or a clip already in memory (the demo track). One consumer thread calls Read and
// Seek; Stop may come from any thread and ends waiting calls.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "engine/result.h"
#include "host/input/audio.h"

namespace orvel {

class AudioSource {
  public:
    virtual ~AudioSource() = default;

    // Copies up to `frames` sample frames into `out`, waiting until at least one is there.
    // 0 means the sound has ended (or Stop was called). A failure (a stream that stalls, a source
    // that vanishes) is an error naming the source and the cause; what came before stays valid.
    virtual Result<size_t> Read(float* out, size_t frames) = 0;
    // As Read, but never waits: 0 when nothing is ready yet (an audio device's callback uses it)
    // or the sound has ended (ended() tells which).
    virtual Result<size_t> ReadReady(float* out, size_t frames) = 0;
    // The sound has ended (or failed) and everything before has been read.
    virtual bool ended() const = 0;
    // Makes the next Read return the sound from `seconds` on. A file seeks in its container and
    // decodes only from a little before that point; a stream of unknown length can only go
    // forward (decoding and dropping what lies between); a live source cannot seek.
    virtual Status Seek(double seconds) = 0;
    virtual void Stop() = 0;

    // Seconds of sound in all, when known; negative for streams of unknown length and live sound.
    virtual double duration() const = 0;
    // Sound that arrives in real time (capture): it sets the pace and cannot seek.
    virtual bool live() const = 0;
    // Seconds into the sound of the next frame Read returns.
    virtual double position() const = 0;
    // The name used in messages: the file, URL, "standard input", the capture source.
    virtual const std::string& name() const = 0;
    // Empty, or one line about damaged data met so far (decoding goes on past it).
    virtual std::string warning() const { return {}; }
    // Another source of the same sound from its start, for reading ahead without moving this
    // one: a file opened again, a clip in memory shared. An error where the sound cannot be
    // read twice (live sound, standard input, a stream that only goes forward).
    virtual Result<std::unique_ptr<AudioSource>> Reopen() const {
        return Fail(name() + ": cannot be read ahead");
    }
};

// Opens a file, "-" (standard input), an http(s):// or other URL FFmpeg reads, or a pipe, and
// starts decoding its best audio stream (FFmpeg's choice), or its audio stream number
// `audioStream` from 0, ahead of the reader into a buffer of about a second. Fails naming `path`
// (no such file, not audio, no audio stream, empty or undecodable audio), and with a usage error
// listing the streams when there is no stream `audioStream`.
// A URL or standard input that gives nothing for `timeout` seconds (to connect, for its first
// byte, or while it plays; 0: no limit) has stalled, and fails saying so (Failure::Temporary).
// The name in messages has the URL's secrets masked.
inline constexpr double kDefaultTimeout = 10;
Result<std::unique_ptr<AudioSource>> OpenAudioStream(const std::string& path, int audioStream = -1,
                                                     double timeout = kDefaultTimeout);

// A source reading a clip held in memory (the synthesised demo track), seekable, of known length.
std::unique_ptr<AudioSource> ClipSource(AudioClip clip, std::string name);

// Reads the whole of `source` into a clip (for the few that need every sample at once, and the
// tests); an error if the source fails.
Result<AudioClip> ReadAll(AudioSource& source);

}  // namespace orvel
