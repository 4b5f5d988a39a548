// The three commands, each taking its parsed options and returning a Status that main() prints.
#pragma once

#include <atomic>
#include <string>

#include "host/audio.h"
#include "host/result.h"
#include "host/spectrum.h"

namespace orvel {

// The look and the source, shared by render and play. Times and sizes stay text until the
// command checks them, so that an error can quote what was typed.
struct LookOptions {
    std::string module;  // empty: DefaultModulePath()
    double zoom = 0;     // 0: fill about 80% of the shorter side
    double fade = 0.6;
    std::string scale = "loudness";
    std::string gain = "0";  // dB, or "auto"
    double fall = 0;         // levels a second; 0 = no smoothing
};

struct RenderOptions {
    std::string audio;  // empty: the demo track
    std::string out;    // empty: AUDIO's name with .mp4 in the current folder
    std::string size = "1280x720";
    int fps = 60;
    std::string start, duration, at;
    int crf = -1;        // -1: 20 for H.264, 32 for VP9
    std::string preset;  // empty: medium
    bool quiet = false;
    LookOptions look;
};

struct PlayOptions {
    std::string audio;
    std::string size = "1280x720";
    std::string start;
    LookOptions look;
};

// Shared by render and play: checks the look options; decodes AUDIO (a warning about damaged
// data goes to standard error) or synthesises the demo track when AUDIO is empty.
Status CheckLook(const LookOptions& look);
// The spectrum settings the look asks for; --gain auto is worked out from the part of `track`
// that will be shown.
Result<SpectrumOptions> SpectrumFor(const LookOptions& look, const AudioClip& track, double start,
                                    double seconds, bool quiet);
Result<AudioClip> LoadTrack(const std::string& audio);

Status RunRender(const RenderOptions& options, const std::atomic<bool>& cancel);
Status RunPlay(const PlayOptions& options, const std::atomic<bool>& cancel);
// Prints the module's descriptor to standard output; an error if it is not usable.
Status RunInfo(const std::string& modulePath);

}  // namespace orvel
