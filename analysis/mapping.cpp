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
constexpr double kLowShare = 0.1;      // the bass's recent range, from this share ...
constexpr double kHighShare = 0.9;     // ... to this share of its levels
constexpr double kGateSpanDb = 10.0;   // petals fade out over this much above the shape range
constexpr double kHysteresisDb = 1.0;  // either side of the quiet threshold
constexpr int kMaxAverage = 40;
// The loudness meter rises within kLoudnessRise s and falls within kLoudnessFall s, about as a
// momentary loudness meter's 400 ms does; the bass rises at once and falls within kBassFall s,
// as a kick does.
constexpr double kLoudnessRise = 0.05, kLoudnessFall = 0.3, kBassFall = 0.12;
constexpr double kBassLowHz = 40.0, kBassHighHz = 150.0;
constexpr double kMinPulseDb = 6.0;  // the least range of the bass the pulse spans
// The size's scale: kStrayScale times how far the loudness usually strays from its usual level
// (kPriorStrayDb before anything is known), within kLeastScaleDb to kMostScaleDb.
constexpr double kPriorStrayDb = 3.0, kMostStrayDb = 20.0, kStrayScale = 1.5;
constexpr double kLeastScaleDb = 2.0, kMostScaleDb = 8.0;
// The petals: the fourth longest marks where long petals begin (kLongPetals of them stand out),
// each a smooth step of kSharpness a mean deviation wide, half of its place coming from its
// rank; kOwnLevels of a mean deviation keeps each one's own difference; a petal differing by
// less than kLeastSpreadDb from the others is not blown up to a whole deviation.
constexpr int kLongPetals = 3;
constexpr double kSharpness = 3.0, kRankShare = 0.5, kOwnLevels = 0.7, kLeastSpreadDb = 1.5;
// The petals' smoothing at pace 1 (less when faster); a petal rises in kShapeRiseShare of it,
// so that an onset shows on its own picture.
constexpr double kShapeSeconds = 0.035, kShapeRiseShare = 0.25;
// The pace: the activity (how far the loudness leaps above its last kMomentSeconds, dB) over
// kActivitySeconds; at kActivityAtPace1 the pace is 1, and kActivityPerDoubling times more
// (or less) doubles (or halves) it.
constexpr double kMomentSeconds = 0.1, kActivitySeconds = 3.0;
constexpr double kActivityAtPace1 = 1.5, kActivityPerDoubling = 2.0;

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

namespace {

// The power weight of K-weighting (the loudness meters' curve: a high-pass about 60 Hz, +4 dB
// above 2 kHz), a rough form of it that is enough to rank moments by loudness.
double KWeight(double hz) {
    const double highPass = std::pow(hz / 60.0, 4) / (1 + std::pow(hz / 60.0, 4));
    const double shelf = 1 + (std::pow(10.0, 0.4) - 1) / (1 + std::pow(1500.0 / hz, 2));
    return highPass * shelf;
}

double Median(double* values, int n) {
    std::nth_element(values, values + n / 2, values + n);
    return values[n / 2];
}

}  // namespace

SpectrumMapping::SpectrumMapping(MappingOptions options) : options_(options) {
    for (int b = 0; b < kBands; ++b) {
        const double hz = BandEdgeHz(b + 0.5);
        const double tiltDb = kTiltDbPerOctave * std::log2(hz / 1000.0);
        tilt_[b] = static_cast<float>(std::pow(10.0, (tiltDb + options_.gainDb) / 20.0));
        // A band's magnitude is that of the strongest component in it: its power over the band's
        // width estimates the band's share of the loudness.
        width_[b] = static_cast<float>(BandEdgeHz(b + 1) - BandEdgeHz(b));
        loudness_[b] =
            static_cast<float>(KWeight(hz) * width_[b] * std::pow(10.0, options_.gainDb / 10.0));
    }
    const int low = BandOfHz(std::min(options_.lowHz, options_.highHz));
    const int high = BandOfHz(std::max(options_.lowHz, options_.highHz));
    ranged_ = low != PetalBand(1) || high != PetalBand(kPetals);
    rangeLow_ = low;
    rangeStep_ = static_cast<double>(high - low) / (PetalBand(kPetals) - PetalBand(1));
}

double SpectrumMapping::PetalMagnitude(const BandMagnitudes& channel, int band) const {
    if (!ranged_) return static_cast<double>(channel[band]) * tilt_[band];
    const double at = std::clamp(rangeLow_ + (band - PetalBand(1)) * rangeStep_, 0.0,
                                 static_cast<double>(kLoudnessBands - 1));
    const int below = std::min(static_cast<int>(at), kLoudnessBands - 2);
    const double share = at - below;
    const auto tilted = [&](int b) { return static_cast<double>(channel[b]) * tilt_[b]; };
    return tilted(below) * (1 - share) + tilted(below + 1) * share;
}

void SpectrumMapping::Reset() {
    first_ = true;
    loud_ = false;
    track_.Clear();
    bass_.Clear();
    metered_ = false;
    pace_ = 1;
    held_.fill(0);
}

