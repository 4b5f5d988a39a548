// The fast frame. It gives the reference frame's words and state by doing less, never by
// computing differently: the same gains, spin and loudness code; hue shifts that are remembered
// or calculated directly; one tint per frame; and stamps gathered by centre. Gathering reorders
// and merges stamps, which is exact because every stamped word has a zero top lane: each surface
// word ends as d' + (the sum of every stamp covering it), saturated per lane, with d' = 0 when it
// started as keyColor and d otherwise, whatever the order (see ScaleSprite).
#include <algorithm>

#include "frame/colour_animation.h"
#include "frame/fast_trig.h"
#include "frame/frame_state.h"
#include "frame/render_frame.h"
#include "raster/glow_sprites.h"
#include "raster/stamp.h"

namespace orvel {

namespace {

struct Stamp {
    Point centre;
    uint32_t times;  // stamps of the sprite that fall on this centre
};

// Appends a petal's eight centres for `times` petals at this offset, with centres that coincide
// merged. They can coincide only where an offset lane or their sum or difference meets the
// surface's odd half (see MirroredCentres); elsewhere all eight are distinct.
int AddPetal(Point offset, uint32_t times, Stamp* stamps, int count) {
    const FrameState& f = frameState;
    const std::array<Point, 8> centres = MirroredCentres(offset, f.width, f.height);
    if (!MirrorsMayCoincide(offset, f.width, f.height)) {
        for (const Point& c : centres) stamps[count++] = {c, times};
        return count;
    }
    const int first = count;
    for (const Point& c : centres) {
        int k = first;
        while (k < count && (stamps[k].centre.x != c.x || stamps[k].centre.y != c.y)) ++k;
        if (k == count) stamps[count++] = {c, 0};
        stamps[k].times += times;
    }
    return count;
}

// The frame's 192 stamps as centres with their counts: the petals of radius 0 all share the
// centre's eight mirrors; any other petal's mirrors are merged among themselves only.
int GatherStamps(const uint8_t* ch0, const uint8_t* ch1, Stamp* stamps) {
    const FrameState& f = frameState;
    int count = 0;
    uint32_t centred = 0;
    for (int32_t i = 1; i <= kPetals; ++i) {
        const int32_t radius = PetalRadius((ch0[kBandStride * i] + ch1[kBandStride * i]) / 2);
        if (radius == 0) {
            ++centred;
            continue;
        }
        count = AddPetal(PetalOffsetFast(i, radius, f.spinAngle), 1, stamps, count);
    }
    if (centred > 0) count = AddPetal({0, 0}, centred, stamps, count);
    return count;
}

// Stamps sorted by centre row (a counting sort in bands of four rows). Stamps that share surface
// words then follow one another, so their words are still in the nearest cache; in petal order
// the stamps over a word come dozens of stamps apart, after the flower's rows (more than the
// cache holds) have passed through.
void OrderByRow(const Stamp* in, int count, Stamp* out) {
    constexpr int kBands = 64;
    if (count == 0) return;
    int32_t top = in[0].centre.y;
    for (int i = 1; i < count; ++i) top = std::min(top, in[i].centre.y);
    uint8_t band[kPetals * 8];
    int first[kBands + 1] = {};
    for (int i = 0; i < count; ++i) {
        const int64_t b = (static_cast<int64_t>(in[i].centre.y) - top) >> 2;
        band[i] = static_cast<uint8_t>(b < kBands - 1 ? b : kBands - 1);
        ++first[band[i] + 1];
    }
    for (int b = 0; b < kBands; ++b) first[b + 1] += first[b];
    for (int i = 0; i < count; ++i) out[first[band[i]]++] = in[i];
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
    f.quiet = IsQuiet(ch0, ch1);
    if (buffer == nullptr || width <= 0 || height <= 0) return 1;

    const GlowSprite sprite = f.quiet ? SmallGlowSprite() : LargeGlowSprite();
    uint32_t tinted[224];
    TintSprite(sprite.pixels, sprite.count, tinted);

    Stamp gathered[kPetals * 8];
    Stamp stamps[kPetals * 8];
    const int count = GatherStamps(ch0, ch1, gathered);
    OrderByRow(gathered, count, stamps);
    uint32_t scaled[224];
    uint32_t scaledTimes = 1;
    for (int i = 0; i < count; ++i) {
        const Stamp& s = stamps[i];
        const uint32_t* words = tinted;
        if (s.times > 1) {
            if (s.times != scaledTimes) {
                ScaleSprite(tinted, sprite.count, s.times, scaled);
                scaledTimes = s.times;
            }
            words = scaled;
        }
        StampClipped(words, s.centre.x, s.centre.y, sprite.rowWidth, sprite.count, buffer,
                     kernels.blendRows);
    }
    return 1;
}

}  // namespace orvel
