/*
 * Reports a render's progress in three forms: a redrawn bar or calm log lines for people, short
 * lines for a parent process, and key=value or JSON records for scripts. Each form takes the count
 * of frames done and drops an update that follows the last one written too soon, while its Finish
 * is not paced. The bar's methods share the drawn flag and the time of the last draw under one
 * mutex, so that Say may interrupt from another thread; the other two forms take no lock. A feed's
 * target is parsed, then opened, and its first write error is kept until Finish returns it.
 */
#include "host/cli/progress.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

#include "host/io_failure.h"
#include "host/secrets.h"

namespace orvel {

std::string ClockText(double seconds) {
    const auto s = static_cast<long long>(seconds);
    char text[32];
    // The hours appear only once there are any: 3599 gives "59:59" and 3600 gives "1:00:00".
    if (s >= 3600)
        std::snprintf(text, sizeof text, "%lld:%02lld:%02lld", s / 3600, s / 60 % 60, s % 60);
    else
        std::snprintf(text, sizeof text, "%lld:%02lld", s / 60, s % 60);
    return text;
}

// Assumes the rest goes at the pace so far: a quarter done in 10 s gives 10 * 0.75 / 0.25 = 30 s.
// The lower bound on the share also keeps the division away from zero, and a share above 1 gives
// 0.
double TimeLeft(double share, double elapsed) {
    if (share <= 0.01 || elapsed <= 2) return -1;
    return elapsed * (1 - std::min(1.0, share)) / share;
}

ProgressBar::ProgressBar(int64_t total, double rate, Style style)
    : total_(total), rate_(rate), style_(style), start_(Clock::now()), last_(Clock::now()) {}

void ProgressBar::Update(int64_t done) {
    if (style_ == Style::Off) return;
    std::lock_guard lock(mutex_);
    const auto now = Clock::now();
    const bool calm = style_ == Style::Calm;
    // In a log the summary says the end.
    if (calm && total_ > 0 && done >= total_) return;
    const auto every =
        calm ? std::chrono::duration_cast<Clock::duration>(
                   std::chrono::duration<double>(kCalmSeconds))
             : std::chrono::duration_cast<Clock::duration>(std::chrono::milliseconds(100));
    // The update that reaches a known total passes whatever the interval, so that the bar can end
    // at 100%. With no known total there is no such update, and pacing always applies.
    if ((total_ <= 0 || done < total_) && now - last_ < every) return;
    last_ = now;
    const double elapsed = std::chrono::duration<double>(now - start_).count();
    const double fps = elapsed > 0 ? static_cast<double>(done) / elapsed : 0;
    const std::string doneText = ClockText(static_cast<double>(done) / rate_);
    if (total_ <= 0) {
        if (calm)
            std::fprintf(stderr, "orvel: %s done, %lld frames, %.1f fps\n", doneText.c_str(),
                         static_cast<long long>(done), fps);
        else
            std::fprintf(stderr, "\r%s done  %lld frames  %5.1f fps ", doneText.c_str(),
                         static_cast<long long>(done), fps);
    } else {
        // The cap matters below: a share above 1 would make kWidth - filled negative, and the cast
        // to size_t would turn that into a huge length.
        const double share = std::min(1.0, static_cast<double>(done) / static_cast<double>(total_));
        const double left = fps > 0 ? static_cast<double>(total_ - done) / fps : 0;
        // ClockText drops the fraction, so the half second rounds to the nearest: 59.6 becomes
        // 60.1 and shows as "1:00".
        const std::string leftText = ClockText(left + 0.5);
        if (calm) {
            std::fprintf(stderr, "orvel: %d%%, %lld of %lld frames, %.1f fps, %s left\n",
                         static_cast<int>(share * 100), static_cast<long long>(done),
                         static_cast<long long>(total_), fps, leftText.c_str());
        } else {
            constexpr int kWidth = 30;
            // Rounded down, so the last mark waits for the end: 250 of 1000 frames is 7.5, drawn
            // as 7 marks and 23 dashes.
            const int filled = static_cast<int>(share * kWidth);
            std::string bar(static_cast<size_t>(filled), '#');
            bar.append(static_cast<size_t>(kWidth - filled), '-');
            std::fprintf(stderr, "\r%3d%% [%s] %lld/%lld frames  %5.1f fps  %s left ",
                         static_cast<int>(share * 100), bar.c_str(), static_cast<long long>(done),
                         static_cast<long long>(total_), fps, leftText.c_str());
        }
    }
    std::fflush(stderr);
    // A calm line has ended itself; only a bar leaves the cursor on its line for EndLine to move
    // on.
    drawn_ = !calm;
}

void ProgressLines::Update(int64_t done) {
    if (!enabled_) return;
    const auto now = std::chrono::steady_clock::now();
    if ((total_ <= 0 || done < total_) && now - last_ < std::chrono::milliseconds(200)) return;
    last_ = now;
    std::fprintf(stderr, "orvel-progress %lld %lld %.6g\n", static_cast<long long>(done),
                 static_cast<long long>(std::max<int64_t>(0, total_)), rate_);
    std::fflush(stderr);
}

void ProgressLines::Finish(int64_t frames) {
    if (!enabled_) return;
    // Not paced, so the final count goes out even right after an Update. A render expected to make
    // 300 frames that stopped at 240 reports "240 240", which reads as complete.
    std::fprintf(stderr, "orvel-progress %lld %lld %.6g\n", static_cast<long long>(frames),
                 static_cast<long long>(frames), rate_);
    std::fflush(stderr);
}

void ProgressBar::Say(const std::string& line) {
    std::lock_guard lock(mutex_);
    // Leaves the bar's line first, or the text would run on from it.
    EndLine();
    std::fprintf(stderr, "%s\n", MaskSecrets(line).c_str());
    // On a terminal the bar comes back at once under the line; a log keeps its calm pace.
    if (style_ == Style::Terminal) last_ = {};
}

void ProgressBar::Finish() {
    std::lock_guard lock(mutex_);
    EndLine();
}

// The caller holds mutex_, which this does not take itself. Clearing the flag keeps a Finish after
// a Say from adding an empty line.
void ProgressBar::EndLine() {
    if (drawn_) std::fputc('\n', stderr);
    drawn_ = false;
}

// The prefixes let a file have any name: "kv:json" writes key=value lines to a file named json,
// while plain "json" picks the format. "json:", "kv:" and an empty text all leave no name and are
// refused.
Result<ProgressTarget> ParseProgressTarget(const std::string& text) {
    ProgressTarget target;
    if (text == "json") {
        target.json = true;
    } else if (text.starts_with("json:")) {
        target.json = true;
        target.file = text.substr(5);
    } else {
        target.file = text.starts_with("kv:") ? text.substr(3) : text;
    }
    // Standard error is json's alone, so that an empty name never stands for it.
    if (text != "json" && target.file.empty())
        return UsageError("--progress '" + text +
                          "': give FILE or - (key=value lines), or json, json:FILE or json:-");
    return target;
}

Result<std::unique_ptr<ProgressFeed>> ProgressFeed::Open(const ProgressTarget& target) {
    // The "e" in the mode closes the file on exec, so that a program started later does not
    // inherit it.
    FILE* out = target.file.empty()  ? stderr
                : target.file == "-" ? stdout
                                     : std::fopen(target.file.c_str(), "we");
    if (!out)
        return Fail("--progress " + target.file + ": cannot write: " + std::strerror(errno),
                    FailureOfErrno(errno));
    const std::string name = target.file.empty()  ? "standard error"
                             : target.file == "-" ? "standard output"
                                                  : target.file;
    // The constructor is private, out of make_unique's reach. Only a stream opened here is owned,
    // so the destructor leaves the standard streams open.
    return std::unique_ptr<ProgressFeed>(
        new ProgressFeed(out, out != stdout && out != stderr, target.json, name));
}

ProgressFeed::ProgressFeed(FILE* out, bool own, bool json, std::string name)
    : out_(out),
      own_(own),
      json_(json),
      name_(std::move(name)),
      start_(std::chrono::steady_clock::now()) {}

ProgressFeed::~ProgressFeed() {
    if (own_) std::fclose(out_);
}

// Counted from the opening, not the first frame, so time spent before the pictures start lowers
// the fps and speed and raises the eta.
double ProgressFeed::Elapsed() const {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start_).count();
}

