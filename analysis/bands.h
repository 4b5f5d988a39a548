// The 256 bands of the snapshot, spaced logarithmically from 32 Hz to 16 kHz (about 28.5 bands
// an octave), so that the 24 petals sample the music evenly from the kick drum (band 10, 41 Hz)
// to the cymbals (band 240, 11 kHz). BandLayout turns the magnitude bins of one transform
// (any size and sample rate; bin k at k x rate / size Hz) into the 256 band magnitudes: a band's
// magnitude is the largest bin inside it, or, where a low band is narrower than a bin, the value
// read off between the two nearest bins. Units are kept: a full-scale sine that reads 1 in its
// bin reads 1 in its band.
#pragma once

#include <array>
#include <vector>

#include "analysis/snapshot.h"

namespace orvel {

using BandMagnitudes = std::array<float, kBands>;

// The lower edge of band b in Hz (b may be 256 for the top edge, or fractional).
double BandEdgeHz(double band);
// The band that holds `hz` (0 below 32 Hz, 255 above 16 kHz).
int BandOfHz(double hz);

class BandLayout {
  public:
    // `size` samples per transform at `sampleRate` Hz: size / 2 + 1 bins.
    BandLayout(int size, double sampleRate);
    int bins() const { return bins_; }
    // `magnitudes` holds bins() values; bins above the Nyquist rate read as 0.
    void Gather(const float* magnitudes, BandMagnitudes& bands) const;

  private:
    int bins_;
    // Bins [first, last) of each band; an empty range means the band lies between two bins and
    // is read off at `at` by linear interpolation.
    std::array<int, kBands> first_{}, last_{};
    std::array<float, kBands> at_{};
};

}  // namespace orvel
