// Where render, play and analyse take their sound from: AUDIO streamed (nothing holds the whole
// track), a live capture, or the synthesised demo track when AUDIO is empty.
#pragma once

#include <memory>
#include <string>

#include "engine/result.h"
#include "host/input/audio_source.h"

namespace orvel {

// `capture` with AUDIO is an error. `audioStream`: AUDIO's audio stream of that number, from 0
// (-1: FFmpeg's best); not for a capture or the demo track. `timeout`: OpenAudioStream's.
Result<std::unique_ptr<AudioSource>> OpenInput(const std::string& audio, bool capture,
                                               const std::string& captureName, int audioStream = -1,
                                               double timeout = kDefaultTimeout);

}  // namespace orvel