ProgressState ProgressFeed::Render(int64_t done, int64_t total, double rate) const {
    ProgressState state;
    state.frame = done;
    state.frames = std::max<int64_t>(0, total);
    state.time = static_cast<double>(done) / rate;
    const double elapsed = Elapsed();
    // The frames left at the average pace so far: 250 of 1000 after 10 s gives 750 * 10 / 250 = 30
    // s. Otherwise eta keeps its -1, which Write takes as not known.
    if (total > 0 && done > 0 && elapsed > 0)
        state.eta = static_cast<double>(std::max<int64_t>(0, total - done)) * elapsed /
                    static_cast<double>(done);
    return state;
}

void ProgressFeed::Update(const ProgressState& state) {
    const auto now = std::chrono::steady_clock::now();
    // The first record goes out at once. A state that comes too soon is dropped, not kept for
    // later, and even the last frame gets no exception, since Finish writes the closing state.
    if (written_ && now - last_ < std::chrono::milliseconds(500)) return;
    last_ = now;
    Write(state, false);
}

Status ProgressFeed::Finish(const ProgressState& state) {
    // After an earlier failure this writes nothing, and the error reported below is that first
    // one.
    Write(state, true);
    // A reader that has gone (a pipe closed early, `| head`) wants no more; the work it watched
    // is not failed by that.
    if (error_ != 0 && error_ != EPIPE)
        return Fail("--progress: cannot write to " + name_ + ": " + std::strerror(error_),
                    FailureOfErrno(error_));
    return {};
}

