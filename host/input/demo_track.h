// The built-in demo track: 30 s of music synthesised in code, the same samples on every run and
// platform-independent up to floating-point rounding. 120 beats a minute in A minor: kick, snare
// and hi-hats, a bass line and a chord pad over Am-F-C-G, with a quiet break from 16 s to 22 s
// (only a soft pad, so quiet frames occur) and a fade over the last second.
#pragma once

#include "host/input/audio.h"

namespace orvel {

inline constexpr double kDemoSeconds = 30.0;

AudioClip SynthesiseDemoTrack();

}  // namespace orvel
