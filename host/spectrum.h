// The analysis stage of orvel: the shared analysis engine (analysis/analyser.h) with FFmpeg's
// transform, at kAnalysisRate. Callers hand it the window of sound each picture shows; for a
// decoded clip, AnalyseClip cuts the window centred on a moment (silence beyond either end).
#pragma once

#include <memory>

#include "analysis/analyser.h"
#include "engine/result.h"
#include "host/input/audio.h"

namespace orvel {

// Fails only when the transform cannot be set up (out of memory).
Result<std::unique_ptr<Analyser>> CreateAnalyser(MappingOptions options);

// The snapshot for the moment `seconds` into `clip`, `elapsed` seconds after the previous
// analysis (the mapping's memory runs on this time).
void AnalyseClip(Analyser& analyser, const AudioClip& clip, double seconds, double elapsed,
                 Snapshot& out);

}  // namespace orvel