void ProgressFeed::Write(const ProgressState& state, bool end) {
    if (error_ != 0) return;  // the records stop at the first that could not be written
    written_ = true;
    const double elapsed = Elapsed();
    const double fps = elapsed > 0 ? static_cast<double>(state.frame) / elapsed : 0;
    const double speed = elapsed > 0 ? state.time / elapsed : 0;
    const char* progress = end ? "end" : "continue";
    const auto frame = static_cast<long long>(state.frame);
    const auto frames = static_cast<long long>(state.frames);
    if (json_) {
        // What is not known stays null here, so a JSON record has the same keys each time; the
        // key=value form leaves the line out instead.
        char known[32] = "null", eta[32] = "null";
        if (state.frames > 0) std::snprintf(known, sizeof known, "%lld", frames);
        if (state.eta >= 0) std::snprintf(eta, sizeof eta, "%.1f", state.eta);
        std::fprintf(out_,
                     "{\"frame\":%lld,\"frames\":%s,\"time\":%.3f,\"fps\":%.2f,"
                     "\"speed\":%.3f,\"eta\":%s,",
                     frame, known, state.time, fps, speed, eta);
        // This piece ends with its own comma, so the progress key closes the object with or
        // without it.
        if (state.batch)
            std::fprintf(out_, "\"files\":%zu,\"finished\":%zu,", state.files, state.finished);
        std::fprintf(out_, "\"progress\":\"%s\"}\n", progress);
    } else {
        std::fprintf(out_, "frame=%lld\n", frame);
        if (state.frames > 0) std::fprintf(out_, "frames=%lld\n", frames);
        std::fprintf(out_, "time=%.3f\nfps=%.2f\nspeed=%.3fx\n", state.time, fps, speed);
        if (state.eta >= 0) std::fprintf(out_, "eta=%.1f\n", state.eta);
        if (state.batch)
            std::fprintf(out_, "files=%zu\nfinished=%zu\n", state.files, state.finished);
        std::fprintf(out_, "progress=%s\n", progress);
    }
    // Cleared so that an old errno is not taken for this record's. A print above may have failed
    // while the flush succeeds; ferror still shows it, and EIO stands in if errno says nothing,
    // since a zero error_ would mean no failure.
    errno = 0;
    if (std::fflush(out_) != 0 || std::ferror(out_)) {
        error_ = errno != 0 ? errno : EIO;
        // What else the stream carries is judged by its own writes, not by the records'.
        if (error_ == EPIPE) std::clearerr(out_);
    }
}

}  // namespace orvel
