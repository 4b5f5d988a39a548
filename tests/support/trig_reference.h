// What the module's sine and cosine are checked against: every angle the frame sequence can meet
// (petal 1 to 24 plus each spin angle the rocking reaches; the spin's state recurs after a few
// hundred frames, so the list is complete), and the correctly rounded values, taken from quad
// precision (libquadmath) and rounded once to double. Plain C++, shared by every test host.
#pragma once

#include <quadmath.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "frame/exact_trig.h"

namespace orvel::testing {

inline uint64_t DoubleBits(double d) {
    uint64_t u;
    std::memcpy(&u, &d, sizeof u);
    return u;
}

// Runs the spin as the frame sequence does (add the rate, turn beyond +/-0.8) until its state
// repeats, and returns petal + spin for every petal and every spin angle reached.
inline std::vector<double> AnglesTheFlowerMeets() {
    double spin = 0.0, rate = 0.01;
    std::set<std::pair<uint64_t, uint64_t>> states;
    std::set<uint64_t> spins;
    while (states.insert({DoubleBits(spin), DoubleBits(rate)}).second) {
        spin = spin + rate;
        if (spin > 0.8 || spin < -0.8) rate = -rate;
        spins.insert(DoubleBits(spin));
    }
    std::vector<double> angles;
    for (uint64_t bits : spins) {
        double s;
        std::memcpy(&s, &bits, sizeof s);
        for (int petal = 1; petal <= 24; ++petal) angles.push_back(petal + s);
    }
    return angles;
}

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
