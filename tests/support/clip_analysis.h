// The shared analysis over sound held in memory, as orvel render drives it: FFmpeg's transform
// (the engine's), the window centred on a moment, silence past either end. For the tests and
// benchmarks that hold figures against the analysis itself rather than against pictures.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>
#include <vector>

#include "analysis/analyser.h"
#include "engine/fft_transform.h"

namespace orvel::testing {

inline std::unique_ptr<Analyser> SoundAnalyser(double rate, const MappingOptions& options = {}) {
    Result<std::unique_ptr<FftTransform>> fft = FftTransform::Create(WindowSizeFor(rate));
    return fft ? std::make_unique<Analyser>(std::move(*fft), rate, options) : nullptr;
}

// The snapshot for the moment `seconds` into `stereo` (interleaved) at `rate`, `elapsed` seconds
// after the previous analysis.
inline void AnalyseAt(Analyser& analyser, const std::vector<float>& stereo, double rate,
                      double seconds, double elapsed, Snapshot& out) {
    const auto size = static_cast<ptrdiff_t>(analyser.windowSize());
    const auto total = static_cast<ptrdiff_t>(stereo.size() / 2);
    const ptrdiff_t first = static_cast<ptrdiff_t>(std::llround(seconds * rate)) - size / 2;
    std::vector<float> window(static_cast<size_t>(size) * 2, 0.0f);
    const ptrdiff_t from = std::clamp<ptrdiff_t>(first, 0, total);
    const ptrdiff_t to = std::clamp<ptrdiff_t>(first + size, 0, total);
    if (to > from)
        std::memcpy(window.data() + (from - first) * 2, stereo.data() + from * 2,
                    static_cast<size_t>(to - from) * 2 * sizeof(float));
    analyser.Analyse(window.data(), elapsed, out);
}

}  // namespace orvel::testing
