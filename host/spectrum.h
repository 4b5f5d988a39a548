// The analysis stage of orvel: the shared analysis engine with FFmpeg's transform, reading its
// window out of a decoded clip. Each picture analyses the kAnalysisRate-sample window centred on
// its moment (silence beyond either end of the clip).
#pragma once

#include <memory>
#include <vector>

#include "analysis/analyser.h"
#include "host/audio.h"
#include "host/result.h"

namespace orvel {

class ClipAnalyser {
  public:
    static Result<ClipAnalyser> Create(MappingOptions options);

    // The snapshot for the moment `seconds` into `clip`, `elapsed` seconds after the previous
    // call (the mapping's memory runs on this time).
    void Analyse(const AudioClip& clip, double seconds, double elapsed, Snapshot& out);
    Analyser& engine() { return *analyser_; }

  private:
    std::unique_ptr<Analyser> analyser_;
    std::vector<float> window_;
};

}  // namespace orvel
