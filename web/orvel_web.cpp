#include "web/orvel_web.h"

#include <algorithm>
#include <cmath>
#include <new>
#include <vector>

#include "analysis/bands.h"
#include "analysis/mapping.h"
#include "frame/render_path.h"
#include "module/module_info.h"
#include "engine/surface_size.h"
#include "engine/trails.h"

namespace orvel {

namespace {

constexpr double kMostStepsAtOnce = 60;

// The Web Audio analyser windows with a Blackman window (alpha 0.16: 0.42 - 0.5 cos + 0.08 cos 2x,
// whose periodic sum is 0.42 N) and scales |X[k]| by 1/N, so a full-scale sine centred on a bin
// reads 0.21 there; the analysis library's units read 1.
constexpr float kAnalyserToUnits = 1.0f / 0.21f;

const ModuleInfo& Module() {
    static const ModuleInfo& info = []() -> const ModuleInfo& {
        const ModuleInfo& m = *QueryModule();
        m.initialize();
        return m;
    }();
    return info;
}

}  // namespace

struct WebAnalysis {
    WebAnalysis(int size, double sampleRate, MappingOptions options)
        : layout(size, sampleRate),
          mapping(options),
          // Silence until the first analyser data arrives.
          decibels{std::vector<float>(size / 2, -INFINITY),
                   std::vector<float>(size / 2, -INFINITY)},
          bins(layout.bins(), 0.0f) {}

    BandLayout layout;
    SpectrumMapping mapping;
    std::vector<float> decibels[2];
    std::vector<float> bins;  // one more than the analyser gives: the Nyquist bin stays 0
    BandMagnitudes bands[2]{};
    Snapshot snapshot{};
};

struct WebPicture {
    WebPicture(int width, int height, double fade) : trails(Module().render, width, height, fade) {}

    Trails trails;
    double origin = -1;  // the caller's count of the step before this picture's first
};

}  // namespace orvel

using orvel::WebAnalysis;
using orvel::WebPicture;

extern "C" {

WebAnalysis* OrvelAnalysisCreate(int32_t fftSize, double sampleRate, int32_t scale, double gainDb,
                                 double fallPerSecond) {
    const bool powerOfTwo = fftSize >= 32 && fftSize <= 32768 && (fftSize & (fftSize - 1)) == 0;
    if (!powerOfTwo || !(sampleRate >= 3000 && sampleRate <= 768000) || scale < 0 || scale > 3 ||
        !std::isfinite(gainDb) || !(fallPerSecond >= 0)) {
        return nullptr;
    }
    orvel::MappingOptions options;
    options.scale = static_cast<orvel::Scale>(scale);
    options.gainDb = gainDb;
    options.fallPerSecond = fallPerSecond;
    return new (std::nothrow) WebAnalysis(fftSize, sampleRate, options);
}

void OrvelAnalysisDestroy(WebAnalysis* analysis) {
    delete analysis;
}

float* OrvelAnalysisDecibels(WebAnalysis* analysis, int32_t channel) {
    return channel == 0 || channel == 1 ? analysis->decibels[channel].data() : nullptr;
}

const uint8_t* OrvelAnalysisMap(WebAnalysis* analysis, double seconds) {
    for (int c = 0; c < 2; ++c) {
        const std::vector<float>& db = analysis->decibels[c];
        for (size_t k = 0; k < db.size(); ++k) {
            // -Infinity (silence) becomes 0; NaN, which no analyser should give, too.
            const float m = std::pow(10.0f, db[k] / 20.0f) * orvel::kAnalyserToUnits;
            analysis->bins[k] = std::isfinite(m) ? m : 0.0f;
        }
        analysis->layout.Gather(analysis->bins.data(), analysis->bands[c]);
    }
    analysis->mapping.Map(analysis->bands[0], analysis->bands[1], seconds, analysis->snapshot);
    return analysis->snapshot.data();
}

const float* OrvelAnalysisBands(WebAnalysis* analysis, int32_t channel) {
    return channel == 0 || channel == 1 ? analysis->bands[channel].data() : nullptr;
}

WebPicture* OrvelPictureCreate(int32_t width, int32_t height, double fade) {
    if (width < 1 || height < 1 || width > 16384 || height > 16384 || !(fade >= 0 && fade <= 1)) {
        return nullptr;
    }
    return new (std::nothrow) WebPicture(width, height, fade);
}

void OrvelPictureDestroy(WebPicture* picture) {
    delete picture;
}

int32_t OrvelPictureStepTo(WebPicture* picture, double due, const uint8_t* snapshot) {
    if (!std::isfinite(due)) return 0;
    if (picture->origin < 0) picture->origin = due - 1;
    const int64_t before = picture->trails.steps();
    // After a long gap (a hidden tab gets no animation frames) the trail has faded out and the
    // steps missed would cost seconds of catching up: the clock moves on by the excess instead.
    if (due - picture->origin - static_cast<double>(before) > orvel::kMostStepsAtOnce) {
        picture->origin = due - static_cast<double>(before) - orvel::kMostStepsAtOnce;
    }
    const auto total = static_cast<int64_t>(due - picture->origin);
    auto& s = *reinterpret_cast<const orvel::Snapshot*>(snapshot);
    picture->trails.StepTo(total, s);
    return static_cast<int32_t>(picture->trails.steps() - before);
}

const uint32_t* OrvelPicturePixels(const WebPicture* picture) {
    return picture->trails.pixels();
}

int32_t OrvelSurfaceSize(int32_t width, int32_t height, double zoom) {
    const orvel::SurfaceSize size =
        orvel::SurfaceFor(std::clamp(width, 1, 16384), std::clamp(height, 1, 16384), zoom);
    return size.width * 65536 + size.height;
}

double OrvelDefaultFallPerSecond(void) {
    return orvel::kDefaultFallPerSecond;
}

const char* OrvelRenderPath(void) {
    return orvel::ActiveRenderPath();
}
}
