/*
 * Reduces a run of pictures and its sound to the figures of the look. LookCounter::Add bumps the
 * running counts in figures_ and appends one Picture record; Heard then completes the last record
 * with the meters' readings. figures() copies the counts and works out the onsets, the sync and
 * the size correlations from the stored records. LoudnessMeter, FluxMeter and the two-picture
 * histories carry state from call to call, so sound and pictures must come in order, without gaps.
 */
#include "host/cli/look_figures.h"

#include <algorithm>
#include <cmath>

namespace orvel {

namespace {

constexpr double kPi = 3.14159265358979323846;
constexpr double kFluxFloorDb = -90.0;
constexpr double kOnsetShare = 0.1;  // the strongest tenth of the flux ...
constexpr int kOnsetAfter = 2;       // ... and the pictures after each
// Three pictures at 60 a second: the sync search reaches 50 ms either way.
constexpr int kMaxSyncLag = 3;
constexpr double kLoudestSilenceLufs = -50.0;  // quieter pictures are left out of the loudness
constexpr double kQuietestBassDb = -100.0;     // and of the bass

// The ranks of `x` (0 for the smallest), ties given their mean rank.
std::vector<double> Ranks(const std::vector<double>& x) {
    // Indices are sorted, not values, so that each rank can be written back at its value's own
    // place.
    std::vector<size_t> order(x.size());
    for (size_t i = 0; i < order.size(); ++i) order[i] = i;
    std::sort(order.begin(), order.end(), [&x](size_t a, size_t b) { return x[a] < x[b]; });
    std::vector<double> rank(x.size());
    for (size_t i = 0; i < order.size();) {
        size_t j = i;
        while (j + 1 < order.size() && x[order[j + 1]] == x[order[i]]) ++j;
        // Equal values share the mean of their positions: {5, 3, 5} gets the ranks {1.5, 0, 1.5}.
        for (size_t k = i; k <= j; ++k)
            rank[order[k]] = (static_cast<double>(i) + static_cast<double>(j)) / 2;
        i = j + 1;
    }
    return rank;
}

// One lane at the threshold is enough, and the top byte is ignored: 0x00600000 is lit, as 0x60 is
// 96.
bool Lit(uint32_t w) {
    return ((w >> 16) & 0xFF) >= kRingLitLane || ((w >> 8) & 0xFF) >= kRingLitLane ||
           (w & 0xFF) >= kRingLitLane;
}

// The correlation of x[t] with y[t + lag], over the t where both exist; 0 when either is flat.
double Correlation(const std::vector<double>& x, const std::vector<double>& y, int lag) {
    const auto n = static_cast<int64_t>(x.size());
    double sx = 0, sy = 0, sxx = 0, syy = 0, sxy = 0;
    int64_t count = 0;
    // Starting at -lag keeps t + lag from going below 0. With 10 values and a lag of -3, t runs
    // over 3..9 against y's 0..6. Only x's size is looked at, so y must be at least as long.
    for (int64_t t = std::max<int64_t>(0, -lag); t < n && t + lag < n; ++t) {
        const double a = x[t], b = y[t + lag];
        sx += a, sy += b, sxx += a * a, syy += b * b, sxy += a * b;
        ++count;
    }
    if (count < 2) return 0;
    const auto n2 = static_cast<double>(count);
    // These are n times the variances; the covariance below carries the same factor, which cancels
    // in the quotient.
    const double vx = sxx - sx * sx / n2, vy = syy - sy * sy / n2;
    // Written as a negation so that NaN, and a flat series whose rounding leaves a value just
    // below 0, also give 0.
    if (!(vx > 0) || !(vy > 0)) return 0;
    return (sxy - sx * sy / n2) / std::sqrt(vx * vy);
}

}  // namespace

double RingCoverage(const uint32_t* pixels, int width, int height) {
    constexpr int kAngles = 360;
    const int cx = width / 2, cy = height / 2;
    int lit = 0;
    for (int a = 0; a < kAngles; ++a) {
        const double angle = 2 * kPi * a / kAngles;
        bool on = false;
        // A ray stops at its first lit word, so a thin ring anywhere between the two radii counts
        // as much as a thick one.
        for (int r = 58; r <= 72 && !on; ++r) {
            const int x = cx + static_cast<int>(std::lround(r * std::cos(angle)));
            const int y = cy + static_cast<int>(std::lround(r * std::sin(angle)));
            // Points off the surface count as unlit: at a width of 100, angle 0 starts at x = 50 +
            // 58 = 108 and can never be lit.
            if (x < 0 || y < 0 || x >= width || y >= height) continue;
            on = Lit(pixels[static_cast<size_t>(y) * width + x]);
        }
        lit += on;
    }
    return static_cast<double>(lit) / kAngles;
}

// Works out each word's sector and distance once, so that measuring a picture needs no
// trigonometry. The table holds indices for this width and height; a surface passed later must
// have the same size, which is not checked.
OutlineMeter::OutlineMeter(int width, int height) {
    const int cx = width / 2, cy = height / 2;
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            // The centre has no direction, and its distance of 0 could not raise a reach.
            if (x == cx && y == cy) continue;
            const double angle = std::atan2(y - cy, x - cx);  // -pi..pi
            // Negative angles are turned into pi..2 pi first. Straight along +y is a quarter turn,
            // sector 16; straight along -y is -pi/2, so three quarters, sector 48.
            const auto sector = static_cast<int>(
                std::floor((angle < 0 ? angle + 2 * kPi : angle) / (2 * kPi) * kSectors));
            // The min keeps an angle that rounds up to a full turn, which would give sector 64,
            // inside the array.
            words_.push_back({y * width + x, static_cast<int16_t>(std::min(sector, kSectors - 1)),
                              static_cast<float>(std::hypot(x - cx, y - cy))});
        }
}

