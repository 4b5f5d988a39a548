// The commands, each taking its parsed options and returning a Status that main() prints.
#pragma once

#include <atomic>
#include <climits>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "engine/look_options.h"
#include "engine/module.h"
#include "engine/result.h"
#include "host/compose/compositor.h"
#include "host/input/audio.h"
#include "host/input/audio_source.h"
#include "host/input/input.h"

namespace orvel {

// The look and the source, shared by render and play. Times and sizes stay text until the
// command checks them, so that an error can quote what was typed.
struct LookOptions {
    std::string module;  // empty: DefaultModulePath()
    // The look options as typed, by their names in the engine's table (engine/look_options.h);
    // those not given keep the table's defaults.
    std::map<std::string, std::string> typed;
    std::string saved;  // --look NAME: the command line puts its settings in with the rest
};

// What is laid under and over the flower, for render and play. Empty background and title, and
// the centre, leave the flower on black alone.
struct CompositeOptions {
    std::string background;  // a colour, a picture or video file, or "input" (AUDIO's pictures)
    std::string position = "center";
    std::string title;        // the words, or "tags" for the input's title and artist
    bool titleGiven = false;  // --title was on the command line (perhaps empty)
    std::string titleFile;    // a UTF-8 text file, line breaks kept
    std::string font;         // a fontconfig pattern; empty: the title's default
    // The title's style and time (title.h's ParseTitleStyle; "FROM-TO" of the output's time, TO
    // left out for the end), as typed; empty: the defaults.
    std::string titleSize, titleColor, titlePosition, titleTime;
};

// --crf's value when it is not given (any number typed is checked against its codec's range).
constexpr int kCrfNotGiven = INT_MIN;

struct RenderOptions {
    std::string audio;     // empty (and no capture): the demo track; "-" standard input; a URL
    bool capture = false;  // the sound server's source captureName (empty: the default output)
    std::string captureName;
    std::string out;                      // empty: AUDIO's name with .mp4 in the current folder
    std::string size;                     // empty: 1280x720 (480x270 for a GIF)
    std::string fps;                      // empty: 60 (20 for a GIF)
    std::string start, duration, to, at;  // --to: the end, instead of --duration
    int audioStream = -1;                 // the file's Nth audio stream, from 0; -1: FFmpeg's best
    int crf = kCrfNotGiven;               // not given: 20 for H.264, 32 for VP9
    std::string preset;                   // empty: the default encode (VideoSettings::preset)
    bool quiet = false;
    bool noOverwrite = false;     // -n: an existing OUT is refused, not replaced
    std::string progress;         // --progress: machine-readable progress (progress.h)
    bool transparent = false;     // alpha from the flower's brightness (.mov, .webm, .png)
    bool reportProgress = false;  // a batch's child: progress as lines (progress.h)
    bool checkOnly = false;       // check the options, then stop before reading anything
    int threads = 0;              // --threads; 0: what the process is given (thread_budget.h)
    // --timeout: seconds a URL, standard input or a live output may give or take nothing; 0: no
    // limit.
    double timeout = kDefaultTimeout;
    // The encoding's choices (formats.h), as typed; empty: the output format's own.
    std::string codec, pixelFormat, audioCodec;
    std::string bitrate, maxrate, keyint, audioBitrate;
    // --metadata KEY=VALUE, in order (KEY= leaves KEY out); over the input's own title, artist
    // and album, which a video carries.
    std::vector<std::string> metadata;
    LookOptions look;
    CompositeOptions composite;
};

struct PlayOptions {
    std::string audio;
    bool capture = false;
    std::string captureName;
    std::string size = "1280x720";
    std::string start;
    int audioStream = -1;  // as RenderOptions'
    bool silent = false;   // no sound device: the pictures at the sound's pace, nothing heard
    double timeout = kDefaultTimeout;  // as RenderOptions'
    LookOptions look;
    CompositeOptions composite;
};

// Shared by render, play and analyse: the look the options ask for, checked as the engine's table
// checks them; the module they name, loaded; the sound (OpenInput, host/input/input.h).
Result<Look> LookFor(const LookOptions& look);
Result<std::shared_ptr<const Module>> LoadModule(const LookOptions& look);
// Checks the compositing options, and their fit to the sound (`input` needs a file of AUDIO).
Status CheckComposite(const CompositeOptions& composite, const std::string& audio, bool capture);
// The compositing for a width x height picture at `zoom`, frames `step` seconds apart, the output
// starting `start` seconds into the sound: the background opened and the title laid out (any
// error names them); nothing when the flower is drawn on black alone, centred, and takes the
// direct path. The format is left to the caller.
Result<std::optional<CompositeSettings>> CompositeFor(const CompositeOptions& composite,
                                                      const std::string& audio, int width,
                                                      int height, double zoom, double step,
                                                      double start, double timeout);

// What a render did, for its report: the output as shown, the frames and seconds of sound drawn,
// and every warning and note it printed.
struct RenderSummary {
    std::string output;
    int64_t frames = 0;
    double seconds = 0;
    std::vector<std::string> warnings;
    int threads = 0;  // the thread budget it ran on
};

// `summary`, when given, is filled as far as the render went (also when it fails).
Status RunRender(const RenderOptions& options, const std::atomic<bool>& cancel,
                 RenderSummary* summary = nullptr);
Status RunPlay(const PlayOptions& options, const std::atomic<bool>& cancel);
struct AnalyseOptions {
    std::string audio;                // empty: the demo track
    std::string start, duration, to;  // the part to analyse, as render's
    int audioStream = -1;             // as RenderOptions'
    double timeout = kDefaultTimeout;  // as RenderOptions'
    bool quiet = false;               // no progress
    bool json = false;                // the figures as one JSON object
    std::string output;               // empty: no picture; else a .png heat map of the petal levels
    LookOptions look;
};
// Prints the figures of the look for a track (and writes the heat map).
Status RunAnalyse(const AnalyseOptions& options, const std::atomic<bool>& cancel);
// Lists the sound server's capture sources on standard output (see capture.h).
Status RunSources();
// Prints the module's descriptor to standard output, as text or as one JSON object; an error if
// it is not usable. A module of another build (32-bit, Windows) is read by a helper beside orvel.
// A file that is no module but a media file FFmpeg reads: its audio streams instead.
Status RunInfo(const std::string& modulePath, bool json);

}  // namespace orvel
