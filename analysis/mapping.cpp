#include "analysis/mapping.h"

#include <algorithm>
#include <cmath>

namespace orvel {

namespace {

constexpr double kTiltDbPerOctave = 3.0;
constexpr double kHistoryLowDb = -110.0;
constexpr double kHistoryStepDb = 0.5;
constexpr int kHistoryBins = 256;
constexpr double kTrackShare = 0.9;    // the reference: this share of the frames is below it
constexpr double kLowShare = 0.1;      // a band's own range, from this share ...
constexpr double kHighShare = 0.9;     // ... to this share of its recent levels
constexpr double kMinSpanDb = 12.0;    // the least range a band is spread over
constexpr double kGateSpanDb = 10.0;   // bands fade out over this much above the shape range
constexpr double kHysteresisDb = 1.0;  // either side of the quiet threshold
constexpr double kLevelSettleSeconds = 1.5;
constexpr double kLevelFollow = 0.8;  // the share of a lasting change of level taken out
constexpr int kMaxAverage = 40;
constexpr double kMiddle = kFullLevel / 2.0;

// loudness: 13 x (m / m13)^0.6, m13 = -54 dB; log: (dB + 80) / 2; linear: 13 x m / m13 at -50 dB
constexpr double kLoudnessExponent = 0.6;
const double kLoudnessFull = std::pow(10.0, -54.0 / 20);
constexpr double kFloorDb = 80.0;
constexpr double kDbPerLevel = 2.0;
const double kLinearFull = std::pow(10.0, -50.0 / 20);

double Db(double power) {
    return 10.0 * std::log10(std::max(power, 1e-30));
}

}  // namespace

void SpectrumMapping::History::Add(double db, double weight, double keep) {
    for (float& b : bins_) b = static_cast<float>(b * keep);
    total_ = total_ * keep + weight;
    const int bin =
        std::clamp(static_cast<int>((db - kHistoryLowDb) / kHistoryStepDb), 0, kHistoryBins - 1);
    bins_[bin] = static_cast<float>(bins_[bin] + weight);
}

double SpectrumMapping::History::Percentile(double share) const {
    if (total_ <= 0) return NAN;
    const double want = share * total_;
    double below = 0;
    for (int i = 0; i < kHistoryBins; ++i) {
        if (below + bins_[i] >= want && bins_[i] > 0)
            return kHistoryLowDb + kHistoryStepDb * (i + (want - below) / bins_[i]);
        below += bins_[i];
    }
    return kHistoryLowDb + kHistoryStepDb * kHistoryBins;
}

void SpectrumMapping::History::Seed(double lowDb, double highDb, double weight) {
    // `weight` spread evenly over [lowDb, highDb), bin by bin.
    const double width = highDb - lowDb;
    for (int i = 0; i < kHistoryBins; ++i) {
        const double from = std::max(lowDb, kHistoryLowDb + kHistoryStepDb * i);
        const double to = std::min(highDb, kHistoryLowDb + kHistoryStepDb * (i + 1));
        if (to > from) bins_[i] = static_cast<float>(bins_[i] + weight * (to - from) / width);
    }
    total_ += weight;
}

void SpectrumMapping::History::Clear() {
    bins_.fill(0);
    total_ = 0;
}

SpectrumMapping::SpectrumMapping(MappingOptions options) : options_(options) {
    for (int b = 0; b < kBands; ++b) {
        const double tiltDb = kTiltDbPerOctave * std::log2(BandEdgeHz(b + 0.5) / 1000.0);
        tilt_[b] = static_cast<float>(std::pow(10.0, (tiltDb + options_.gainDb) / 20.0));
    }
}

void SpectrumMapping::Reset() {
    first_ = true;
    loud_ = false;
    recentValid_ = false;
    track_.Clear();
    for (History& h : bands_) h.Clear();
    held_.fill(0);
}

void SpectrumMapping::Expect(double frameDb) {
    // What music usually is, around the first level heard: frames spread about it with the
    // reference 5 dB above, and every petal band's levels spread over kPriorSpanDb about
    // kPriorBelowReferenceDb under the reference (in the terms the histories keep, after the
    // lasting change of level is taken out), which is about where a band's median lies on the
    // look corpus. Weighing kPriorSeconds of music, it gives way to what is heard within a
    // second; until then the first frames show their bands' differences rather than a ring.
    track_.Seed(frameDb - 15, frameDb + 7.5, kPriorSeconds);
    const double reference = track_.Percentile(kTrackShare);
    const double shift = kLevelFollow * (frameDb - reference);
    for (int i = 1; i <= kPetals; ++i) {
        const double middle = reference - kPriorBelowReferenceDb - shift;
        const double half = kPriorSpanDb / (2 * (kHighShare - kLowShare));
        bands_[i].Seed(middle - half, middle + half, kPriorSeconds);
    }
}

void SpectrumMapping::Map(const BandMagnitudes& left, const BandMagnitudes& right, double seconds,
                          Snapshot& out) {
    out.fill(0);
    if (first_ || !(seconds > 0)) seconds = 1.0 / 60;
    first_ = false;
    const BandMagnitudes* channels[2] = {&left, &right};
    if (options_.scale == Scale::Adaptive) {
        MapAdaptive(channels, seconds, out);
    } else {
        MapFixed(channels, out);
        Ballistics(seconds, out);
    }
}

void SpectrumMapping::Learn(const BandMagnitudes& left, const BandMagnitudes& right,
                            double seconds) {
    if (first_ || !(seconds > 0)) seconds = 1.0 / 60;
    first_ = false;
    const BandMagnitudes* channels[2] = {&left, &right};
    Heard heard;
    if (options_.scale == Scale::Adaptive) Hear(channels, seconds, heard);
}

void SpectrumMapping::Ballistics(double seconds, Snapshot& out) {
    // Only the petal bands, in the levels that show: a raw level far above 13 holds no longer
    // than 13 does.
    const auto fall = static_cast<float>(options_.fallPerSecond * seconds);
    for (int c = 0; c < 2; ++c)
        for (int i = 1; i <= kPetals; ++i) {
            uint8_t& byte = out[kSpectrumOffset[c] + PetalBand(i)];
            float& held = held_[c * (kPetals + 1) + i];
            const auto shown = static_cast<float>(std::min<int>(byte, kFullLevel));
            held = options_.fallPerSecond > 0 ? std::max(shown, held - fall) : shown;
            if (byte < kFullLevel) byte = static_cast<uint8_t>(held);
        }
}

void SpectrumMapping::FillLoudness(int average, int petalSum, Snapshot& out) {
    // Bands 0..254 must add up to 255 x average; the petal bands hold petalSum of it.
    const int carriers = kLoudnessBands - kPetals;
    const int total = std::max(0, kLoudnessBands * average - petalSum);
    int band = 0;
    for (int b = 0; b < kLoudnessBands; ++b) {
        if (IsPetalBand(b)) continue;
        const int value = total / carriers + (band++ < total % carriers ? 1 : 0);
        out[kSpectrumOffset[0] + b] = out[kSpectrumOffset[1] + b] = static_cast<uint8_t>(value);
    }
}

void SpectrumMapping::ShareTheOuterRing(double (&level)[2][kPetals], double (&mono)[kPetals]) {
    // Petals beyond kOuterLevel reach the outer ring; when more than kOuterPetals of them would,
    // the frame's shape above its median is scaled down about the median until that many do.
    // Above kOuterLevel the levels approach kSoftTop smoothly rather than stopping at 13, so
    // the petals out there stay apart too.
    std::sort(mono, mono + kPetals);
    const double median = mono[kPetals / 2];
    const double outer = mono[kPetals - kOuterPetals - 1];  // the first that must stay inside
    const double scale = outer > kOuterLevel && median < kOuterLevel - 1
                             ? (kOuterLevel - median) / (outer - median)
                             : 1.0;
    for (auto& channel : level)
        for (double& l : channel) {
            if (l > median) l = median + (l - median) * scale;
            if (l > kOuterLevel)
                l = kOuterLevel + (kSoftTop - kOuterLevel) *
                                      std::tanh((l - kOuterLevel) / (kSoftTop - kOuterLevel));
        }
}

void SpectrumMapping::MapFixed(const BandMagnitudes* channels[2], Snapshot& out) const {
    for (int c = 0; c < 2; ++c) {
        uint8_t* bytes = out.data() + kSpectrumOffset[c];
        for (int b = 0; b < kLoudnessBands; ++b) {
            const double m = static_cast<double>((*channels[c])[b]) * tilt_[b];
            double level = 0;
            switch (options_.scale) {
                case Scale::Loudness:
                    level = kFullLevel * std::pow(m / kLoudnessFull, kLoudnessExponent);
                    break;
                case Scale::Log:
                    level = m > 0 ? (20.0 * std::log10(m) + kFloorDb) / kDbPerLevel : 0.0;
                    break;
                case Scale::Linear:
                case Scale::Adaptive:  // not mapped here
                    level = kFullLevel * m / kLinearFull;
                    break;
            }
            bytes[b] = static_cast<uint8_t>(std::clamp(level, 0.0, 255.0));
        }
    }
}

bool SpectrumMapping::Hear(const BandMagnitudes* channels[2], double seconds, Heard& heard) {
    // The frame's level: the energy mean of bands 0..254 of both channels, tilted.
    double power = 0;
    for (int c = 0; c < 2; ++c)
        for (int b = 0; b < kLoudnessBands; ++b) {
            const double m = static_cast<double>((*channels[c])[b]) * tilt_[b];
            power += m * m;
        }
    const double frameDb = Db(power / (2 * kLoudnessBands));
    // Silence, or as good as silence for this track: nothing learnt.
    const double known = track_.Percentile(kTrackShare);
    if (frameDb < kSilenceDb || (!std::isnan(known) && frameDb < known - kSilenceBelowDb))
        return false;
    if (!(track_.weight() > 0)) Expect(frameDb);
    track_.Add(frameDb, seconds, std::exp(-seconds / kTrackMemorySeconds));
    const double reference = track_.Percentile(kTrackShare);
    // The level of the last second or two: most of a change of level that lasts is taken out
    // of the shape, so the flower keeps its form through a soft passage (the small glow says
    // that it is soft).
    const double settle = 1 - std::exp(-seconds / kLevelSettleSeconds);
    recent_ = recentValid_ ? recent_ + (frameDb - recent_) * settle : frameDb;
    recentValid_ = true;

    // Each petal band's history.
    heard.frameDb = frameDb;
    heard.reference = reference;
    heard.floorDb = reference - kShapeRangeDb;
    heard.shift = kLevelFollow * (recent_ - reference);
    const double bandKeep = std::exp(-seconds / kBandMemorySeconds);
    for (int i = 1; i <= kPetals; ++i) {
        const int b = PetalBand(i);
        double* bandDb = heard.bandDb[i - 1];
        for (int c = 0; c < 2; ++c) {
            const double m = static_cast<double>((*channels[c])[b]) * tilt_[b];
            bandDb[c] = Db(m * m);
        }
        heard.mono[i - 1] = std::max(
            10.0 *
                std::log10((std::pow(10.0, bandDb[0] / 10) + std::pow(10.0, bandDb[1] / 10)) / 2),
            heard.floorDb);
        bands_[i].Add(heard.mono[i - 1] - heard.shift, seconds, bandKeep);
    }
    return true;
}

void SpectrumMapping::MapAdaptive(const BandMagnitudes* channels[2], double seconds,
                                  Snapshot& out) {
    Heard heard;
    if (!Hear(channels, seconds, heard)) {  // silence: all zeros
        loud_ = false;
        held_.fill(0);
        return;
    }
    // The petal bands: each against its own recent range, faded out far below the reference.
    // The histories learn the gain with the music; it counts as this much above what they know.
    const double gain = options_.gainDb;
    const double floorDb = heard.floorDb, shift = heard.shift;
    // Each band's place in its own range (0 at its median, 1 a span above), per channel and for
    // both together, how far it is above the floor, and what the gain adds to it.
    double place[2][kPetals], gate[2][kPetals], both[kPetals], gained[kPetals];
    for (int i = 0; i < kPetals; ++i) {
        const History& h = bands_[i + 1];
        const double low = h.Percentile(kLowShare), high = h.Percentile(kHighShare);
        const double middle = h.Percentile(0.5);
        const double span = std::max(high - low, kMinSpanDb);
        for (int c = 0; c < 2; ++c) {
            gate[c][i] = std::clamp((heard.bandDb[i][c] - floorDb) / kGateSpanDb, 0.0, 1.0);
            place[c][i] = (heard.bandDb[i][c] - shift - middle) / span;
        }
        both[i] = (heard.mono[i] - shift - middle) / span;
        gained[i] = gain / span;
    }
    // What the bands have in common (their median place) is the music's loudness, which the
    // glows already show. The petals carry the differences between the bands; the common part
    // moves the whole flower out or in, as far as any petal for a small change but never more
    // than kCommonLevels out (kCommonLevelsIn in), so that a beat on every band shows at once
    // yet cannot throw every petal out into a ring.
    std::nth_element(both, both + kPetals / 2, both + kPetals);
    const double common = both[kPetals / 2];
    const double most = common > 0 ? kCommonLevels : kCommonLevelsIn;
    const double moved = most * std::tanh(kFullLevel * common / most);
    double level[2][kPetals], mono[kPetals];
    for (int i = 0; i < kPetals; ++i) {
        for (int c = 0; c < 2; ++c)
            level[c][i] =
                gate[c][i] * (kMiddle + moved + kFullLevel * (place[c][i] - common + gained[i]));
        mono[i] = (level[0][i] + level[1][i]) / 2;
    }
    ShareTheOuterRing(level, mono);
    for (int c = 0; c < 2; ++c)
        for (int i = 0; i < kPetals; ++i)
            out[kSpectrumOffset[c] + PetalBand(i + 1)] =
                static_cast<uint8_t>(std::clamp(level[c][i], 0.0, static_cast<double>(kFullLevel)));
    Ballistics(seconds, out);
    int petalSum = 0;
    for (int i = 1; i <= kPetals; ++i) petalSum += PetalLevel(out, i);

    // The other bands: the frame's loudness, read by the module as its average.
    const double threshold =
        heard.reference - kQuietBelowDb - gain + (loud_ ? -kHysteresisDb : kHysteresisDb);
    const double above = heard.frameDb - threshold;
    const int average =
        above > 0 ? std::clamp(10 + static_cast<int>(std::lround(above)), 11, kMaxAverage)
                  : std::clamp(10 + static_cast<int>(std::lround(above)), 0, kQuietAverage);
    loud_ = average > kQuietAverage;
    FillLoudness(average, petalSum, out);
}

}  // namespace orvel
