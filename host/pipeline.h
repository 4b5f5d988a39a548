// The render pipeline: sound from an AudioSource -> the engine (engine/engine.h: analysis, the
// module, its clock and trails) -> scale on a producer thread, the sink (encoders, files) on the
// calling thread, joined by a small bounded queue so the two overlap and the producer never runs
// more than a few frames ahead (compositing, when asked for, on a third thread between them). The
// sound flows through: the producer reads only as far as its frame needs and keeps only a few
// windows of it, and hands each frame's sound to the sink with the picture. Frame n shows the sound
// around start + n / fps seconds (for a live source, the sound just heard), and the module runs
// on its own clock of 60 steps a second (engine/module_clock.h), which the engine keeps.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <optional>

#include "engine/look_options.h"
#include "engine/module.h"
#include "engine/module_clock.h"
#include "engine/result.h"
#include "host/compose/compositor.h"
#include "host/input/audio_source.h"
#include "host/output/picture.h"
#include "host/output/sink.h"
#include "host/thread_budget.h"

namespace orvel {

struct RenderPlan {
    double start = 0;     // seconds into the sound of frame 0 (0 for a live source)
    int64_t frames = -1;  // at most this many frames; -1: until the sound ends
    double seconds = -1;  // at most this much sound for the sink; -1: until the sound ends
    FrameRate rate;
    // Frames of the module's clock gone by before frame 0: a picture late in a track renders only
    // its last seconds, but the module first takes every step before them, undrawn, so its spin
    // and colours are those of a whole render.
    int64_t clockFrames = 0;
    int width = 1280, height = 720;
    Look look;
    ThreadBudget threads;  // for the scaler and the sink (host/thread_budget.h)
    // A cancel ends the output instead of discarding it (a live source, a live output).
    bool keepOnCancel = false;
    // When the sound ends before any frame the sink wants, it gets the last frame instead (a
    // picture at the middle of a length the container could only estimate).
    bool lastIfShort = false;
    // When set (a background, a title or a position asked for): each frame goes through it on its
    // way to the sink, the flower scaled to its format; else the Scaler makes the sink's format.
    Compositor* compositor = nullptr;
};

// How a run ended when its output was completed: the frames and seconds of sound written, and
// the source's failure if it stopped the run early (the output then holds what came before).
struct RenderOutcome {
    int64_t frames = 0;
    double seconds = 0;
    std::optional<Error> sourceError;
};

// Called on the sink's thread after each frame the sink took, with the frames done so far.
using ProgressFn = std::function<void(int64_t done)>;

// Seeks `source` to the plan's start (less half an analysis window) and renders. Fails, leaving
// no output, when the sink fails, on a cancel (unless keepOnCancel), or when the sound ends or
// fails before the first frame; a cancel's failure is of the kind Failure::Interrupted.
Result<RenderOutcome> RunPipeline(std::shared_ptr<const Module> module, AudioSource& source,
                                  const RenderPlan& plan, FrameSink& sink,
                                  const std::atomic<bool>& cancel, const ProgressFn& progress);

}  // namespace orvel
