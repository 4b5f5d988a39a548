// What a batch shows: the share done, its progress records, and the final count.
#include <sys/ioctl.h>
#include <unistd.h>

#include "host/cli/batch_job.h"
#include "host/secrets.h"

namespace orvel::batch {

std::string DurationText(double seconds) {
    if (seconds >= 59.95) return ClockText(seconds + 0.5);
    char text[32];
    std::snprintf(text, sizeof text, "%.1f s", seconds);
    return text;
}

std::string Plural(size_t n, const char* one, const char* many) {
    return std::to_string(n) + " " + (n == 1 ? one : many);
}

double ShareDone(const std::vector<Job>& jobs, size_t finished, size_t count) {
    double share = static_cast<double>(finished);
    for (const Job& job : jobs)
        if (job.state == State::Running && job.total > 0)
            share += std::min(1.0, static_cast<double>(job.done) / static_cast<double>(job.total));
    return share / static_cast<double>(std::max<size_t>(1, count));
}

Display::Display(bool terminal, bool quiet, size_t count)
    : terminal_(terminal && !quiet),
      quiet_(quiet),
      count_(count),
      start_(std::chrono::steady_clock::now()) {}

void Display::Say(const std::string& line) {
    if (quiet_) return;
    Clear();
    std::fprintf(stderr, "orvel: %s\n", MaskSecrets(line).c_str());
}

void Display::Failure(const std::string& line) {
    Clear();
    std::fprintf(stderr, "orvel: %s\n", MaskSecrets(line).c_str());
}

void Display::Update(const std::vector<Job>& jobs, size_t finished, bool force) {
    if (!terminal_) return;
    const auto now = std::chrono::steady_clock::now();
    if (!force && now - last_ < std::chrono::milliseconds(200)) return;
    last_ = now;
    std::string running;
    int64_t frames = 0;
    for (const Job& job : jobs) {
        frames += job.done;
        if (job.state != State::Running) continue;
        const double part =
            job.total > 0
                ? std::min(1.0, static_cast<double>(job.done) / static_cast<double>(job.total))
                : 0;
        running += "  " + fs::path(job.input).filename().string() + " " +
                   std::to_string(static_cast<int>(part * 100)) + "%";
    }
    const double elapsed = std::chrono::duration<double>(now - start_).count();
    // (Appended piece by piece: GCC 12 sees an overlap that is not there in the sums of strings.)
    std::string line = "[";
    line.append(std::to_string(finished)).append("/").append(std::to_string(count_));
    line.append(" files, ").append(std::to_string(frames));
    line.append(frames == 1 ? " frame]" : " frames]");
    if (const double left = TimeLeft(ShareDone(jobs, finished, count_), elapsed); left >= 0)
        line.append(" ").append(ClockText(left + 0.5)).append(" left");
    line += running;
    winsize size{};
    const size_t width =
        ioctl(STDERR_FILENO, TIOCGWINSZ, &size) == 0 && size.ws_col > 1 ? size.ws_col - 1 : 79;
    if (line.size() > width) line.resize(width);
    std::fprintf(stderr, "\r\33[K%s", MaskSecrets(line).c_str());
    std::fflush(stderr);
    drawn_ = true;
}

void Display::Clear() {
    if (drawn_) std::fputs("\r\33[K", stderr);
    drawn_ = false;
}

double Display::Elapsed() const {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start_).count();
}

// The batch's progress record (progress.h): frames and seconds drawn by all its renders.
ProgressState BatchProgress(const std::vector<Job>& jobs, size_t finished, size_t count,
                            double elapsed) {
    ProgressState state;
    state.batch = true;
    state.files = count;
    state.finished = finished;
    bool allKnown = true;
    for (const Job& job : jobs) {
        if (job.state == State::Exists) continue;
        state.frame += job.done;
        if (job.rate > 0) state.time += static_cast<double>(job.done) / job.rate;
        // A render that has ended counts what it drew, whatever it expected (an MP3's length
        // estimated from its bit rate, a file that failed part way), so that the last record
        // reaches its total.
        const bool ended = job.state == State::Written || job.state == State::Failed ||
                           job.state == State::Stopped;
        state.frames += ended ? job.done : job.total;
        // A total is known once its render has started, and only while it is not left out.
        allKnown = allKnown && (ended || job.total > 0);
    }
    if (!allKnown) state.frames = 0;
    state.eta = finished >= count ? 0 : TimeLeft(ShareDone(jobs, finished, count), elapsed);
    return state;
}

// The final count, and every failure again; an error when any file failed or the run was
// stopped.
Status Summarise(const std::vector<Job>& jobs, const BatchOptions& o, const std::string& folder,
                 size_t count, size_t exists, int notMedia, Display& display, bool cancelled) {
    size_t written = 0, failed = 0, stopped = 0, unstarted = 0;
    for (const Job& job : jobs) {
        written += job.state == State::Written;
        failed += job.state == State::Failed;
        stopped += job.state == State::Stopped;
        unstarted += job.state == State::Pending;
    }
    std::string summary = std::to_string(written) + " written " + folder;
    if (exists > 0) summary += ", " + std::to_string(exists) + " skipped (the output exists)";
    if (notMedia > 0)
        summary += ", " + Plural(static_cast<size_t>(notMedia), "other file", "other files") +
                   " (not audio) left out";
    summary += " in " + DurationText(display.Elapsed());
    if (cancelled)
        return Fail("interrupted: " + summary + "; " + std::to_string(stopped) +
                        " stopped with nothing written, " + std::to_string(unstarted) +
                        " not started",
                    Failure::Interrupted);
    if (failed > 0) {
        // Again at the end, where they are read: a terminal has scrolled the first ones away.
        // The run is worth repeating (with --skip-existing) when any file may pass another time.
        Failure kind = Failure::Lasting;
        for (const Job& job : jobs)
            if (job.state == State::Failed) {
                display.Failure("failed: " + job.message);
                if (job.failure == Failure::Temporary) kind = Failure::Temporary;
            }
        return Fail(std::to_string(failed) + " of " + Plural(count, "file", "files") + " failed; " +
                        summary,
                    kind);
    }
    if (!o.quiet) display.Say(summary);
    return {};
}

}  // namespace orvel::batch
