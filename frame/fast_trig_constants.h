// The constants of ApproxSinCos, shared by its scalar form and its vector form, which do the same
// operations on them in the same order. Constants only: safe to include in a file built with
// wider instruction sets.
#pragma once

namespace orvel::fast_trig {

// pi/2 as a 33-bit head, so that k times it is exact for |k| < 2^20, and the double nearest the
// rest (off by 3.6e-27).
inline constexpr double kHalfPiHead = 0x1.921fb544p0;
inline constexpr double kHalfPiTail = 0x1.0b4611a626331p-34;
inline constexpr double kTwoOverPi = 0x1.45f306dc9c883p-1;

// Taylor coefficients (-1)^j / (2j+1)! and (-1)^j / (2j)!; every factorial up to 18! is an exact
// double, so each coefficient is the correctly rounded quotient.
inline constexpr double kSine[] = {1.0,          -1.0 / 6,        1.0 / 120,       -1.0 / 5040,
                                   1.0 / 362880, -1.0 / 39916800, 1.0 / 6227020800};
inline constexpr double kCosine[] = {
    1.0,         -1.0 / 2,       1.0 / 24,        -1.0 / 720,
    1.0 / 40320, -1.0 / 3628800, 1.0 / 479001600, -1.0 / 87178291200};

}  // namespace orvel::fast_trig
