/*
 * Sets up an analyser at kAnalysisRate and feeds it stereo windows cut from a decoded clip.
 */
#include "host/spectrum.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

#include "engine/fft_transform.h"

namespace orvel {

Result<std::unique_ptr<Analyser>> CreateAnalyser(MappingOptions options) {
    // The transform's size and the analyser's rate both come from kAnalysisRate, so they must
    // change together.
    Result<std::unique_ptr<FftTransform>> fft = FftTransform::Create(WindowSizeFor(kAnalysisRate));
    if (!fft) return fft.error();
    return std::make_unique<Analyser>(std::move(*fft), kAnalysisRate, options);
}

void AnalyseClip(Analyser& analyser, const AudioClip& clip, double seconds, double elapsed,
                 Snapshot& out) {
    const auto size = static_cast<ptrdiff_t>(analyser.windowSize());
    const auto total = static_cast<ptrdiff_t>(clip.frames());
    const ptrdiff_t first =
        static_cast<ptrdiff_t>(std::llround(seconds * kAnalysisRate)) - size / 2;
    // Zeroed first, so whatever the copy leaves untouched is silence. With a size of 8 at second
    // 0, `first` is -4: frames 0 to 3 land at float 8, after four silent frames.
    std::vector<float> window(static_cast<size_t>(size) * 2, 0.0f);
    const ptrdiff_t from = std::clamp<ptrdiff_t>(first, 0, total);
    const ptrdiff_t to = std::clamp<ptrdiff_t>(first + size, 0, total);
    if (to > from)
        std::memcpy(window.data() + (from - first) * 2, clip.samples.data() + from * 2,
                    static_cast<size_t>(to - from) * 2 * sizeof(float));
    analyser.Analyse(window.data(), elapsed, out);
}

}  // namespace orvel
