#include "frame/exact_trig.h"

namespace orvel {
namespace {

// An unevaluated sum hi + lo with |lo| <= ulp(hi) / 2.
struct DD {
    double hi;
    double lo;
};

// Error-free transformations; they rely on round-to-nearest double arithmetic without
// contraction into fused multiply-adds.
constexpr DD TwoSum(double a, double b) {
    const double s = a + b;
    const double bb = s - a;
    return {s, (a - (s - bb)) + (b - bb)};
}

constexpr DD FastTwoSum(double a, double b) {  // |a| >= |b|
    const double s = a + b;
    return {s, b - (s - a)};
}

constexpr DD Split(double a) {  // Dekker's split into two 26-bit halves
    const double t = 134217729.0 * a;
    const double hi = t - (t - a);
    return {hi, a - hi};
}

constexpr DD TwoProduct(double a, double b) {
    const double p = a * b;
    const DD x = Split(a);
    const DD y = Split(b);
    return {p, ((x.hi * y.hi - p) + x.hi * y.lo + x.lo * y.hi) + x.lo * y.lo};
}

constexpr DD Add(DD a, DD b) {
    const DD s = TwoSum(a.hi, b.hi);
    const DD t = TwoSum(a.lo, b.lo);
    const DD r = FastTwoSum(s.hi, s.lo + t.hi);
    return FastTwoSum(r.hi, r.lo + t.lo);
}

constexpr DD Mul(DD a, DD b) {
    const DD p = TwoProduct(a.hi, b.hi);
    return FastTwoSum(p.hi, p.lo + (a.hi * b.lo + a.lo * b.hi));
}

constexpr DD Neg(DD a) {
    return {-a.hi, -a.lo};
}

// a / d for a small integer d: the quotient and one correction from the exact remainder.
constexpr DD DivideBySmall(DD a, double d) {
    const double q1 = a.hi / d;
    const DD p = TwoProduct(q1, d);
    const double remainder = ((a.hi - p.hi) - p.lo) + a.lo;  // a.hi - p.hi is exact
    return FastTwoSum(q1, remainder / d);
}

// pi/2 as the sum of three doubles, and 2/pi rounded.
constexpr double kHalfPi1 = 0x1.921fb54442d18p+0;
constexpr double kHalfPi2 = 0x1.1a62633145c07p-54;
constexpr double kHalfPi3 = -0x1.f1976b7ed8fbcp-110;
constexpr double kTwoOverPi = 0x1.45f306dc9c883p-1;

// 1/n! as double-doubles, n = 0 .. 27: for |r| <= pi/4 the series are then within 2^-107.
struct InverseFactorials {
    DD of[28];
};

constexpr InverseFactorials MakeInverseFactorials() {
    InverseFactorials f{};
    f.of[0] = {1.0, 0.0};
    for (int n = 1; n < 28; ++n) f.of[n] = DivideBySmall(f.of[n - 1], static_cast<double>(n));
    return f;
}

constexpr InverseFactorials kInverseFactorials = MakeInverseFactorials();

// sin r and cos r for |r| <= pi/4 (a little more is harmless), by Horner's rule in r^2.
DD SineSeries(DD r) {
    const DD r2 = Mul(r, r);
    DD sum = kInverseFactorials.of[27];
    for (int n = 25; n >= 1; n -= 2) {
        sum = Mul(sum, Neg(r2));
        sum = Add(sum, kInverseFactorials.of[n]);
    }
    return Mul(sum, r);
}

DD CosineSeries(DD r) {
    const DD r2 = Mul(r, r);
    DD sum = kInverseFactorials.of[26];
    for (int n = 24; n >= 0; n -= 2) {
        sum = Mul(sum, Neg(r2));
        sum = Add(sum, kInverseFactorials.of[n]);
    }
    return sum;
}

double Round(DD a) {
    return a.hi + a.lo;
}

}  // namespace

SineCosine SinCos(double x) {
    // k = nearest integer to x * 2/pi; r = x - k * pi/2 in double-double. k * kHalfPi1 and the
    // other products are exact through TwoProduct, so r keeps about 150 bits below x's scale.
    const double kd = x * kTwoOverPi;
    const double k = kd >= 0 ? static_cast<double>(static_cast<long long>(kd + 0.5))
                             : -static_cast<double>(static_cast<long long>(-kd + 0.5));
    DD r = Add({x, 0.0}, Neg(TwoProduct(k, kHalfPi1)));
    r = Add(r, Neg(TwoProduct(k, kHalfPi2)));
    r = Add(r, {-k * kHalfPi3, 0.0});

    const DD s = SineSeries(r);
    const DD c = CosineSeries(r);
    switch (static_cast<long long>(k) & 3) {
        case 0:
            return {Round(s), Round(c)};
        case 1:
            return {Round(c), -Round(s)};
        case 2:
            return {-Round(s), -Round(c)};
        default:
            return {-Round(c), Round(s)};
    }
}

}  // namespace orvel
