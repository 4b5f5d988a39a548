/*
 * Both analysers take the channels in turn through shared scratch buffers, gather each one's bins
 * into bands_, then hand the pair to the mapping in one call. One gets its bins from the
 * transform, the other by converting decibels that the caller must write before the call. The
 * mapping keeps state between calls, so windows must come in the order of the sound.
 */
#include "analysis/analyser.h"

#include <cmath>

namespace orvel {

int WindowSizeFor(double sampleRate) {
    const double want = 0.085 * sampleRate;
    // Doubling goes on only while it lands closer: at 48 kHz want is 4080, so 2048 grows to 4096
    // (16 off) but not to 8192 (4112 off). A tie keeps the smaller size.
    int size = 256;
    while (size < (1 << 16) && std::abs(size * 2 - want) < std::abs(size - want)) size *= 2;
    return size;
}

// The sizes come from transform_, since the parameter has been moved from by then; transform_ must
// therefore be non-null and stay declared before the other members.
Analyser::Analyser(std::unique_ptr<Transform> transform, double sampleRate, MappingOptions options)
    : transform_(std::move(transform)),
      layout_(transform_->size(), sampleRate),
      mapping_(options),
      channel_(static_cast<size_t>(transform_->size())),
      bins_(static_cast<size_t>(layout_.bins())) {}

void Analyser::Bands(const float* stereo) {
    const int n = transform_->size();
    for (int c = 0; c < 2; ++c) {
        for (int i = 0; i < n; ++i) channel_[static_cast<size_t>(i)] = stereo[2 * i + c];
        transform_->Magnitudes(channel_.data(), bins_.data());
        layout_.Gather(bins_.data(), bands_[c]);
    }
}

void Analyser::Analyse(const float* stereo, double seconds, Snapshot& out) {
    Bands(stereo);
    mapping_.Map(bands_[0], bands_[1], seconds, out);
}

// Overwrites bands_ just as Analyse does, so magnitudes() then gives this window's values.
void Analyser::Learn(const float* stereo, double seconds) {
    Bands(stereo);
    mapping_.Learn(bands_[0], bands_[1], seconds);
}

namespace {
constexpr float kAnalyserToUnits = 1.0f / 0.21f;
}

DecibelAnalyser::DecibelAnalyser(int fftSize, double sampleRate, MappingOptions options)
    : layout_(fftSize, sampleRate),
      mapping_(options),
      decibels_{std::vector<float>(static_cast<size_t>(fftSize / 2), -INFINITY),
                std::vector<float>(static_cast<size_t>(fftSize / 2), -INFINITY)},
      bins_(static_cast<size_t>(layout_.bins()), 0.0f) {}

void DecibelAnalyser::Analyse(double seconds, Snapshot& out) {
    for (int c = 0; c < 2; ++c) {
        const std::vector<float>& db = decibels_[c];
        for (size_t k = 0; k < db.size(); ++k) {
            // -Infinity (silence) becomes 0; NaN, which no analyser should give, too.
            const float m = std::pow(10.0f, db[k] / 20.0f) * kAnalyserToUnits;
            // Positive infinity becomes 0 as well; the band maximum would otherwise carry it into
            // the mapping.
            bins_[k] = std::isfinite(m) ? m : 0.0f;
        }
        layout_.Gather(bins_.data(), bands_[c]);
    }
    mapping_.Map(bands_[0], bands_[1], seconds, out);
}

}  // namespace orvel
