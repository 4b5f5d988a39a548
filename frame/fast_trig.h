// A plain double sine and cosine for the fast frame, and the petal offset built on it. The offset
// is an integer truncation of radius × sine and radius × cosine, so a close approximation decides
// it exactly unless a product lies within the approximation's error of an integer; only then is
// the correctly rounded SinCos asked. Plain double arithmetic, so every platform gives the same
// bits.
#pragma once

#include <cstdint>

#include "frame/exact_trig.h"
#include "frame/render_frame.h"

namespace orvel {

// For |x| ≤ 64: within 2^-45 of the true sine and cosine; the offset relies only on
// kApproxSinCosBound, 32 times wider.
SineCosine ApproxSinCos(double x);
inline constexpr double kApproxSinCosBound = 0x1p-40;

// PetalOffset's integers from `approx`, ApproxSinCos(petal + spinAngle) or the same bits, with
// SinCos taken only where the approximation cannot decide them.
Point PetalOffsetFrom(SineCosine approx, int32_t petal, int32_t radius, double spinAngle);

// PetalOffset's integers through ApproxSinCos, and without any sine for a radius of 0.
Point PetalOffsetFast(int32_t petal, int32_t radius, double spinAngle);

}  // namespace orvel
