#include "host/spectrum.h"

#include <algorithm>
#include <cmath>

namespace orvel {

namespace {
constexpr double kLowHz = 32.0;
constexpr double kSpan = 500.0;  // 32 Hz .. 16 kHz
constexpr double kPi = 3.14159265358979323846;
constexpr double kTiltDbPerOctave = 3.0;
constexpr double kFullLevel = 13.0;  // the level at which a petal reaches its full radius
// loudness: 13 x (m / m13)^0.6, m13 = -54 dB
constexpr double kLoudnessExponent = 0.6;
const double kLoudnessFull = std::pow(10.0, -54.0 / 20);
// log: (dB + 80) / 2, so 0 at -80 dB and 13 at -54 dB
constexpr double kFloorDb = 80.0;
constexpr double kDbPerLevel = 2.0;
// linear: 13 x m / m13, m13 = -50 dB
const double kLinearFull = std::pow(10.0, -50.0 / 20);
}  // namespace

double BandEdgeHz(double band) {
    return kLowHz * std::pow(kSpan, band / kBands);
}

Result<std::unique_ptr<SpectrumAnalyser>> SpectrumAnalyser::Create(SpectrumOptions options) {
    std::unique_ptr<SpectrumAnalyser> analyser(new SpectrumAnalyser(options));
    const float scale = 1.0f;
    if (!analyser->input_ || !analyser->output_ ||
        av_tx_init(&analyser->tx_, &analyser->transform_, AV_TX_FLOAT_RDFT, 0, kWindowSize, &scale,
                   0) < 0)
        return Fail("cannot set up the spectrum transform (out of memory)");
    return analyser;
}

SpectrumAnalyser::SpectrumAnalyser(SpectrumOptions options) : options_(options) {
    window_.resize(kWindowSize);
    double sum = 0;
    for (int i = 0; i < kWindowSize; ++i) {
        window_[i] = static_cast<float>(0.5 - 0.5 * std::cos(2 * kPi * i / kWindowSize));
        sum += window_[i];
    }
    // A sine of amplitude 1 on a bin gives |X| = sum / 2: scale so that it reads 1.
    const double norm = 2.0 / sum;
    for (float& w : window_) w = static_cast<float>(w * norm);
    input_.reset(static_cast<float*>(av_malloc(sizeof(float) * kWindowSize)));
    output_.reset(
        static_cast<AVComplexFloat*>(av_malloc(sizeof(AVComplexFloat) * (kWindowSize / 2 + 1))));

    const double binHz = static_cast<double>(kAnalysisRate) / kWindowSize;
    for (int b = 0; b < kBands; ++b) {
        const double lo = BandEdgeHz(b), hi = BandEdgeHz(b + 1);
        binFirst_[b] = static_cast<int>(std::ceil(lo / binHz));
        binLast_[b] = std::max(binFirst_[b], static_cast<int>(std::ceil(hi / binHz)));
        binAt_[b] = static_cast<float>(BandEdgeHz(b + 0.5) / binHz);
        const double tiltDb = kTiltDbPerOctave * std::log2(BandEdgeHz(b + 0.5) / 1000.0);
        weight_[b] = static_cast<float>(std::pow(10.0, (tiltDb + options_.gainDb) / 20.0));
    }
}

SpectrumAnalyser::~SpectrumAnalyser() {
    av_tx_uninit(&tx_);
}

void SpectrumAnalyser::AnalyseChannel(const AudioClip& clip, ptrdiff_t first, int channel) {
    const auto total = static_cast<ptrdiff_t>(clip.frames());
    for (ptrdiff_t i = 0; i < kWindowSize; ++i) {
        const ptrdiff_t at = first + i;
        const float s =
            at >= 0 && at < total ? clip.samples[static_cast<size_t>(at * 2 + channel)] : 0.0f;
        input_[static_cast<size_t>(i)] = s * window_[static_cast<size_t>(i)];
    }
    transform_(tx_, output_.get(), input_.get(), sizeof(float));
    auto bin = [&](int k) { return std::hypot(output_[k].re, output_[k].im); };
    for (int b = 0; b < kBands; ++b) {
        float m = 0;
        if (binFirst_[b] < binLast_[b]) {
            for (int k = binFirst_[b]; k < binLast_[b]; ++k) m = std::max(m, bin(k));
        } else {
            const int k = static_cast<int>(binAt_[b]);
            const float f = binAt_[b] - static_cast<float>(k);
            m = bin(k) * (1 - f) + bin(k + 1) * f;
        }
        magnitudes_[channel][b] = m;
    }
}

void SpectrumAnalyser::Analyse(const AudioClip& clip, double seconds, Snapshot& snapshot) {
    snapshot.fill(0);
    const auto centre = static_cast<ptrdiff_t>(std::llround(seconds * kAnalysisRate));
    for (int channel = 0; channel < 2; ++channel) {
        AnalyseChannel(clip, centre - kWindowSize / 2, channel);
        uint8_t* bytes = snapshot.data() + kSpectrumOffset[channel];
        for (int b = 0; b < kBands; ++b) {
            const double m = static_cast<double>(magnitudes_[channel][b]) * weight_[b];
            double level = 0;
            switch (options_.scale) {
                case Scale::Loudness:
                    level = kFullLevel * std::pow(m / kLoudnessFull, kLoudnessExponent);
                    break;
                case Scale::Log:
                    level = m > 0 ? (20.0 * std::log10(m) + kFloorDb) / kDbPerLevel : 0.0;
                    break;
                case Scale::Linear:
                    level = kFullLevel * m / kLinearFull;
                    break;
            }
            bytes[b] = static_cast<uint8_t>(std::clamp(level, 0.0, 255.0));
        }
        bytes[kBands - 1] = 0;  // the module never reads band 255, so it stays zero like the rest
    }
}

}  // namespace orvel

