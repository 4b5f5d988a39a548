// What the module's sine and cosine are checked against: the angles of tests/support/trig_angles.h
// and the correctly rounded values, taken from quad precision (libquadmath) and rounded once to
// double. Plain C++, shared by every test host that has libquadmath.
#pragma once

#include <quadmath.h>

#include <cstdio>
#include <string>
#include <vector>

#include "frame/exact_trig.h"
#include "tests/support/trig_angles.h"

namespace orvel::testing {

inline SineCosine CorrectlyRounded(double x) {
    const __float128 q = x;
    return {static_cast<double>(sinq(q)), static_cast<double>(cosq(q))};
}

// The first angle whose sine or cosine is not the correctly rounded one, as text; empty when all
// are.
inline std::string FirstNotCorrectlyRounded(const std::vector<double>& angles) {
    for (double a : angles) {
        const SineCosine got = SinCos(a);
        const SineCosine want = CorrectlyRounded(a);
        if (DoubleBits(got.sine) != DoubleBits(want.sine) ||
            DoubleBits(got.cosine) != DoubleBits(want.cosine)) {
            char message[200];
            std::snprintf(message, sizeof message, "at %a: sin %a cos %a, correctly rounded %a %a",
                          a, got.sine, got.cosine, want.sine, want.cosine);
            return message;
        }
    }
    return {};
}

}  // namespace orvel::testing
