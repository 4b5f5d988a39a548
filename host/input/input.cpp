/*
 * Turns the caller's choices into one AudioSource, refusing contradictory ones before a sound
 * server or file is opened.
 */
#include "host/input/input.h"

#include "host/input/capture.h"
#include "host/input/demo_track.h"

namespace orvel {

Result<std::unique_ptr<AudioSource>> OpenInput(const std::string& audio, bool capture,
                                               const std::string& captureName, int audioStream,
                                               double timeout) {
    // Stream 0 is a real choice, so only a negative number passes here without AUDIO or with a
    // capture.
    if (audioStream >= 0 && (capture || audio.empty()))
        return UsageError("--audio-stream: for AUDIO's streams, not " +
                          std::string(capture ? "a capture" : "the demo track"));
    if (capture) {
        if (!audio.empty())
            return UsageError("--capture: give either AUDIO or --capture, not both ('" + audio +
                              "')");
        return OpenCapture(captureName);
    }
    // All 30 s are synthesised before this returns, unlike the streamed AUDIO below.
    if (audio.empty()) return ClipSource(SynthesiseDemoTrack(), "the demo track");
    return OpenAudioStream(audio, audioStream, timeout);
}

}  // namespace orvel
