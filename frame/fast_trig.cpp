#include "frame/fast_trig.h"

#include "frame/fast_trig_constants.h"

namespace orvel {

using namespace fast_trig;

namespace {

// Adding and taking away 1.5 * 2^52 rounds any |v| < 2^51 to an integer (ties to even, which is
// as good as any rounding here: a tie is half a unit from both integers).
bool NearInteger(double v, double slack) {
    constexpr double kRounder = 0x1.8p52;
    const double distance = v - ((v + kRounder) - kRounder);
    return distance <= slack && -distance <= slack;
}

}  // namespace

// Error: k * kHalfPiHead is exact and x - k * kHalfPiHead is exact by Sterbenz's lemma, so r is
// x - k pi/2 within one rounding (2^-54) plus 41 * 3.6e-27. On |r| ≤ pi/4 the terms left out,
// from r^15 / 15! and r^16 / 16! on, are below 2.1e-14, and Horner's rule in r^2 adds a few
// roundings of 2^-53: within 2^-45 in all, 32 times inside kApproxSinCosBound.
SineCosine ApproxSinCos(double x) {
    const double kd = x * kTwoOverPi;
    const auto k = static_cast<int32_t>(kd >= 0 ? kd + 0.5 : kd - 0.5);
    const double r = (x - k * kHalfPiHead) - k * kHalfPiTail;
    const double r2 = r * r;
    double s = kSine[6];
    for (int j = 5; j >= 0; --j) s = s * r2 + kSine[j];
    s = s * r;
    double c = kCosine[7];
    for (int j = 6; j >= 0; --j) c = c * r2 + kCosine[j];
    switch (k & 3) {
        case 0:
            return {s, c};
        case 1:
            return {c, -s};
        case 2:
            return {-s, -c};
        default:
            return {-c, s};
    }
}

// The reference forms trunc(0 * cos - radius * sin) and trunc(0 * sin + radius * cos) from the
// correctly rounded values S and C, that is -trunc(fl(radius S)) and trunc(fl(radius C)). With
// |A - S| ≤ bound + 2^-52 for the approximation A, fl(radius A) is within radius (bound + 2^-52)
// plus two half-units of the last place (both below 2^-38 here) of fl(radius S): when no integer
// lies that close, both truncate alike.
Point PetalOffsetFrom(SineCosine t, int32_t petal, int32_t radius, double spinAngle) {
    const double angle = petal + spinAngle;
    if (!(angle <= 64.0 && angle >= -64.0) || radius > 4096 || radius < -4096) {
        return PetalOffset(petal, radius, spinAngle);
    }
    const double x = radius * t.sine;
    const double y = radius * t.cosine;
    const double slack = (radius < 0 ? -radius : radius) * (kApproxSinCosBound + 0x1p-52) + 0x1p-38;
    if (NearInteger(x, slack) || NearInteger(y, slack))
        return PetalOffset(petal, radius, spinAngle);
    return {static_cast<int32_t>(-x), static_cast<int32_t>(y)};
}

Point PetalOffsetFast(int32_t petal, int32_t radius, double spinAngle) {
    if (radius == 0) return {0, 0};
    return PetalOffsetFrom(ApproxSinCos(petal + spinAngle), petal, radius, spinAngle);
}

void ApproxSinCosMany_C(const double* angles, int32_t n, double* sine, double* cosine) {
    for (int32_t i = 0; i < n; ++i) {
        const SineCosine t = ApproxSinCos(angles[i]);
        sine[i] = t.sine;
        cosine[i] = t.cosine;
    }
}

}  // namespace orvel
