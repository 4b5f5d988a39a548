// A whole track in memory, for the tests that compare what streams with all of it at once: the
// product itself only streams (host/input/audio_source.h).
#pragma once

#include <string>

#include "engine/result.h"
#include "host/input/audio.h"

namespace orvel {

struct DecodedAudio {
    AudioClip clip;
    std::string warning;  // empty, or one line about data that could not be decoded
};

// Decodes the whole of the first audio stream of any file FFmpeg can read (a video file's sound
// too; see audio_source.h for sound that streams), downmixes it to stereo (mono goes to both
// channels) and resamples it to kAnalysisRate.
// Samples that are not finite become 0 and the rest are clipped to -1..1.
// Damaged data is skipped and reported in `warning`; a file with no decodable audio, or none at
// all, is an error naming the file.
Result<DecodedAudio> DecodeAudioFile(const std::string& path);

}  // namespace orvel
