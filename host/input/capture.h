// Live capture from the sound server through libpulse, which PulseAudio and PipeWire (through
// pipewire-pulse) both serve: the capture sources it offers, and an AudioSource of what one of
// them hears, asked for in fragments of kCaptureFragmentMs so that sound reaches a picture within
// a few hundredths of a second. Nothing is ever played back. The server is never started on
// demand: without one, every call fails with a message saying so.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "engine/result.h"
#include "host/input/audio_source.h"

namespace orvel {

inline constexpr int kCaptureFragmentMs = 10;

struct CaptureSource {
    std::string name;            // what --capture=NAME takes
    std::string description;     // the server's human-readable name
    bool monitor = false;        // the sound an output plays (else a microphone or line input)
    bool isDefault = false;      // the server's default input
    bool defaultOutput = false;  // the monitor of the default output: what --capture takes
};

Result<std::vector<CaptureSource>> ListCaptureSources();

// Starts capturing `name`, or with an empty name the monitor of the default output (what the
// computer is playing). Fails naming the cause: no sound server, an unknown source. While it
// runs, a source that vanishes or a server that goes away ends Read with an error naming it.
Result<std::unique_ptr<AudioSource>> OpenCapture(const std::string& name);

}  // namespace orvel
