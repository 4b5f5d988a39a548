// The fast frame. It gives the reference frame's words and state by doing less, never by
// computing differently: the same gains, spin and loudness code; hue shifts that are remembered
// or calculated directly; one tint per frame; and stamps gathered by centre. Gathering reorders
// and merges stamps, which is exact because every stamped word has a zero top lane: each surface
// word ends as d' + (the sum of every stamp covering it), saturated per lane, with d' = 0 when it
// started as keyColor and d otherwise, whatever the order (see ScaleSprite).
#include "frame/colour_animation.h"
#include "frame/exact_trig.h"
#include "frame/frame_state.h"
#include "frame/render_frame.h"
#include "raster/glow_sprites.h"
#include "raster/stamp.h"

namespace orvel {

namespace {

// The petal's offset from the surface's centre, as RotateX(0, radius, angle) and
// RotateY(0, radius, angle) give it, with the sine and cosine taken once (and not at all for a
// radius of 0, which puts every petal on the centre).
Point PetalOffset(int32_t petal, int32_t radius, double spinAngle) {
    if (radius == 0) return {0, 0};
    const SineCosine t = SinCos(petal + spinAngle);
    return {static_cast<int32_t>(0 * t.cosine - radius * t.sine),
            static_cast<int32_t>(0 * t.sine + radius * t.cosine)};
}

struct Stamp {
    Point centre;
    uint32_t times;  // stamps of the sprite that fall on this centre
};

// The frame's 192 stamps as distinct centres with their counts. Petals with the same offset have
// the same eight centres, and a petal's centres coincide among themselves when an offset or the
// surface's half-sizes leave mirrors on one spot. Returns the number of entries written.
int GatherStamps(const uint8_t* ch0, const uint8_t* ch1, Stamp (&stamps)[kPetals * 8]) {
    const FrameState& f = frameState;
    Point offsets[kPetals];
    uint32_t petals[kPetals];
    int distinctOffsets = 0;
    for (int32_t i = 1; i <= kPetals; ++i) {
        const int32_t radius = PetalRadius((ch0[kBandStride * i] + ch1[kBandStride * i]) / 2);
        const Point offset = PetalOffset(i, radius, f.spinAngle);
        int j = 0;
        while (j < distinctOffsets && (offsets[j].x != offset.x || offsets[j].y != offset.y)) ++j;
        if (j == distinctOffsets) {
            offsets[distinctOffsets] = offset;
            petals[distinctOffsets++] = 0;
        }
        ++petals[j];
    }
    int count = 0;
    for (int j = 0; j < distinctOffsets; ++j) {
        const int first = count;
        for (const Point& c : MirroredCentres(offsets[j], f.width, f.height)) {
            int k = first;
            while (k < count && (stamps[k].centre.x != c.x || stamps[k].centre.y != c.y)) ++k;
            if (k == count) stamps[count++] = {c, 0};
            stamps[k].times += petals[j];
        }
    }
    return count;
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

    Stamp stamps[kPetals * 8];
    const int count = GatherStamps(ch0, ch1, stamps);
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