void SpectrumMapping::Expect(double frameDb, double bassDb) {
    // What music usually is, around the first levels heard: a spread of frames about them, with
    // the reference 5 dB above. Weighing kPriorSeconds of music, it gives way to what is heard
    // within a second.
    track_.Seed(frameDb - 15, frameDb + 7.5, kPriorSeconds);
    bass_.Seed(bassDb - 10, bassDb + 10, kPriorSeconds);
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

void SpectrumMapping::ShareTheOuterRing(double (&level)[kPetals]) {
    // Petals beyond kOuterLevel reach the outer ring; when more than kOuterPetals of them would,
    // the frame's shape above its median is scaled down about the median until that many do.
    // Above kOuterLevel the levels approach kSoftTop smoothly rather than stopping at 13, so
    // the petals out there stay apart too.
    double sorted[kPetals];
    std::copy(level, level + kPetals, sorted);
    std::sort(sorted, sorted + kPetals);
    const double median = sorted[kPetals / 2];
    const double outer = sorted[kPetals - kOuterPetals - 1];  // the first that must stay inside
    const double scale = outer > kOuterLevel && median < kOuterLevel - 1
                             ? (kOuterLevel - median) / (outer - median)
                             : 1.0;
    for (double& l : level) {
        if (l > median) l = median + (l - median) * scale;
        if (l > kOuterLevel)
            l = kOuterLevel +
                (kSoftTop - kOuterLevel) * std::tanh((l - kOuterLevel) / (kSoftTop - kOuterLevel));
    }
}

void SpectrumMapping::MapFixed(const BandMagnitudes* channels[2], Snapshot& out) const {
    for (int c = 0; c < 2; ++c) {
        uint8_t* bytes = out.data() + kSpectrumOffset[c];
        for (int b = 0; b < kLoudnessBands; ++b) {
            const double m = IsPetalBand(b) ? PetalMagnitude(*channels[c], b)
                                            : static_cast<double>((*channels[c])[b]) * tilt_[b];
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
    // The frame's level: the energy mean of bands 0..254 of both channels, tilted; its loudness
    // and its bass.
    double power = 0, loudness = 0, bass = 0;
    std::array<double, kPetals> petalPower{};
    const int bassFirst = BandOfHz(kBassLowHz), bassLast = BandOfHz(kBassHighHz);
    for (int c = 0; c < 2; ++c)
        for (int b = 0; b < kLoudnessBands; ++b) {
            const double raw = static_cast<double>((*channels[c])[b]);
            const double m = raw * tilt_[b];
            power += m * m;
            loudness += raw * raw * loudness_[b];
            if (b >= bassFirst && b <= bassLast) bass += raw * raw * width_[b];
            const int petal = (b + kPetalStride / 2) / kPetalStride;
            if (petal >= 1 && petal <= kPetals) {
                const double p = ranged_ ? PetalMagnitude(*channels[c], b) : m;
                petalPower[petal - 1] += p * p;
            }
        }
    const double frameDb = Db(power / (2 * kLoudnessBands));
    // Silence, or as good as silence for this track: nothing learnt.
    const double known = track_.Percentile(kTrackShare);
    if (frameDb < kSilenceDb || (!std::isnan(known) && frameDb < known - kSilenceBelowDb))
        return false;
    const double loudnessDb = Db(loudness), bassDb = Db(bass);
    if (!(track_.weight() > 0)) Expect(frameDb, bassDb);
    const auto keep = [seconds](double memory) { return std::exp(-seconds / memory); };
    const auto follow = [seconds](double time) { return 1 - std::exp(-seconds / time); };
    track_.Add(frameDb, seconds, keep(kTrackMemorySeconds));
    bass_.Add(bassDb, seconds, keep(kBeatMemorySeconds));
    heard.frameDb = frameDb;
    heard.reference = track_.Percentile(kTrackShare);
    const double floorDb = heard.reference - kShapeRangeDb;

    // The petals' thirds of an octave, against the frame's median petal.
    double petalDb[kPetals], relative[kPetals], sorted[kPetals];
    for (int i = 0; i < kPetals; ++i) {
        petalDb[i] = Db(petalPower[i] / (2 * kPetalStride));
        sorted[i] = petalDb[i];
    }
    const double centre = Median(sorted, kPetals);
    for (int i = 0; i < kPetals; ++i) relative[i] = std::max(petalDb[i], floorDb) - centre;

    // The meters. The activity is how far the loudness leaps above where it was a moment ago
    // (onsets), in dB, over kActivitySeconds; it sets the pace.
    if (!metered_) {
        metered_ = true;
        loudnessDb_ = usualDb_ = momentDb_ = loudnessDb;
        heardSeconds_ = 0;
        strayDb_ = kPriorStrayDb;
        bassDb_ = bassDb;
        activity_ = kActivityAtPace1;
        for (int i = 0; i < kPetals; ++i) lasting_[i] = shape_[i] = relative[i];
    }
    activity_ += (std::max(0.0, loudnessDb - momentDb_) - activity_) * follow(kActivitySeconds);
    momentDb_ += (loudnessDb - momentDb_) * follow(kMomentSeconds);
    // The loudness meter rises in decibels, so that an onset shows as it enters the window, and
    // falls as a mean of power, as a loudness meter's does.
    if (loudnessDb > loudnessDb_)
        loudnessDb_ += (loudnessDb - loudnessDb_) * follow(kLoudnessRise);
    else
        loudnessDb_ = Db(std::pow(10.0, loudnessDb_ / 10) +
                         (std::pow(10.0, loudnessDb / 10) - std::pow(10.0, loudnessDb_ / 10)) *
                             follow(kLoudnessFall));
    bassDb_ = bassDb > bassDb_ ? bassDb : bassDb_ + (bassDb - bassDb_) * follow(kBassFall);
    pace_ = std::clamp(
        std::pow(2.0, std::log(activity_ / kActivityAtPace1) / std::log(kActivityPerDoubling)),
        kSlowestPace, kFastestPace);

    // The size: the loudness against the music's usual loudness (over kLoudnessMemorySeconds,
    // so that a crescendo grows the flower and a break shrinks it), and the bass's pulse
    // against its own recent range.
    heardSeconds_ += seconds;
    // Both run as means of all that was heard until kLoudnessMemorySeconds, then forget: the
    // usual loudness in power (so that a fade-in counts for little), and how far the loudness
    // strays from it, which sets the scale (so that a compressed master still pulses).
    const double share = seconds / std::min(heardSeconds_, kLoudnessMemorySeconds);
    usualDb_ = Db(std::pow(10.0, usualDb_ / 10) +
                  (std::pow(10.0, loudnessDb_ / 10) - std::pow(10.0, usualDb_ / 10)) * share);
    strayDb_ += (std::min(std::abs(loudnessDb_ - usualDb_), kMostStrayDb) - strayDb_) * share;
    const double scaleDb = std::clamp(kStrayScale * strayDb_, kLeastScaleDb, kMostScaleDb);
    const double low = bass_.Percentile(kLowShare), high = bass_.Percentile(kHighShare);
    const double pulse = (bassDb_ - bass_.Percentile(0.5)) / std::max(high - low, kMinPulseDb);
    const double louder = loudnessDb_ - usualDb_ + options_.gainDb;
    const double size = std::clamp(kSizeMiddle + kSizeSwing * std::tanh(louder / scaleDb) +
                                       kPulseLevels * std::clamp(pulse, -0.5, 1.0),
                                   kSmallest, kLargest);
    // The petals: the lasting shape counts kLastingShare, its changes in full, smoothed over a
    // time the pace sets.
    double difference[kPetals], mean = 0, deviation = 0;
    const double shapeTime = kShapeSeconds / (pace_ * pace_);
    const double shapeRise = follow(shapeTime * kShapeRiseShare), shapeFall = follow(shapeTime);
    for (int i = 0; i < kPetals; ++i) {
        lasting_[i] += (relative[i] - lasting_[i]) * follow(kShapeMemorySeconds);
        const double d = kLastingShare * lasting_[i] + (relative[i] - lasting_[i]);
        shape_[i] += (d - shape_[i]) * (d > shape_[i] ? shapeRise : shapeFall);
        mean += shape_[i] / kPetals;
    }
    for (int i = 0; i < kPetals; ++i) deviation += std::abs(shape_[i] - mean) / kPetals;
    // In units of the frame's mean deviation, so every frame shows its differences: the
    // kLongPetals longest reach out to kLongLevels above the size, the others stay down to
    // kShortLevels under it, each by a smooth step and by its rank, its own difference on top.
    // A few long petals apart from the rest make a flower; many as long make a ring.
    const double unit = std::max(deviation, kLeastSpreadDb);
    for (int i = 0; i < kPetals; ++i) difference[i] = (shape_[i] - mean) / unit;
    int order[kPetals];
    for (int i = 0; i < kPetals; ++i) order[i] = i;
    std::sort(order, order + kPetals, [&difference](int a, int b) {
        return difference[a] > difference[b] || (difference[a] == difference[b] && a < b);
    });
    const double step = difference[order[kLongPetals]];
    for (int k = 0; k < kPetals; ++k) {
        const int i = order[k];
        const double gate = std::clamp((petalDb[i] - floorDb) / kGateSpanDb, 0.0, 1.0);
        const double apart = 1 / (1 + std::exp(-kSharpness * (difference[i] - step)));
        const double out = kRankShare * (1 - k / (kPetals - 1.0)) + (1 - kRankShare) * apart;
        heard.level[i] = gate * (size - kShortLevels + (kShortLevels + kLongLevels) * out +
                                 kOwnLevels * std::clamp(difference[i], -2.0, 2.0));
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
    const double gain = options_.gainDb;
    ShareTheOuterRing(heard.level);
    for (int c = 0; c < 2; ++c)
        for (int i = 0; i < kPetals; ++i)
            out[kSpectrumOffset[c] + PetalBand(i + 1)] = static_cast<uint8_t>(
                std::clamp(heard.level[i], 0.0, static_cast<double>(kFullLevel)));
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
