/*
 * Resizes pictures in fixed point with four source samples per output sample. FilterTaps makes the
 * taps for one axis. ScaleAcross splits a row of words into three filtered planes; for Y'CbCr,
 * SurfaceYuv makes the planes first and ScaleAcrossPlane_C filters each. ScaleDown_C then blends
 * four such rows into bytes, which PackBgra_C can interleave. Values between the passes are signed
 * and may overshoot; the clamp to a byte comes last.
 */
#include "engine/bicubic.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <string>

namespace orvel {

namespace {

// Keys' cubic convolution kernel, a = -0.6: 1 at 0, 0 at the other whole numbers, 0 from 2 on.
double Cubic(double x) {
    constexpr double a = -0.6;
    x = std::abs(x);
    if (x < 1) return ((a + 2) * x - (a + 3)) * x * x + 1;
    if (x < 2) return ((a * x - 5 * a) * x + 8 * a) * x - 4 * a;
    return 0;
}

// Rounds down for a positive d, where plain division would round toward zero: -16384 by 65536
// gives -1, not 0. Centres left of source pixel 0 need this to keep the fraction in 0 to 1.
int64_t FloorDiv(int64_t n, int64_t d) {
    return n / d - (n % d < 0 ? 1 : 0);
}

}  // namespace

// Needs from of at least 1, or the clamp's bounds cross. The filter is not widened when shrinking,
// so far smaller outputs skip source pixels.
std::vector<Tap> FilterTaps(int from, int to) {
    std::vector<Tap> taps(static_cast<size_t>(to));
    for (int i = 0; i < to; ++i) {
        // Output pixel i's centre in source pixels, (i + 1/2) * from / to - 1/2, in 1/65536:
        // exact integers, so the taps are the same on every machine.
        const int64_t at = FloorDiv(((2 * int64_t{i} + 1) * from - to) * 65536, 2 * int64_t{to});
        // From 2 pixels to 4, output 0 has at = -16384: whole is -1, t is 0.75, and sources -2,
        // -1, 0, 1 clamp to 0, 0, 0, 1.
        const int64_t whole = FloorDiv(at, 65536);
        const double t = static_cast<double>(at - whole * 65536) / 65536;
        Tap& tap = taps[static_cast<size_t>(i)];
        int sum = 0, largest = 0;
        for (int k = 0; k < kTaps; ++k) {
            const int64_t source = whole - 1 + k;
            tap.index[static_cast<size_t>(k)] =
                static_cast<int>(std::clamp<int64_t>(source, 0, from - 1));
            // Tap k lies k - 1 pixels from whole. At t = 0.5 the weights are -1229, 9421, 9421,
            // -1229.
            const int w = static_cast<int>(std::lround(Cubic(t - (k - 1)) * 16384));
            tap.weight[static_cast<size_t>(k)] = static_cast<int16_t>(w);
            sum += w;
            if (std::abs(w) > std::abs(tap.weight[static_cast<size_t>(largest)])) largest = k;
        }
        // The rounding's remainder goes to the largest weight: the sum is exactly one.
        tap.weight[static_cast<size_t>(largest)] =
            static_cast<int16_t>(tap.weight[static_cast<size_t>(largest)] + 16384 - sum);
    }
    return taps;
}

void ScaleAcross(const uint32_t* row, const Tap* taps, int begin, int end, int16_t* out,
                 ptrdiff_t plane) {
    for (int x = begin; x < end; ++x) {
        const Tap& t = taps[x];
        // The negative weights let a sum leave 0 to 255 by up to about 15%, roughly -2448 to 18768
        // in 1/64, which still fits int16_t.
        int r = 0, g = 0, b = 0;
        for (int k = 0; k < kTaps; ++k) {
            const uint32_t word = row[t.index[static_cast<size_t>(k)]];
            const int w = t.weight[static_cast<size_t>(k)];
            r += w * static_cast<int>((word >> 16) & 0xFF);
            g += w * static_cast<int>((word >> 8) & 0xFF);
            b += w * static_cast<int>(word & 0xFF);
        }
        // 1/16384 to 1/64 of a level, rounded (the shift floors, so half is added first).
        out[x] = static_cast<int16_t>((r + 128) >> 8);
        out[x + plane] = static_cast<int16_t>((g + 128) >> 8);
        out[x + 2 * plane] = static_cast<int16_t>((b + 128) >> 8);
    }
}

void ScaleDown_C(const int16_t* const rows[kTaps], const int16_t* weights, int begin, int end,
                 uint8_t* out) {
    // The weights must be in the same order as the rows. A flat 255 arrives as 16320, and 16320 *
    // 16384 >> 20 is 255 again.
    const int16_t *r0 = rows[0], *r1 = rows[1], *r2 = rows[2], *r3 = rows[3];
    const int w0 = weights[0], w1 = weights[1], w2 = weights[2], w3 = weights[3];
    for (int x = begin; x < end; ++x) {
        // 1/64 times 1/16384: 20 bits below the level.
        const int v = (w0 * r0[x] + w1 * r1[x] + w2 * r2[x] + w3 * r3[x] + (1 << 19)) >> 20;
        out[x] = static_cast<uint8_t>(std::clamp(v, 0, 255));
    }
}

void PackBgra_C(const uint8_t* r, const uint8_t* g, const uint8_t* b, int begin, int end,
                uint8_t* out) {
    for (int x = begin; x < end; ++x) {
        out[4 * x] = b[x];
        out[4 * x + 1] = g[x];
        out[4 * x + 2] = r[x];
        out[4 * x + 3] = 255;
    }
}

YuvMatrix YuvMatrixFor(bool hd, int bits) {
    const double kr = hd ? 0.2126 : 0.299;
    const double kb = hd ? 0.0722 : 0.114;
    const double kg = 1 - kr - kb;
    const double scale = (1 << (bits - 8)) * 32768.0 / 255;
    auto q = [&](double c) { return static_cast<int>(std::lround(c * scale)); };
    const double y = 219, c = 224;  // the limited range's steps of luma and of chroma
    // Each chroma row sums to zero before rounding, which keeps greys at neutral chroma.
    return {q(y * kr),
            q(y * kg),
            q(y * kb),
            q(-c * kr / (2 * (1 - kb))),
            q(-c * kg / (2 * (1 - kb))),
            q(c / 2),
            q(c / 2),
            q(-c * kg / (2 * (1 - kr))),
            q(-c * kb / (2 * (1 - kr)))};
}

// The offsets are 8-bit levels, so m must be the matrix for 8 bits; a 10-bit one would overflow
// int16_t. White under BT.601 gives Y' 1024 + 14016 = 15040, which is 235 * 64.
void SurfaceYuv(const uint32_t* row, int count, const YuvMatrix& m, int16_t* y, int16_t* cb,
                int16_t* cr) {
    for (int x = 0; x < count; ++x) {
        const int r = static_cast<int>((row[x] >> 16) & 0xFF),
                  g = static_cast<int>((row[x] >> 8) & 0xFF), b = static_cast<int>(row[x] & 0xFF);
        // 1/32768 to 1/64: nine bits, rounded.
        y[x] = static_cast<int16_t>(16 * 64 + ((m.yr * r + m.yg * g + m.yb * b + 256) >> 9));
        cb[x] = static_cast<int16_t>(128 * 64 + ((m.ur * r + m.ug * g + m.ub * b + 256) >> 9));
        cr[x] = static_cast<int16_t>(128 * 64 + ((m.vr * r + m.vg * g + m.vb * b + 256) >> 9));
    }
}

void ScaleAcrossPlane_C(const int16_t* row, const Tap* taps, int begin, int end, int16_t* out) {
    for (int x = begin; x < end; ++x) {
        const Tap& t = taps[x];
        int sum = 0;
        for (int k = 0; k < kTaps; ++k)
            sum += t.weight[static_cast<size_t>(k)] * row[t.index[static_cast<size_t>(k)]];
        out[x] = static_cast<int16_t>((sum + 8192) >> 14);
    }
}

const UpscaleKernels& ChosenUpscaleKernels() {
    // Chosen once, on the first call; later changes to the variable have no effect. A name other
    // than "c" acts as if unset.
    static const UpscaleKernels& chosen = []() -> const UpscaleKernels& {
        const char* asked = std::getenv("ORVEL_SCALER");
        const std::string name = asked ? asked : "";
        if (name == "c") return kUpscale_C;
#if defined(__SSE2__) && defined(__x86_64__)
        return kUpscale_SSE2;
#else
        return kUpscale_C;
#endif
    }();
    return chosen;
}

}  // namespace orvel