namespace orvel {

void LevelSmoother::Apply(Snapshot& snapshot) {
    if (fall_ <= 0) return;
    for (int channel = 0; channel < 2; ++channel) {
        uint8_t* bytes = snapshot.data() + kSpectrumOffset[channel];
        float* held = held_.data() + channel * kBands;
        for (int b = 0; b < kBands; ++b) {
            held[b] = std::max(static_cast<float>(bytes[b]), held[b] - fall_);
            bytes[b] = static_cast<uint8_t>(held[b]);
        }
    }
}

}  // namespace orvel

namespace orvel {

Result<double> AutomaticGainDb(const AudioClip& clip, double start, double seconds, Scale scale) {
    constexpr int kMoments = 240;
    constexpr int kTarget = 14;
    constexpr double kShare = 0.7;  // of the moments below the target
    const int moments = std::max(1, std::min(kMoments, static_cast<int>(seconds * 8)));
    // The share of moments whose loudness reaches the target at `gain`.
    auto loudShare = [&](double gain) -> Result<double> {
        Result<std::unique_ptr<SpectrumAnalyser>> analyser =
            SpectrumAnalyser::Create({scale, gain});
        if (!analyser) return analyser.error();
        Snapshot s{};
        int loud = 0;
        for (int i = 0; i < moments; ++i) {
            (*analyser)->Analyse(clip, start + seconds * (i + 0.5) / moments, s);
            int sum = 0;
            for (int b = 0; b < kBands - 1; ++b)
                sum += (s[kSpectrumOffset[0] + b] + s[kSpectrumOffset[1] + b]) / 2;
            if (sum / (kBands - 1) >= kTarget) ++loud;
        }
        return static_cast<double>(loud) / moments;
    };
    // More gain never makes fewer moments loud: bisect to half a dB.
    double low = -40, high = 40;
    while (high - low > 0.5) {
        const double mid = (low + high) / 2;
        Result<double> share = loudShare(mid);
        if (!share) return share.error();
        (*share >= 1 - kShare ? high : low) = mid;
    }
    return std::round(high * 2) / 2;
}

}  // namespace orvel
