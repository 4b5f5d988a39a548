// The render pipeline: analyse -> render (the module) -> scale on a producer thread, the sink
// (encoders, files) on the calling thread, joined by a small bounded queue so the two overlap
// and the producer never runs more than a few frames ahead. Frame n shows the audio around
// start + n / fps seconds of the track, and the module runs on its own clock of 60 steps a
// second (stage/module_clock.h): a frame analyses the audio and draws only when a step falls due.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>

#include "host/audio.h"
#include "host/module_host.h"
#include "host/picture.h"
#include "host/result.h"
#include "host/sink.h"
#include "host/spectrum.h"
#include "stage/module_clock.h"

namespace orvel {

struct RenderPlan {
    double start = 0;    // seconds into the track
    int64_t frames = 0;  // how many frames
    FrameRate rate;
    int width = 1280, height = 720;
    double zoom = 0;    // output pixels per surface pixel; 0 = DefaultZoom
    double fade = 0.6;  // share of the trail kept per module step
    MappingOptions mapping;
};

// Called on the sink's thread after each frame the sink took, with the frames done so far.
using ProgressFn = std::function<void(int64_t done)>;

Status RunPipeline(const Module& module, const AudioClip& track, const RenderPlan& plan,
                   FrameSink& sink, const std::atomic<bool>& cancel, const ProgressFn& progress);

}  // namespace orvel
