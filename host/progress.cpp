/*
 * Draws the bar by rewriting one terminal line: a carriage return goes back to its start, and the
 * newline waits for Finish. Total is held to at least 1, so the share has no zero divisor.
 */
#include "host/progress.h"

#include <algorithm>
#include <cstdio>
#include <string>

namespace orvel {

ProgressBar::ProgressBar(int64_t total, bool enabled)
    : total_(std::max<int64_t>(1, total)), enabled_(enabled), start_(Clock::now()), last_() {}

void ProgressBar::Update(int64_t done) {
    if (!enabled_) return;
    const auto now = Clock::now();
    // The last frame skips the time limit, so the bar ends at 100%.
    if (done < total_ && now - last_ < std::chrono::milliseconds(100)) return;
    last_ = now;
    const double elapsed = std::chrono::duration<double>(now - start_).count();
    const double fps = elapsed > 0 ? static_cast<double>(done) / elapsed : 0;
    const double left = fps > 0 ? static_cast<double>(total_ - done) / fps : 0;
    const double share = static_cast<double>(done) / static_cast<double>(total_);
    constexpr int kWidth = 30;
    // With 45 of 120 done, share is 0.375: 11 marks, 19 dashes. Done must not exceed total_, or
    // the dash count goes negative.
    const int filled = static_cast<int>(share * kWidth);
    std::string bar(static_cast<size_t>(filled), '#');
    bar.append(static_cast<size_t>(kWidth - filled), '-');
    const int leftSeconds = static_cast<int>(left + 0.5);
    std::fprintf(stderr, "\r%3d%% [%s] %lld/%lld frames  %5.1f fps  %d:%02d left ",
                 static_cast<int>(share * 100), bar.c_str(), static_cast<long long>(done),
                 static_cast<long long>(total_), fps, leftSeconds / 60, leftSeconds % 60);
    std::fflush(stderr);
    drawn_ = true;
}

void ProgressBar::Finish() {
    if (drawn_) std::fputc('\n', stderr);
    drawn_ = false;
}

}  // namespace orvel
