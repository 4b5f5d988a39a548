// The analysis engine for front ends that have PCM: a window of stereo samples in, the module's
// snapshot out, through one Transform (brought by the front end), the band layout and the
// mapping; and its twin for front ends that have a browser analyser's decibels. Each owns its
// state; one analyser per stream of pictures. No I/O, no threads.
#pragma once

#include <memory>

#include "analysis/bands.h"
#include "analysis/mapping.h"
#include "analysis/snapshot.h"
#include "analysis/transform.h"

namespace orvel {

// The transform size for a sample rate: the power of two nearest to 85 ms of samples (4096 at
// 44.1 and 48 kHz), long enough to tell the bass bands apart.
int WindowSizeFor(double sampleRate);

class Analyser {
  public:
    Analyser(std::unique_ptr<Transform> transform, double sampleRate, MappingOptions options);

    int windowSize() const { return transform_->size(); }
    // `stereo`: windowSize() interleaved sample frames (left, right, ...) centred on the moment
    // shown, `seconds` after the previous call.
    void Analyse(const float* stereo, double seconds, Snapshot& out);
    // The same window only learnt, not drawn (SpectrumMapping::Learn): to prime the mapping.
    void Learn(const float* stereo, double seconds);
    // The 256 band magnitudes of one channel from the last Analyse.
    const BandMagnitudes& magnitudes(int channel) const { return bands_[channel]; }
    SpectrumMapping& mapping() { return mapping_; }

  private:
    void Bands(const float* stereo);

    std::unique_ptr<Transform> transform_;
    BandLayout layout_;
    SpectrumMapping mapping_;
    std::vector<float> channel_, bins_;
    BandMagnitudes bands_[2]{};
};

// The analysis for front ends that have a Web Audio AnalyserNode's spectrum instead of PCM: the
// decibels of getFloatFrequencyData (fftSize / 2 bins a channel) in, the module's snapshot out,
// through the band layout and the mapping. The analyser windows with a Blackman window and scales
// |X[k]| by 1/fftSize, so a full-scale sine centred on a bin reads 0.21 there; the bins are taken
// back to the analysis's units (where it reads 1). Silence until decibels are given.
class DecibelAnalyser {
  public:
    DecibelAnalyser(int fftSize, double sampleRate, MappingOptions options);

    int bins() const { return static_cast<int>(decibels_[0].size()); }
    // Where channel 0's or 1's decibels go: bins() floats.
    float* decibels(int channel) { return decibels_[channel].data(); }
    // Maps the decibels now held, `seconds` after the previous call.
    void Analyse(double seconds, Snapshot& out);
    const BandMagnitudes& magnitudes(int channel) const { return bands_[channel]; }
    SpectrumMapping& mapping() { return mapping_; }

  private:
    BandLayout layout_;
    SpectrumMapping mapping_;
    std::vector<float> decibels_[2];
    std::vector<float> bins_;  // one more than the analyser gives: the Nyquist bin stays 0
    BandMagnitudes bands_[2]{};
};

}  // namespace orvel
