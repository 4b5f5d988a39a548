// The module-level record of the current frame: the surface geometry that every pixel access
// clips against, the rocking spin and whether this frame's music is quiet.
#pragma once

#include <cstdint>

namespace orvel {

struct FrameState {
    int32_t width = 0;       // pixels
    int32_t height = 0;      // rows
    int32_t pitch = 0;       // words from one row to the next; negative for a bottom-up surface
    double spinAngle = 0.0;  // radians, added to every petal's angle
    double spinRate = 0.01;  // change of spinAngle per frame; only its sign ever changes
    int32_t quiet = 0;       // 1 when this frame's spectrum average is 10 or less
};

extern FrameState frameState;

}  // namespace orvel
