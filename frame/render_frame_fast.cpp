// The fast frame. It gives the reference frame's words and state by doing less: the same gains and
// spin code; a loudness sum and hue shifts that give the same numbers by other means (remembered,
// or calculated directly); one exact tint per frame; petal offsets that take the correctly
// rounded sine only where an approximation cannot decide them; and stamps gathered by centre and
// ordered by row. Reordering and merging stamps is exact because every stamped word has a zero top
// lane: each surface word ends as d' + (the sum of every stamp covering it), saturated per lane,
// with d' = 0 when it started as keyColor and d otherwise, whatever the order (see ScaleSprite).
#include <algorithm>

#include "colour/gain_cycler.h"
#include "frame/colour_animation.h"
#include "frame/fast_trig.h"
#include "frame/frame_state.h"
#include "frame/render_frame.h"
#include "raster/glow_sprites.h"
#include "raster/kernels.h"
#include "raster/stamp.h"

namespace orvel {

namespace {

// The frame's stamps as distinct centres with the number of stamps on each, column, row and count
// in arrays of their own (read back one field at a time, as they were written).
struct Stamps {
    int32_t x[kPetals * 8];
    int32_t y[kPetals * 8];
    uint32_t times[kPetals * 8];
    int count = 0;
};

// Appends a petal's eight centres for `times` petals at this offset, with centres that coincide
// merged. They can coincide only where an offset lane or their sum or difference meets the
// surface's odd half (see MirrorsMayCoincide); elsewhere all eight are distinct.
void AddPetal(Point offset, uint32_t times, Stamps& s) {
    const FrameState& f = frameState;
    const std::array<Point, 8> centres = MirroredCentres(offset, f.width, f.height);
    int count = s.count;  // kept in a register: the stores below could alias s.count
    if (!MirrorsMayCoincide(offset, f.width, f.height)) {
        for (const Point& c : centres) {
            s.x[count] = c.x;
            s.y[count] = c.y;
            s.times[count++] = times;
        }
        s.count = count;
        return;
    }
    const int first = count;
    for (const Point& c : centres) {
        int k = first;
        while (k < count && (s.x[k] != c.x || s.y[k] != c.y)) ++k;
        if (k == count) {
            s.x[k] = c.x;
            s.y[k] = c.y;
            s.times[k] = 0;
            ++count;
        }
        s.times[k] += times;
    }
    s.count = count;
}

// The frame's 192 stamps: the petals of radius 0 all share the centre's eight mirrors; any other
// petal's mirrors are merged among themselves only. The sines and cosines of all petals are
// approximated in one call to the kernels.
void GatherStamps(const RasterKernels& kernels, const uint8_t* ch0, const uint8_t* ch1, Stamps& s) {
    const FrameState& f = frameState;
    int32_t petal[kPetals], radius[kPetals];
    double angle[kPetals], sine[kPetals], cosine[kPetals];
    int moving = 0;
    uint32_t centred = 0;
    for (int32_t i = 1; i <= kPetals; ++i) {
        const int32_t r = PetalRadius((ch0[kBandStride * i] + ch1[kBandStride * i]) / 2);
        if (r == 0) {
            ++centred;
            continue;
        }
        petal[moving] = i;
        radius[moving] = r;
        angle[moving++] = i + f.spinAngle;
    }
    kernels.approxSinCosMany(angle, moving, sine, cosine);
    for (int j = 0; j < moving; ++j) {
        AddPetal(PetalOffsetFrom({sine[j], cosine[j]}, petal[j], radius[j], f.spinAngle), 1, s);
    }
    if (centred > 0) AddPetal({0, 0}, centred, s);
}

// The stamps' indices in order of centre row (a counting sort in bands of four rows). Stamps that
// share surface words then follow one another while those words are in the nearest cache; in
// petal order the stamps over a word come dozens of stamps apart, after the flower's rows (more
// than that cache holds) have passed through. A petal's mirrors come in pairs on one row
// (MirroredCentres), so pairs of stamps are sorted, by the first one's row.
void OrderByRow(const Stamps& s, uint8_t* order) {
    constexpr int kBands = 64;
    if (s.count == 0) return;
    int32_t top = s.y[0];
    for (int i = 1; i < s.count; ++i) top = std::min(top, s.y[i]);
    const int pairs = (s.count + 1) / 2;
    uint8_t band[kPetals * 4];
    int first[kBands + 1] = {};
    for (int p = 0; p < pairs; ++p) {
        const int64_t b = (static_cast<int64_t>(s.y[2 * p]) - top) >> 2;
        band[p] = static_cast<uint8_t>(b < kBands - 1 ? b : kBands - 1);
        ++first[band[p] + 1];
    }
    for (int b = 0; b < kBands; ++b) first[b + 1] += first[b];
    uint8_t sortedPairs[kPetals * 4];
    for (int p = 0; p < pairs; ++p) sortedPairs[first[band[p]]++] = static_cast<uint8_t>(p);
    int n = 0;
    for (int q = 0; q < pairs; ++q) {
        const int i = 2 * sortedPairs[q];
        order[n++] = static_cast<uint8_t>(i);
        if (i + 1 < s.count) order[n++] = static_cast<uint8_t>(i + 1);
    }
}

// IsQuiet in unsigned arithmetic, which the compiler turns into whole vectors of bands.
int32_t IsQuietFast(const uint8_t* ch0, const uint8_t* ch1) {
    uint32_t sum = 0;
    for (int b = 0; b < 255; ++b) sum += (static_cast<uint32_t>(ch0[b]) + ch1[b]) >> 1;
    return sum / 255 <= kQuietThreshold ? 1 : 0;
}

}  // namespace

int32_t RenderFrameFast(const RasterKernels& kernels, uint32_t* buffer, int32_t width,
                        int32_t height, int32_t pitch, const uint8_t* snapshot) {
    BeginFrame(width, height, pitch);
    ShiftSpriteHuesFast();

    if (snapshot == nullptr) return 1;
    FrameState& f = frameState;
    const uint8_t* ch0 = snapshot + kSpectrumOffset0;
    const uint8_t* ch1 = snapshot + kSpectrumOffset1;
    f.quiet = IsQuietFast(ch0, ch1);
    if (buffer == nullptr || width <= 0 || height <= 0) return 1;

    const GlowSprite sprite = f.quiet ? SmallGlowSprite() : LargeGlowSprite();
    uint32_t tinted[224];
    TintFactors factors;
    if (ExactTint(colorGains, &factors)) {
        kernels.tintWords(sprite.pixels, sprite.count, factors, tinted);
    } else {
        TintSprite(sprite.pixels, sprite.count, tinted);
    }

    Stamps stamps;
    GatherStamps(kernels, ch0, ch1, stamps);
    uint8_t order[kPetals * 8];
    OrderByRow(stamps, order);

    // All spans go to the kernel at once, each merged stamp's with its own scaled words; a frame
    // with more distinct counts than there are sets of scaled words blends what it has and
    // starts the sets again.
    const StampShape shape = ShapeOf(sprite.rowWidth, sprite.count);
    Span spans[2 * kPetals * 8];
    int spanCount = 0;
    constexpr int kScaledSets = 4;
    uint32_t scaled[kScaledSets][224];
    uint32_t scaledTimes[kScaledSets];
    int scaledSets = 0;
    for (int n = 0; n < stamps.count; ++n) {
        const int i = order[n];
        const uint32_t times = stamps.times[i];
        const uint32_t* words = tinted;
        if (times > 1) {
            int j = 0;
            while (j < scaledSets && scaledTimes[j] != times) ++j;
            if (j == scaledSets) {
                if (scaledSets == kScaledSets) {
                    kernels.blendSpans(spans, spanCount, pitch, sprite.rowWidth);
                    spanCount = 0;
                    scaledSets = j = 0;
                }
                ScaleSprite(tinted, sprite.count, times, scaled[j]);
                scaledTimes[j] = times;
                ++scaledSets;
            }
            words = scaled[j];
        }
        spanCount += ClipStamp(words, shape, stamps.x[i], stamps.y[i], buffer, width, height, pitch,
                               spans + spanCount);
    }
    kernels.blendSpans(spans, spanCount, pitch, sprite.rowWidth);
    return 1;
}

}  // namespace orvel
