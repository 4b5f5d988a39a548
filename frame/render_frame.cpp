/*
 * Draws a frame the plain way, one stamp after another. BeginFrame steps the gains and spin and
 * stores the geometry in frameState, which StampPetals later reads, so it must run first. The
 * spectra then pick the sprite by loudness and set each petal's radius. The spin carries over
 * between calls, so equal inputs can draw different frames.
 */
#include "frame/render_frame.h"

#include "colour/gain_cycler.h"
#include "frame/colour_animation.h"
#include "frame/exact_trig.h"
#include "frame/frame_state.h"
#include "raster/glow_sprites.h"
#include "raster/raster.h"

namespace orvel {

constinit FrameState frameState{};

int32_t RotateX(int32_t a, int32_t b, double angle) {
    const SineCosine t = SinCos(angle);
    return static_cast<int32_t>(a * t.cosine - b * t.sine);
}

int32_t RotateY(int32_t a, int32_t b, double angle) {
    const SineCosine t = SinCos(angle);
    return static_cast<int32_t>(a * t.sine + b * t.cosine);
}

// Level 12 gives 60 and 13 meets the cap, so all louder levels look alike.
int32_t PetalRadius(int32_t level) {
    return level * kRadiusFactor > kRadiusCap ? kRadiusCap : level * kRadiusFactor;
}

Point PetalOffset(int32_t petal, int32_t radius, double spinAngle) {
    // The petal number itself is an angle in radians, so 24 petals go round the centre almost four
    // times.
    const double angle = petal + spinAngle;
    return {RotateX(0, radius, angle), RotateY(0, radius, angle)};
}

std::array<Point, 8> PetalCentres(int32_t petal, int32_t radius, double spinAngle, int32_t width,
                                  int32_t height) {
    return MirroredCentres(PetalOffset(petal, radius, spinAngle), width, height);
}

int32_t IsQuiet(const uint8_t* ch0, const uint8_t* ch1) {
    int32_t sum = 0;
    for (int32_t b = 0; b < 255; ++b) sum += (ch0[b] + ch1[b]) / 2;
    // Integer division drops the fraction: a sum of 2804 gives 10 and is quiet, 2805 gives 11 and
    // is not.
    return sum / 255 <= kQuietThreshold ? 1 : 0;
}

void BeginFrame(int32_t width, int32_t height, int32_t pitch) {
    StepColorGains(kGainStep);

    FrameState& f = frameState;
    f.width = width;
    f.height = height;
    f.pitch = pitch;

    f.spinAngle = f.spinAngle + f.spinRate;
    // Tested after the step, so the angle can pass the limit by up to one step; the flipped rate
    // first acts on the next frame.
    if (f.spinAngle > kSpinLimit || f.spinAngle < -kSpinLimit) f.spinRate = -f.spinRate;
}

namespace {

void StampPetals(uint32_t* buffer, const uint8_t* ch0, const uint8_t* ch1, GlowSprite sprite) {
    const FrameState& f = frameState;
    for (int32_t i = 1; i <= kPetals; ++i) {
        const int32_t radius = PetalRadius((ch0[kBandStride * i] + ch1[kBandStride * i]) / 2);
        for (const Point& c : PetalCentres(i, radius, f.spinAngle, f.width, f.height)) {
            DrawSprite(sprite.pixels, c.x, c.y, sprite.rowWidth, sprite.count, buffer);
        }
    }
}

}  // namespace

int32_t RenderFrameReference(uint32_t* buffer, int32_t width, int32_t height, int32_t pitch,
                             const uint8_t* snapshot) {
    BeginFrame(width, height, pitch);
    ShiftSpriteHues();

    // Leaving here keeps quiet at its earlier value.
    if (snapshot == nullptr) return 1;
    FrameState& f = frameState;
    const uint8_t* ch0 = snapshot + kSpectrumOffset0;
    const uint8_t* ch1 = snapshot + kSpectrumOffset1;
    f.quiet = IsQuiet(ch0, ch1);
    if (buffer == nullptr) return 1;

    StampPetals(buffer, ch0, ch1, f.quiet ? SmallGlowSprite() : LargeGlowSprite());
    return 1;
}

}  // namespace orvel
