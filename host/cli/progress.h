// Progress on standard error: on a terminal one line redrawn at most ten times a second, for a
// known length a bar with percent, frames, frames per second and time left, for a stream of
// unknown length or live sound the time of sound done, frames and frames per second; in a log (a
// file or a pipe) the same as a line of its own every ten seconds. For scripts and log
// collectors, the same as key=value or JSON records (ProgressFeed), for a render and a batch.
#pragma once

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <mutex>
#include <string>

#include "engine/result.h"

namespace orvel {

// Whole seconds as a clock shows them: "0:59", "1:02:03" (the fraction dropped).
std::string ClockText(double seconds);

// Seconds of wall time left when `share` (0..1) of the work took `elapsed` seconds; negative
// while too little is done to tell (under 1% or the first 2 s).
double TimeLeft(double share, double elapsed);

class ProgressBar {
  public:
    enum class Style {
        Off,
        Terminal,  // one line, redrawn
        // Standard error is a file or a pipe (a log): a line of its own every kCalmSeconds.
        Calm,
    };
    static constexpr double kCalmSeconds = 10;

    // `total` frames, or 0 or less when the length is not known; `rate` is frames per second of
    // the output, for the time done.
    ProgressBar(int64_t total, double rate, Style style);
    void Update(int64_t done);
    void Finish();  // ends the line, if anything was drawn
    // Prints a line of its own on standard error (whether the bar is shown or not), from any
    // thread, without breaking the bar.
    void Say(const std::string& line);

  private:
    using Clock = std::chrono::steady_clock;
    void EndLine();
    std::mutex mutex_;  // Say may come from another thread than Update
    int64_t total_;
    double rate_;
    Style style_;
    bool drawn_ = false;
    Clock::time_point start_, last_;
};

// Where --progress writes its records.
struct ProgressTarget {
    bool json = false;  // JSON lines, else key=value lines
    std::string file;   // empty: standard error; "-": standard output
};

// --progress's value: FILE or - for key=value lines (kv:FILE for a file named json), json for
// JSON lines on standard error, json:FILE or json:- elsewhere. A usage error names --progress.
Result<ProgressTarget> ParseProgressTarget(const std::string& text);

// One progress record: frames done of `frames` (0: not known), seconds of the output done, the
// wall time left (negative: not known); a batch's also count its files and those finished.
struct ProgressState {
    int64_t frame = 0;
    int64_t frames = 0;
    double time = 0;
    double eta = -1;
    bool batch = false;
    size_t files = 0, finished = 0;
};

// Machine-readable progress, at most every half second and at the end: "frame=N",
// "frames=TOTAL" (when known), "time=SECONDS" (of the output), "fps=", "speed=" (against real
// time), "eta=SECONDS" (when known), a batch's "files=" and "finished=", then "progress=continue"
// or "progress=end", each on a line of its own as ffmpeg -progress writes them; or the same keys
// as one JSON object a line, null for what is not known.
class ProgressFeed {
  public:
    // Opens the target (a file is made or emptied); fails naming --progress and the file.
    static Result<std::unique_ptr<ProgressFeed>> Open(const ProgressTarget& target);
    ~ProgressFeed();
    ProgressFeed(const ProgressFeed&) = delete;
    ProgressFeed& operator=(const ProgressFeed&) = delete;

    double Elapsed() const;  // seconds since it was opened
    // A single render of `total` frames (0: not known) at `rate` frames a second, `done` so far.
    ProgressState Render(int64_t done, int64_t total, double rate) const;
    void Update(const ProgressState& state);  // written unless the last was under 0.5 s ago
    // The last record (progress=end); an error if any record could not be written, but for a
    // pipe whose reader has gone (EPIPE), after which the records stop quietly.
    Status Finish(const ProgressState& state);

  private:
    ProgressFeed(FILE* out, bool own, bool json, std::string name);
    void Write(const ProgressState& state, bool end);

    FILE* out_;
    bool own_, json_;
    std::string name_;  // for the message
    std::chrono::steady_clock::time_point start_, last_{};
    bool written_ = false;
    int error_ = 0;  // errno of the first record that could not be written
};

// For a batch, which runs each render as a child process: "orvel-progress DONE TOTAL RATE" lines
// on standard error (TOTAL 0 when the length is not known; RATE frames a second), at most five a
// second and at the end.
class ProgressLines {
  public:
    ProgressLines(int64_t total, double rate, bool enabled)
        : total_(total), rate_(rate), enabled_(enabled) {}
    void Update(int64_t done);
    // The last line, however the render ended: `frames` drawn in all, which is then the total.
    void Finish(int64_t frames);

  private:
    int64_t total_;
    double rate_;
    bool enabled_;
    std::chrono::steady_clock::time_point last_{};
};

}  // namespace orvel
