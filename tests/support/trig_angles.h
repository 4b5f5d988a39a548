// The angles the module's sine and cosine are checked at, and a digest of their bits there:
// every angle the frame sequence can meet (petal 1 to 24 plus each spin angle the rocking
// reaches; the spin's state recurs after a few hundred frames, so the list is complete), seeded
// random angles, and angles where platform maths libraries were seen to differ. Plain C++ with
// no quad precision, so builds without libquadmath (WebAssembly) check their bits by the digest.
#pragma once

#include <cstdint>
#include <cstring>
#include <set>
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

// `count` angles in [low, high) from a xorshift generator seeded by the case number.
inline std::vector<double> RandomAngles(uint64_t seed, double low, double high, int count) {
    uint64_t s = seed * 0x9E3779B97F4A7C15ull;
    std::vector<double> angles;
    for (int i = 0; i < count; ++i) {
        s ^= s << 13;
        s ^= s >> 7;
        s ^= s << 17;
        angles.push_back(low + static_cast<double>(s >> 11) * 0x1p-53 * (high - low));
    }
    return angles;
}

struct RandomAngleCase {
    uint64_t seed;
    double low, high;
};
// Over the range the module uses, and over both signs and several turns; 50,000 angles each.
inline constexpr RandomAngleCase kRandomAngleCases[] = {
    {1, 0.19, 24.81}, {2, 0.19, 24.81}, {3, -24.81, 24.81}, {4, -0.8, 0.8}};
inline constexpr int kRandomAnglesPerCase = 50000;

// Angles the flower meets where glibc (x86-64 or i386) or mingw-w64's maths library gives a value
// just over half an ulp away, with the correctly rounded bits.
struct KnownSineCosine {
    double angle;
    uint64_t sine, cosine;
};
inline constexpr KnownSineCosine kWherePlatformLibrariesDiffer[] = {
    {1.31, 0x3feeeafcb4220c93, 0x3fd0809d6c4005c5},
    {0.8099999999999998, 0x3fe72d5c4bda9fd5, 0x3fe6105f048578db},
    {8.85, 0x3fe165916bc22613, 0xbfeadba7023a2c9d},
    {9.99, 0xbfe123a99ab9806b, 0xbfeb05e55000bf1f},
    {11.1, 0xbfefd35ff30fa010, 0x3fbaaf3656740157},
    {20.42, 0x3fefffffdeb15d21, 0x3f3715bf0ab556d8},
    {21.580000000000002, 0x3fd99411ccd1518c, 0xbfed554c5abecfd3},
};

// FNV-1a over the bits of SinCos at every angle the flower meets and at every random case, in
// that order: sine then cosine, each as 8 bytes, least significant first.
inline uint64_t SinCosDigest() {
    uint64_t h = 0xcbf29ce484222325ull;
    auto add = [&h](double d) {
        const uint64_t bits = DoubleBits(d);
        for (int i = 0; i < 8; ++i) h = (h ^ ((bits >> (8 * i)) & 0xFF)) * 0x100000001b3ull;
    };
    auto addAll = [&add](const std::vector<double>& angles) {
        for (double a : angles) {
            const SineCosine t = SinCos(a);
            add(t.sine);
            add(t.cosine);
        }
    };
    addAll(AnglesTheFlowerMeets());
    for (const RandomAngleCase& c : kRandomAngleCases) {
        addAll(RandomAngles(c.seed, c.low, c.high, kRandomAnglesPerCase));
    }
    return h;
}

// The digest of the correctly rounded values at those angles (which are unique): the native
// tests check every one against quad precision and that their digest is this.
inline constexpr uint64_t kCorrectlyRoundedDigest = 0xc59b0a84e5a959b1;

}  // namespace orvel::testing
