// Audio as the host works with it: interleaved stereo float samples (left, right, left, ...) in
// -1..1 at one fixed rate, kAnalysisRate, whatever the source file had. Every stage (analysis,
// encoding, playback) reads this one form, so the 256 bands mean the same frequencies for every
// file.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "engine/result.h"

namespace orvel {

inline constexpr int kAnalysisRate = 48000;

struct AudioClip {
    std::vector<float> samples;  // interleaved stereo
    size_t frames() const { return samples.size() / 2; }
    double seconds() const { return static_cast<double>(frames()) / kAnalysisRate; }
};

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
