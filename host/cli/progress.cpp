#include "host/cli/progress.h"

#include <algorithm>
#include <cstdio>
#include <string>

namespace orvel {

std::string ClockText(double seconds) {
    const auto s = static_cast<long long>(seconds);
    char text[32];
    if (s >= 3600)
        std::snprintf(text, sizeof text, "%lld:%02lld:%02lld", s / 3600, s / 60 % 60, s % 60);
    else
        std::snprintf(text, sizeof text, "%lld:%02lld", s / 60, s % 60);
    return text;
}

ProgressBar::ProgressBar(int64_t total, double rate, bool enabled)
    : total_(total), rate_(rate), enabled_(enabled), start_(Clock::now()), last_() {}

void ProgressBar::Update(int64_t done) {
    if (!enabled_) return;
    std::lock_guard lock(mutex_);
    const auto now = Clock::now();
    if ((total_ <= 0 || done < total_) && now - last_ < std::chrono::milliseconds(100)) return;
    last_ = now;
    const double elapsed = std::chrono::duration<double>(now - start_).count();
    const double fps = elapsed > 0 ? static_cast<double>(done) / elapsed : 0;
    if (total_ <= 0) {
        std::fprintf(stderr, "\r%s done  %lld frames  %5.1f fps ",
                     ClockText(static_cast<double>(done) / rate_).c_str(),
                     static_cast<long long>(done), fps);
    } else {
        done = std::min(done, total_);
        const double left = fps > 0 ? static_cast<double>(total_ - done) / fps : 0;
        const double share = static_cast<double>(done) / static_cast<double>(total_);
        constexpr int kWidth = 30;
        const int filled = static_cast<int>(share * kWidth);
        std::string bar(static_cast<size_t>(filled), '#');
        bar.append(static_cast<size_t>(kWidth - filled), '-');
        std::fprintf(stderr, "\r%3d%% [%s] %lld/%lld frames  %5.1f fps  %s left ",
                     static_cast<int>(share * 100), bar.c_str(), static_cast<long long>(done),
                     static_cast<long long>(total_), fps, ClockText(left + 0.5).c_str());
    }
    std::fflush(stderr);
    drawn_ = true;
}

void ProgressLines::Update(int64_t done) {
    if (!enabled_) return;
    const auto now = std::chrono::steady_clock::now();
    if ((total_ <= 0 || done < total_) && now - last_ < std::chrono::milliseconds(200)) return;
    last_ = now;
    std::fprintf(stderr, "orvel-progress %lld %lld\n", static_cast<long long>(done),
                 static_cast<long long>(std::max<int64_t>(0, total_)));
    std::fflush(stderr);
}

void ProgressBar::Say(const std::string& line) {
    std::lock_guard lock(mutex_);
    EndLine();
    std::fprintf(stderr, "%s\n", line.c_str());
    last_ = {};
}

void ProgressBar::Finish() {
    std::lock_guard lock(mutex_);
    EndLine();
}

void ProgressBar::EndLine() {
    if (drawn_) std::fputc('\n', stderr);
    drawn_ = false;
}

}  // namespace orvel
