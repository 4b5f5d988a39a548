// The module's own sine and cosine, so that every build draws the same petals whatever maths
// library the platform has (platform libraries differ in the last bit for some of the angles the
// flower meets). Both values are computed in double-double arithmetic (about 100 bits) from an
// argument reduced by a triple-double pi/2, then rounded once to the nearest double: correctly
// rounded, as the tests confirm against quad precision for every angle the frame sequence reaches
// and for many more in [0.19, 24.81]. Accurate for |x| up to 2^20; beyond that the reduction
// loses precision gradually (the module never goes past 25). Plain double arithmetic only, with
// no fused multiply-add, so x87, SSE2 and every compiler give the same bits.
#pragma once

namespace orvel {

struct SineCosine {
    double sine;
    double cosine;
};

SineCosine SinCos(double x);

}  // namespace orvel
