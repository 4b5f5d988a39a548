// A one-line progress bar on standard error: percent, frames, frames per second and time left,
// redrawn at most ten times a second. Silent when disabled (standard error is not a terminal,
// or --quiet).
#pragma once

#include <chrono>
#include <cstdint>

namespace orvel {

class ProgressBar {
  public:
    ProgressBar(int64_t total, bool enabled);
    void Update(int64_t done);
    void Finish();  // ends the line, if anything was drawn

  private:
    using Clock = std::chrono::steady_clock;
    int64_t total_;
    bool enabled_, drawn_ = false;
    Clock::time_point start_, last_;
};

}  // namespace orvel
