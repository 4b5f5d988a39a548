#include "frame/fast_trig.h"

namespace orvel {

namespace {

// pi/2 as a 33-bit head, so that k times it is exact for |k| < 2^20, and the double nearest the
// rest (off by 3.6e-27).
constexpr double kHalfPiHead = 0x1.921fb544p0;
constexpr double kHalfPiTail = 0x1.0b4611a626331p-34;
constexpr double kTwoOverPi = 0x1.45f306dc9c883p-1;

// Taylor coefficients (-1)^j / (2j+1)! and (-1)^j / (2j)!; every factorial up to 18! is an exact
// double, so each coefficient is the correctly rounded quotient.
constexpr double kSine[] = {1.0,
                            -1.0 / 6,
                            1.0 / 120,
                            -1.0 / 5040,
                            1.0 / 362880,
                            -1.0 / 39916800,
                            1.0 / 6227020800,
                            -1.0 / 1307674368000,
                            1.0 / 355687428096000};
constexpr double kCosine[] = {1.0,
                              -1.0 / 2,
                              1.0 / 24,
                              -1.0 / 720,
                              1.0 / 40320,
                              -1.0 / 3628800,
                              1.0 / 479001600,
                              -1.0 / 87178291200,
                              1.0 / 20922789888000,
                              -1.0 / 6402373705728000};

bool NearInteger(double v, double slack) {
    const auto nearest = static_cast<double>(static_cast<int64_t>(v >= 0 ? v + 0.5 : v - 0.5));
    const double distance = v - nearest;
    return distance <= slack && -distance <= slack;
}

}  // namespace

// Error: k * kHalfPiHead is exact and x - k * kHalfPiHead is exact by Sterbenz's lemma, so r is
// x - k pi/2 within one rounding (2^-54) plus 41 * 3.6e-27. On |r| ≤ pi/4 the series left out
// are below 1e-19, and Horner's rule in r^2 adds a few roundings of 2^-53.
SineCosine ApproxSinCos(double x) {
    const double kd = x * kTwoOverPi;
    const auto k = static_cast<int32_t>(kd >= 0 ? kd + 0.5 : kd - 0.5);
    const double r = (x - k * kHalfPiHead) - k * kHalfPiTail;
    const double r2 = r * r;
    double s = kSine[8];
    for (int j = 7; j >= 0; --j) s = s * r2 + kSine[j];
    s = s * r;
    double c = kCosine[9];
    for (int j = 8; j >= 0; --j) c = c * r2 + kCosine[j];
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
Point PetalOffsetFast(int32_t petal, int32_t radius, double spinAngle) {
    if (radius == 0) return {0, 0};
    const double angle = petal + spinAngle;
    if (!(angle <= 64.0 && angle >= -64.0) || radius > 4096 || radius < -4096) {
        return PetalOffset(petal, radius, spinAngle);
    }
    const SineCosine t = ApproxSinCos(angle);
    const double x = radius * t.sine;
    const double y = radius * t.cosine;
    const double slack = (radius < 0 ? -radius : radius) * (kApproxSinCosBound + 0x1p-52) + 0x1p-38;
    if (NearInteger(x, slack) || NearInteger(y, slack))
        return PetalOffset(petal, radius, spinAngle);
    return {static_cast<int32_t>(-x), static_cast<int32_t>(y)};
}

}  // namespace orvel
