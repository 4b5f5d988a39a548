// A one-line progress display on standard error, redrawn at most ten times a second: for a known
// length a bar with percent, frames, frames per second and time left; for a stream of unknown
// length or live sound, the time of sound done, frames and frames per second. Silent when
// disabled (standard error is not a terminal, or --quiet).
#pragma once

#include <chrono>
#include <cstdint>
#include <mutex>
#include <string>

namespace orvel {

// Whole seconds as a clock shows them: "0:59", "1:02:03" (the fraction dropped).
std::string ClockText(double seconds);

class ProgressBar {
  public:
    // `total` frames, or 0 or less when the length is not known; `rate` is frames per second of
    // the output, for the time done.
    ProgressBar(int64_t total, double rate, bool enabled);
    void Update(int64_t done);
    void Finish();  // ends the line, if anything was drawn
    // Prints a line of its own on standard error (whether the bar is shown or not), from any
    // thread; the bar is drawn again below it.
    void Say(const std::string& line);

  private:
    using Clock = std::chrono::steady_clock;
    void EndLine();     // with the lock held
    std::mutex mutex_;  // Say may come from another thread than Update
    int64_t total_;
    double rate_;
    bool enabled_, drawn_ = false;
    Clock::time_point start_, last_;
};

// For a batch, which runs each render as a child process: "orvel-progress DONE TOTAL" lines on
// standard error (TOTAL 0 when the length is not known), at most five a second and at the end.
class ProgressLines {
  public:
    ProgressLines(int64_t total, bool enabled) : total_(total), enabled_(enabled) {}
    void Update(int64_t done);

  private:
    int64_t total_;
    bool enabled_;
    std::chrono::steady_clock::time_point last_{};
};

}  // namespace orvel
