#include "colour/gain_cycler.h"

#include "colour/random_state.h"

namespace orvel {

constinit ColorGains colorGains{};
constinit GainCycler gainCycler{};

uint32_t NextRandom() {
    const uint32_t state = ReadRandomState() * 214013u + 2531011u;
    WriteRandomState(state);
    return (state >> 16) & 0x7FFF;
}

int32_t RandomBelow(int32_t k) {
    return static_cast<int32_t>(NextRandom() % static_cast<uint32_t>(k));
}

namespace {

// How one mode moves a gain: +1 rises, -1 falls, 0 stays.
struct ModeRule {
    int8_t red, green, blue;
};

constexpr ModeRule kModes[13] = {
    {-1, -1, -1}, {+1, 0, 0},   {0, +1, 0},   {0, 0, +1},   {+1, +1, 0},  {+1, 0, +1},  {0, +1, +1},
    {+1, -1, -1}, {-1, +1, -1}, {-1, -1, +1}, {+1, +1, -1}, {+1, -1, +1}, {-1, +1, +1},
};

// Moves one gain by its rule. `risen` is whether the gain, as moved, is above the ceiling; the
// single-lane modes 1 to 3 compare the exact sum, held in double, rather than the rounded one.
float Move(float gain, int8_t rule, float step, bool exactSum, float ceiling, bool* risen) {
    if (rule > 0) {
        const float moved = gain + step;
        *risen = exactSum ? static_cast<double>(gain) + static_cast<double>(step) > ceiling
                          : moved > ceiling;
        return moved;
    }
    *risen = true;  // a gain that does not rise places no condition on the mode's end
    return rule < 0 ? gain - step : gain;
}

float Clamp(float gain, float floor, float ceiling) {
    if (gain > ceiling) return ceiling;
    if (gain < floor) return floor;
    return gain;
}

}  // namespace

void StepColorGains(float step) {
    GainCycler& c = gainCycler;
    ColorGains& g = colorGains;
    const ModeRule& rule = kModes[c.gainMode];
    const bool singleLane = c.gainMode >= 1 && c.gainMode <= 3;

    bool redUp, greenUp, blueUp;
    g.red = Move(g.red, rule.red, step, singleLane, c.gainMax, &redUp);
    g.green = Move(g.green, rule.green, step, singleLane, c.gainMax, &greenUp);
    g.blue = Move(g.blue, rule.blue, step, singleLane, c.gainMax, &blueUp);

    // Mode 0 falls in every lane and ends once all three are below the floor; every other mode
    // ends once all of its rising gains are above the ceiling.
    const bool ended = c.gainMode == 0
                           ? g.red < c.gainMin && g.green < c.gainMin && g.blue < c.gainMin
                           : redUp && greenUp && blueUp;
    if (ended) c.gainMode = RandomBelow(c.gainMode == 0 ? 11 : 13);

    g.red = Clamp(g.red, c.gainMin, c.gainMax);
    g.green = Clamp(g.green, c.gainMin, c.gainMax);
    g.blue = Clamp(g.blue, c.gainMin, c.gainMax);
}

}  // namespace orvel
