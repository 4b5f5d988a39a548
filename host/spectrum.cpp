#include "host/spectrum.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "host/fft_transform.h"

namespace orvel {

Result<ClipAnalyser> ClipAnalyser::Create(MappingOptions options) {
    Result<std::unique_ptr<FftTransform>> fft = FftTransform::Create(WindowSizeFor(kAnalysisRate));
    if (!fft) return fft.error();
    ClipAnalyser a;
    a.analyser_ = std::make_unique<Analyser>(std::move(*fft), kAnalysisRate, options);
    a.window_.resize(static_cast<size_t>(a.analyser_->windowSize()) * 2);
    return a;
}

void ClipAnalyser::Analyse(const AudioClip& clip, double seconds, double elapsed, Snapshot& out) {
    const auto size = static_cast<ptrdiff_t>(analyser_->windowSize());
    const auto total = static_cast<ptrdiff_t>(clip.frames());
    const ptrdiff_t first =
        static_cast<ptrdiff_t>(std::llround(seconds * kAnalysisRate)) - size / 2;
    std::fill(window_.begin(), window_.end(), 0.0f);
    const ptrdiff_t from = std::clamp<ptrdiff_t>(first, 0, total);
    const ptrdiff_t to = std::clamp<ptrdiff_t>(first + size, 0, total);
    if (to > from)
        std::memcpy(window_.data() + (from - first) * 2, clip.samples.data() + from * 2,
                    static_cast<size_t>(to - from) * 2 * sizeof(float));
    analyser_->Analyse(window_.data(), elapsed, out);
}

}  // namespace orvel
