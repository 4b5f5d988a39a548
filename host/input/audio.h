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

}  // namespace orvel
