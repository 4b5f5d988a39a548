// The page's analysis as built for WebAssembly: a browser analyser's decibels (Blackman window,
// |X[k]| / N, as an AnalyserNode computes them) become the analysis's units, where a full-scale
// sine reads 1, and silence (-Infinity everywhere) draws nothing. Plain C++; ends with
// "N passed, N failed".
#include "analysis/analyser.h"

#include <cmath>
#include <cstdio>
#include <vector>

using namespace orvel;

namespace {

// What an AnalyserNode reports for `samples`: Blackman window (alpha 0.16), DFT, |X[k]| / N, in
// dB, for bins 0 .. N/2 - 1.
std::vector<float> AnalyserDecibels(const std::vector<double>& samples) {
    const size_t n = samples.size();
    std::vector<float> out(n / 2);
    for (size_t k = 0; k < n / 2; ++k) {
        double re = 0, im = 0;
        for (size_t i = 0; i < n; ++i) {
            const double x = 2 * M_PI * static_cast<double>(i) / static_cast<double>(n);
            const double w = 0.42 - 0.5 * std::cos(x) + 0.08 * std::cos(2 * x);
            re += samples[i] * w * std::cos(x * static_cast<double>(k));
            im -= samples[i] * w * std::sin(x * static_cast<double>(k));
        }
        out[k] = static_cast<float>(20 * std::log10(std::hypot(re, im) / static_cast<double>(n)));
    }
    return out;
}

float Loudest(const BandMagnitudes& bands) {
    float top = 0;
    for (float b : bands) top = std::max(top, b);
    return top;
}

}  // namespace

int main() {
    int passed = 0, failed = 0;
    auto report = [&](bool ok, const char* what) {
        std::printf("%s %s\n", ok ? "ok    " : "FAILED", what);
        ok ? ++passed : ++failed;
    };

    const int size = 1024, bin = 64;  // 3 kHz at 48 kHz, on a bin
    MappingOptions options;
    options.scale = Scale::Loudness;
    DecibelAnalyser analyser(size, 48000, options);
    std::vector<double> sine(size), half(size);
    for (int i = 0; i < size; ++i) {
        sine[i] = std::sin(2 * M_PI * bin * i / size);
        half[i] = sine[i] / 2;
    }
    const std::vector<float> full = AnalyserDecibels(sine), halved = AnalyserDecibels(half);
    std::copy(full.begin(), full.end(), analyser.decibels(0));
    std::copy(halved.begin(), halved.end(), analyser.decibels(1));
    Snapshot snapshot{};
    analyser.Analyse(0, snapshot);
    const float left = Loudest(analyser.magnitudes(0)), right = Loudest(analyser.magnitudes(1));
    std::printf("full scale reads %.6f, half scale %.6f\n", left, right);
    report(std::fabs(left - 1) < 1e-4f, "a full-scale sine reads 1");
    report(std::fabs(right - 0.5f) < 1e-4f, "a half-scale sine reads 0.5");

    for (int c = 0; c < 2; ++c) std::fill_n(analyser.decibels(c), size / 2, -INFINITY);
    analyser.Analyse(1.0 / 60, snapshot);
    bool silent = true;
    for (uint8_t b : snapshot) silent = silent && b == 0;
    report(silent, "silence gives an empty snapshot");

    std::printf("%d passed, %d failed\n", passed, failed);
    return failed ? 1 : 0;
}