Reach OutlineMeter::Measure(const uint32_t* pixels) const {
    Reach reach{};
    for (const Word& w : words_)
        if (Lit(pixels[w.index])) reach[w.sector] = std::max(reach[w.sector], w.distance);
    return reach;
}

Reach OutlineMeter::MeasureBright(const uint32_t* pixels, bool& lit) const {
    Reach reach{};
    lit = false;
    for (const Word& w : words_) {
        const uint32_t p = pixels[w.index];
        // The weights add up to 4, so luma stays in 0..255. Pure green at 255 gives 510 / 4 = 127:
        // enough to be lit, but not bright.
        const int luma = (static_cast<int>(p & 0xFF) + 2 * static_cast<int>((p >> 8) & 0xFF) +
                          static_cast<int>((p >> 16) & 0xFF)) /
                         4;
        lit = lit || luma > kLitLuma;
        if (luma > kBrightLuma) reach[w.sector] = std::max(reach[w.sector], w.distance);
    }
    return reach;
}

bool ViewerRound(const Reach& bright) {
    double mean = 0, squares = 0;
    for (float r : bright) {
        // One sector without a bright word means a gap in the outline, which settles it before any
        // deviation is taken.
        if (!(r > 0)) return false;
        mean += r / kSectors;
    }
    for (float r : bright) squares += (r - mean) * (r - mean) / kSectors;
    // A deviation forgives a rough edge that the largest difference would not: half the sectors at
    // 60 and half at 64 deviate by 2 and pass, though they differ by 4.
    return std::sqrt(squares) < kRoundWithinPx;
}

namespace {

// The window lengths below and the filters' coefficients hold at this rate only; nothing here
// resamples.
constexpr double kMeterRate = 48000;
constexpr size_t kMomentaryFrames = 19200;  // 400 ms
constexpr size_t kBassFrames = 1600;        // 1/30 s

// Takes a power, not an amplitude, hence 10 and not 20. The floor keeps log10 away from 0 and
// makes silence -120 dB.
double Decibels(double power) {
    return 10 * std::log10(std::max(power, 1e-12));
}

}  // namespace

double LoudnessMeter::Biquad::Run(double x) {
    const double y = b0 * x + b1 * x1 + b2 * x2 - a1 * y1 - a2 * y2;
    // The older values are moved before the newer ones overwrite them. This state lasts between
    // calls, so each channel and each filter needs a Biquad of its own.
    x2 = x1, x1 = x, y2 = y1, y1 = y;
    return y;
}

// The two-pole Butterworth filters FFmpeg's lowpass and highpass give by default.
LoudnessMeter::Biquad LoudnessMeter::LowPass(double hz) {
    const double w = 2 * kPi * hz / kMeterRate, alpha = std::sin(w) / (2 * std::sqrt(0.5));
    const double a0 = 1 + alpha, c = std::cos(w);
    // Everything is divided by a0 because Run takes it as 1. The order is that of Biquad's fields:
    // b0, b1, b2, a1, a2.
    return {(1 - c) / 2 / a0, (1 - c) / a0, (1 - c) / 2 / a0, -2 * c / a0, (1 - alpha) / a0};
}

