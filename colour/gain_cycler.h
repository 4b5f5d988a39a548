// The colour gain cycler: three single-precision gains (red, green, blue) that drift a small step
// every frame through 13 modes, kept between gainMin and gainMax, with a new mode drawn at random
// whenever the current one has run its course. The same drift on every run from load.
#pragma once

#include <cstdint>

namespace orvel {

struct ColorGains {
    float red = 1.0f;
    float green = 1.0f;
    float blue = 1.0f;
};

struct GainCycler {
    int32_t gainMode = 1;  // 0 … 12
    float gainMax = 1.03f;
    float gainMin = 0.4f;
};

extern ColorGains colorGains;
extern GainCycler gainCycler;

// Moves colorGains one step of `step` in the current mode, draws a new mode when the mode's
// condition holds (tested before clamping), then clamps every gain to gainMin … gainMax.
void StepColorGains(float step);

// The generator's next output, 0 … 32767. Its state belongs to the calling thread and starts at 1.
uint32_t NextRandom();

// NextRandom() modulo k, for k ≥ 1.
int32_t RandomBelow(int32_t k);

}  // namespace orvel
