// The module's audio snapshot and how the module reads it. 1540 bytes: 256 spectrum bytes per
// channel at byte offsets 1028 and 1284, every other byte zero. The module reads bands 0..254 of
// both channels for its loudness test (an average of 10 or less draws the frame quiet, with small
// glows) and bands 10, 20, ..., 240 for the 24 petals (radius 5 x level, full at level 13).
#pragma once

#include <array>
#include <cstdint>

namespace orvel {

inline constexpr int kSnapshotBytes = 1540;
inline constexpr int kSpectrumOffset[2] = {1028, 1284};
inline constexpr int kBands = 256;
inline constexpr int kLoudnessBands = 255;  // bands 0..254 make the loudness average
inline constexpr int kPetals = 24;
inline constexpr int kPetalStride = 10;   // petal i (1..24) reads band 10 x i
inline constexpr int kFullLevel = 13;     // a petal's radius stops growing at this level
inline constexpr int kQuietAverage = 10;  // an average of this or less is a quiet frame

using Snapshot = std::array<uint8_t, kSnapshotBytes>;

inline constexpr int PetalBand(int petal) {  // petal 1..24
    return kPetalStride * petal;
}
inline constexpr bool IsPetalBand(int band) {
    return band >= kPetalStride && band <= kPetalStride * kPetals && band % kPetalStride == 0;
}

// The level petal 1..24 is drawn at, as the module reads it: (ch0 + ch1) / 2 of its band.
inline int PetalLevel(const Snapshot& s, int petal) {
    const int band = PetalBand(petal);
    return (s[kSpectrumOffset[0] + band] + s[kSpectrumOffset[1] + band]) / 2;
}

// The module's loudness average: the sum over bands 0..254 of (ch0 + ch1) / 2, divided by 255.
inline int LoudnessAverage(const Snapshot& s) {
    int sum = 0;
    for (int b = 0; b < kLoudnessBands; ++b)
        sum += (s[kSpectrumOffset[0] + b] + s[kSpectrumOffset[1] + b]) / 2;
    return sum / kLoudnessBands;
}

inline bool IsQuiet(const Snapshot& s) {
    return LoudnessAverage(s) <= kQuietAverage;
}

}  // namespace orvel