LoudnessMeter::Biquad LoudnessMeter::HighPass(double hz) {
    const double w = 2 * kPi * hz / kMeterRate, alpha = std::sin(w) / (2 * std::sqrt(0.5));
    const double a0 = 1 + alpha, c = std::cos(w);
    // The b terms add up to 0, so a constant offset in the sound is removed.
    return {(1 + c) / 2 / a0, -(1 + c) / a0, (1 + c) / 2 / a0, -2 * c / a0, (1 - alpha) / a0};
}

void LoudnessMeter::Add(const float* stereo, int64_t frames) {
    // Both windows start as zeros, as if silence came before the sound: until 400 ms have been
    // added, the momentary loudness reads low.
    if (weighted_.empty()) {
        weighted_.assign(kMomentaryFrames, 0.0);
        low_.assign(kBassFrames, 0.0);
    }
    for (int64_t i = 0; i < frames; ++i) {
        double power = 0;
        for (int c = 0; c < 2; ++c) {
            const double k = curve_[c].Run(shelf_[c].Run(stereo[2 * i + c]));
            // The channels' powers are added, not averaged: the same tone in both reads 3 dB above
            // the tone in one.
            power += k * k;
        }
        // A running sum over a circular buffer: the slot still holds the power of 19200 frames
        // ago, so it must be subtracted before it is overwritten.
        sum_ += power - weighted_[at_];
        weighted_[at_] = power;
        at_ = (at_ + 1) % kMomentaryFrames;
        // The bass is measured on the mean of the channels, so bass in opposite phase cancels out.
        const double mono = (stereo[2 * i] + stereo[2 * i + 1]) / 2;
        const double b = bassLow_.Run(bassHigh_.Run(mono));
        lowSum_ += b * b - low_[lowAt_];
        low_[lowAt_] = b * b;
        lowAt_ = (lowAt_ + 1) % kBassFrames;
    }
}

double LoudnessMeter::momentary() const {
    // Rounding in the running sum can leave it slightly below 0 after loud sound, hence the max.
    return -0.691 + Decibels(std::max(sum_, 0.0) / kMomentaryFrames);
}

double LoudnessMeter::bass() const {
    return Decibels(std::max(lowSum_, 0.0) / kBassFrames);
}

double FluxMeter::Add(const BandMagnitudes& left, const BandMagnitudes& right) {
    double rise = 0;
    const BandMagnitudes* channels[2] = {&left, &right};
    for (int c = 0; c < 2; ++c)
        for (int b = 0; b < kLoudnessBands; ++b) {
            const double m = (*channels[c])[b];
            // The inner floor keeps log10 away from 0, the outer one keeps changes below -90 dB
            // from counting. A band going from 0 to 0.01 rises from -90 to -40 dB, so by 50.
            const auto db =
                static_cast<float>(std::max(kFluxFloorDb, 20.0 * std::log10(std::max(m, 1e-30))));
            float& before = previous_[c * kBands + b];
            // The first picture has nothing to rise from and gives 0; it only fills previous_.
            if (have_) rise += std::max(0.0f, db - before);
            before = db;
        }
    have_ = true;
    return rise / (2 * kLoudnessBands);
}

