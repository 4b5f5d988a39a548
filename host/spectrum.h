// The analysis stage: a window of stereo audio in, the module's audio snapshot out (1540 bytes,
// 256 bands per channel at byte offsets 1028 and 1284, every other byte zero). Pure: no I/O and
// no state beyond the transform's work buffers, so one analyser per thread.
//
// Band b covers the frequencies from 32 Hz x 500^(b/256) to 32 Hz x 500^((b+1)/256), so the 256
// bands span 32 Hz to 16 kHz with the same number of bands (about 28.5) in every octave. A band's
// magnitude is the largest of its transform bins (or the value read off between the two nearest
// bins, where a low band is narrower than a bin), in units where a full-scale sine gives 1, then
// weighted by a tilt of 3 dB per octave about 1 kHz (so that music, whose energy falls with
// frequency, lights the low and the high petals alike) and by the gain. The weighted magnitude
// m becomes the band's byte, clamped to 0..255, on one of three scales:
//   loudness (default): 13 x (m / -54 dB)^0.6, the power law of perceived loudness;
//   log:                (20 log10(m) + 80 dB) / 2 dB, one level per 2 dB;
//   linear:             13 x m / -50 dB.
// Silence gives 0 in every band on all three. Band 255, which the module never reads, is left
// at zero with the other unread bytes; its magnitude is still in magnitudes().
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

extern "C" {
#include <libavutil/mem.h>
#include <libavutil/tx.h>
}

#include "host/audio.h"
#include "host/result.h"

namespace orvel {

inline constexpr int kSnapshotBytes = 1540;
inline constexpr int kSpectrumOffset[2] = {1028, 1284};
inline constexpr int kBands = 256;
inline constexpr int kWindowSize = 4096;  // 85 ms at 48 kHz: 11.7 Hz bins

using Snapshot = std::array<uint8_t, kSnapshotBytes>;

enum class Scale { Loudness, Log, Linear };

struct SpectrumOptions {
    Scale scale = Scale::Loudness;
    double gainDb = 0.0;
};

// The lower edge of band b in Hz (b may be 256 for the top edge).
double BandEdgeHz(double band);

// --gain auto: the gain in dB (within -40..40) at which the seconds [start, start + seconds) of
// `clip`, sampled at up to 240 moments, give frames whose loudness (the module's average over
// bands 0 to 254) is 14 or more in 30% of them and below in 70%: loud enough that ordinary
// passages are drawn loud, while a passage well below the track's own level is still quiet.
Result<double> AutomaticGainDb(const AudioClip& clip, double start, double seconds, Scale scale);

class SpectrumAnalyser {
  public:
    // Fails only when the transform cannot be set up (out of memory).
    static Result<std::unique_ptr<SpectrumAnalyser>> Create(SpectrumOptions options = {});
    ~SpectrumAnalyser();
    SpectrumAnalyser(const SpectrumAnalyser&) = delete;
    SpectrumAnalyser& operator=(const SpectrumAnalyser&) = delete;

    // Analyses the kWindowSize sample frames of `clip` centred on `seconds` (silence beyond either
    // end) and writes the snapshot.
    void Analyse(const AudioClip& clip, double seconds, Snapshot& snapshot);

    // The 256 band magnitudes of one channel from the last Analyse (full-scale sine = 1).
    const std::array<float, kBands>& magnitudes(int channel) const { return magnitudes_[channel]; }

  private:
    explicit SpectrumAnalyser(SpectrumOptions options);
    void AnalyseChannel(const AudioClip& clip, ptrdiff_t first, int channel);

    SpectrumOptions options_;
    AVTXContext* tx_ = nullptr;
    av_tx_fn transform_ = nullptr;
    // The transform's buffers come from av_malloc: its SIMD code needs their alignment.
    struct AvFree {
        void operator()(void* p) const { av_free(p); }
    };
    std::vector<float> window_;
    std::unique_ptr<float[], AvFree> input_;
    std::unique_ptr<AVComplexFloat[], AvFree> output_;
    // Bins [binFirst, binLast) of each band; an empty range means the band lies between bins and
    // is read off at binAt by linear interpolation.
    std::array<int, kBands> binFirst_{}, binLast_{};
    std::array<float, kBands> binAt_{}, weight_{};
    std::array<std::array<float, kBands>, 2> magnitudes_{};
};

}  // namespace orvel

namespace orvel {

// Band ballistics, applied to each frame's snapshot in turn: a band's level rises at once but
// falls by at most `fallPerFrame` levels a frame, as a meter's needle does, so petals leap out
// with each beat and glide back instead of flickering between neighbouring levels. A fall of 0
// leaves the snapshots as they are.
class LevelSmoother {
  public:
    explicit LevelSmoother(double fallPerFrame) : fall_(static_cast<float>(fallPerFrame)) {}
    void Apply(Snapshot& snapshot);

  private:
    float fall_;
    std::array<float, 2 * kBands> held_{};
};

}  // namespace orvel