void LookCounter::Add(const Snapshot& snapshot, const BandMagnitudes& left,
                      const BandMagnitudes& right, const uint32_t* pixels, int width, int height) {
    LookFigures& f = figures_;
    // Tested before the count goes up, so pictures 0 to 599 are the early ones.
    const bool early = f.frames < static_cast<int64_t>(kEarlySeconds * kPicturesPerSecond);
    ++f.frames;
    f.early += early;
    const bool silent = std::all_of(snapshot.begin(), snapshot.end(), [](uint8_t b) { return !b; });
    f.silent += silent;
    const bool quiet = IsQuiet(snapshot);
    f.quiet += quiet;
    quiet_.push_back(quiet);
    int level[kPetals];
    int full = 0, low = 0;
    double sum = 0, sumSquares = 0;
    for (int i = 0; i < kPetals; ++i) {
        level[i] = std::min(PetalLevel(snapshot, i + 1), kFullLevel);
        levels_.push_back(static_cast<uint8_t>(level[i]));
        full += level[i] >= kFullLevel;
        low += level[i] <= 2;
        f.midLevels += level[i] >= 1 && level[i] <= 12;
        sum += level[i];
        sumSquares += static_cast<double>(level[i]) * level[i];
    }
    f.closedRing += full >= 18;
    // Silence also leaves the petals low, so it is kept out of the collapsed pictures.
    f.collapsed += !silent && low >= 18;
    const double mean = sum / kPetals;
    // The mean of the squares less the square of the mean; the max guards against rounding below
    // 0. Half the petals at 13 and half at 0 give 84.5 - 42.25, a spread of 6.5.
    const double spread = std::sqrt(std::max(0.0, sumSquares / kPetals - mean * mean));
    f.spreadSum += spread;
    if (havePrevious_) {
        double change = 0;
        for (int i = 0; i < kPetals; ++i) change += std::abs(level[i] - previous_[i]);
        f.changeSum += change / kPetals;
        ++f.changes;
    }
    std::copy(level, level + kPetals, previous_);
    havePrevious_ = true;

    // The flux meter is fed in silence and without a surface too, so that the next rise is taken
    // from the picture just before it.
    Picture picture{static_cast<float>(flux_.Add(left, right)), 0, static_cast<float>(spread),
                    silent, false};
    if (pixels) {
        // 324 of the 360 angles are enough.
        const bool ringLit = RingCoverage(pixels, width, height) >= 0.9;
        f.ringLit += ringLit;
        f.earlyRingLit += early && ringLit;
        if (!outline_) outline_.emplace(width, height);
        const Reach reach = outline_->Measure(pixels);
        const auto [lo, hi] = std::minmax_element(reach.begin(), reach.end());
        // Without the test on *hi, a wholly dark picture, with every reach 0, would pass as round.
        const bool round = !silent && *hi > 0 && *hi - *lo <= kRoundWithinPx;
        f.round += round;
        f.earlyRound += early && round;
        double total = 0;
        for (float r : reach) total += r;
        picture.reach = static_cast<float>(total / kSectors);
        picture.ring = ringLit || round;
        // 1/30 s: two pictures back.
        if (reaches_.size() == 2 && !silent) {
            double moved = 0;
            for (int s = 0; s < kSectors; ++s) moved += std::abs(reach[s] - reaches_[0][s]);
            f.motionSum += moved / kSectors;
            ++f.motions;
        }
        // The history moves on in silence as well, so that reaches_[0] stays the outline two
        // pictures back.
        if (reaches_.size() == 2) reaches_.erase(reaches_.begin());
        reaches_.push_back(reach);

        bool lit = false;
        const Reach bright = outline_->MeasureBright(pixels, lit);
        const bool viewerRound = lit && ViewerRound(bright);
        f.lit += lit;
        f.viewerRound += viewerRound;
        f.earlyLit += early && lit;
        f.earlyViewerRound += early && viewerRound;
        double brightTotal = 0;
        for (float r : bright) brightTotal += r;
        picture.brightReach = static_cast<float>(brightTotal / kSectors);
        // The picture in grey, against the one 1/30 s before.
        std::vector<uint8_t> grey(static_cast<size_t>(width) * height);
        for (size_t i = 0; i < grey.size(); ++i) {
            const uint32_t p = pixels[i];
            // The weights add up to 1000, so white stays 255 and the result fits a byte.
            grey[i] = static_cast<uint8_t>(
                (299 * ((p >> 16) & 0xFF) + 587 * ((p >> 8) & 0xFF) + 114 * (p & 0xFF)) / 1000);
        }
        if (greys_.size() == 2) {
            double change = 0;
            for (size_t i = 0; i < grey.size(); ++i) change += std::abs(grey[i] - greys_[0][i]);
            greyChangeSum_ += change / static_cast<double>(grey.size());
            ++greyChanges_;
            greys_.erase(greys_.begin());
        }
        greys_.push_back(std::move(grey));
    }
    // Every picture gets a record, with or without a surface, so that an index in pictures_ is the
    // picture's number.
    pictures_.push_back(picture);
}

// Call it after Add, as it writes into the last record. A picture without readings keeps -120 for
// both and is left out of the loudness and bass correlations. The steps are a running total, so
// the latest replaces the one before.
void LookCounter::Heard(double momentaryLufs, double bassDb, int64_t steps) {
    if (pictures_.empty()) return;
    pictures_.back().loudness = static_cast<float>(momentaryLufs);
    pictures_.back().bass = static_cast<float>(bassDb);
    steps_ = steps;
}

LookFigures LookCounter::figures() const {
    // Works on a copy, so it can be called midway and again later without counting anything twice.
    LookFigures f = figures_;
    // The onsets: the pictures whose flux is in the top tenth of those outside silence (the
    // first picture has none to rise from), and the pictures just after each.
    std::vector<float> fluxes;
    for (size_t t = 1; t < pictures_.size(); ++t)
        if (!pictures_[t].silent) fluxes.push_back(pictures_[t].flux);
    if (!fluxes.empty()) {
        const auto at = fluxes.begin() +
                        static_cast<ptrdiff_t>(
                            std::floor((1 - kOnsetShare) * static_cast<double>(fluxes.size())));
        // Puts the value at the 90% place where sorting would: of 50 fluxes, index 45, with the
        // top five from there on. It shuffles only this copy; pictures_ keeps its order.
        std::nth_element(fluxes.begin(), at, fluxes.end());
        // When nearly all fluxes are 0 the threshold would be 0 too, and every picture would pass
        // as an onset.
        const float threshold = std::max(*at, 1e-6f);
        int64_t onsetUntil = -1;  // the last picture of the current onset
        for (size_t t = 0; t < pictures_.size(); ++t) {
            const Picture& p = pictures_[t];
            // Comes before the silence test, so an onset's span runs on through silent pictures.
            // An onset at 10 covers 10 to 12; another at 12 extends it to 14.
            if (t > 0 && p.flux >= threshold) onsetUntil = static_cast<int64_t>(t) + kOnsetAfter;
            if (p.silent) continue;
            if (static_cast<int64_t>(t) <= onsetUntil) {
                ++f.onsets;
                f.onsetRings += p.ring;
                f.onsetSpreadSum += p.spread;
            } else {
                ++f.others;
                f.otherRings += p.ring;
                f.otherSpreadSum += p.spread;
            }
        }
    }
    // Sync: how the outline's rise lines up with the flux.
    std::vector<double> flux(pictures_.size()), rise(pictures_.size(), 0.0);
    for (size_t t = 0; t < pictures_.size(); ++t) {
        flux[t] = pictures_[t].flux;
        // Only growth counts, as with the flux, whose falls are 0 too.
        if (t > 0) rise[t] = std::max(0.0f, pictures_[t].reach - pictures_[t - 1].reach);
    }
    // Below any correlation, so the first lag tried always replaces it. Ties keep the earlier lag:
    // when either series is flat, the result is lag -3 with correlation 0.
    f.syncCorrelation = -2;
    for (int lag = -kMaxSyncLag; lag <= kMaxSyncLag; ++lag) {
        const double c = Correlation(flux, rise, lag);
        if (c > f.syncCorrelation) f.syncCorrelation = c, f.syncLag = lag;
    }
    // The size against the loudness (by rank) and the bass.
    std::vector<double> reach, loudness, bassReach, bass;
    for (const Picture& p : pictures_) {
        // The two filters are independent, so each comparison has its own list of sizes, kept in
        // step with its readings.
        if (p.loudness >= kLoudestSilenceLufs) {
            reach.push_back(p.brightReach);
            loudness.push_back(p.loudness);
        }
        if (p.bass > kQuietestBassDb) {
            bassReach.push_back(p.brightReach);
            bass.push_back(p.bass);
        }
    }
    // Correlating the ranks asks only whether size and loudness rise together, not whether they do
    // so in a straight line.
    f.loudnessRho = Correlation(Ranks(reach), Ranks(loudness), 0);
    f.bassR = Correlation(bassReach, bass, 0);
    f.greyChange = greyChanges_ > 0 ? greyChangeSum_ / static_cast<double>(greyChanges_) : 0;
    // 7200 steps over 3600 pictures are 7200 * 60 / 3600 = 120 a second.
    f.stepsPerSecond = f.frames > 0 ? static_cast<double>(steps_) * kPicturesPerSecond /
                                          static_cast<double>(f.frames)
                                    : 0;
    return f;
}

}  // namespace orvel
