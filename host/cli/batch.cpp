#include "host/cli/batch.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <utility>

#include "host/av_owners.h"
#include "host/cli/exit_codes.h"
#include "host/cli/progress.h"
#include "host/cli/report.h"
#include "host/io_failure.h"
#include "host/output/formats.h"
#include "host/output/sink.h"
#include "host/thread_budget.h"

extern "C" {
#include <libavformat/avformat.h>
}

extern char** environ;

namespace orvel {

namespace fs = std::filesystem;

namespace {

std::string Lower(std::string s) {
    for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

// --format as a user may write it: "webm", "WebM" or ".webm".
std::string FormatOf(const BatchOptions& o) {
    std::string format = Lower(o.format);
    if (format.starts_with('.')) format.erase(0, 1);
    return format;
}

std::string ExtensionOf(const std::string& name) {
    const auto dot = name.rfind('.');
    return dot == std::string::npos || dot == 0 ? "" : Lower(name.substr(dot + 1));
}

// Extensions of sound and of video that carries sound: always inputs, so that a broken one is
// reported rather than passed over.
const std::set<std::string> kMediaExtensions = {
    "aac",  "ac3",  "aif",  "aifc", "aiff", "alac", "amr", "ape",  "au",   "caf",  "dts", "eac3",
    "flac", "m4a",  "m4b",  "mka",  "mp2",  "mp3",  "mpc", "oga",  "ogg",  "opus", "tta", "w64",
    "wav",  "wave", "weba", "wma",  "wv",   "3gp",  "avi", "flv",  "m2ts", "m4v",  "mkv", "mov",
    "mp4",  "mpeg", "mpg",  "mts",  "ogv",  "ts",   "vob", "webm", "wmv"};
// What a music folder holds besides music: never inputs, never failures.
const std::set<std::string> kOtherExtensions = {
    "bmp", "gif", "heic", "ico",  "jpeg", "jpg", "png",  "svg", "tif",  "tiff",    "webp",
    "cue", "log", "m3u",  "m3u8", "md5",  "nfo", "pls",  "sfv", "txt",  "xspf",    "accurip",
    "ffp", "lrc", "md",   "pdf",  "rtf",  "doc", "docx", "htm", "html", "json",    "xml",
    "ini", "db",  "url",  "7z",   "gz",   "rar", "tar",  "xz",  "zip",  "torrent", "ds_store"};

bool HasAudioStream(const std::string& path) {
    AVFormatContext* raw = nullptr;
    if (avformat_open_input(&raw, path.c_str(), nullptr, nullptr) < 0) return false;
    InputPtr input(raw);
    auto anyAudio = [&] {
        for (unsigned i = 0; i < input->nb_streams; ++i)
            if (input->streams[i]->codecpar->codec_type == AVMEDIA_TYPE_AUDIO) return true;
        return false;
    };
    // Formats without a header find their streams only by reading a little.
    return anyAudio() || (avformat_find_stream_info(input.get(), nullptr) >= 0 && anyAudio());
}

struct FileId {
    dev_t dev;
    ino_t ino;
    auto operator<=>(const FileId&) const = default;
};

bool IdOf(const std::string& path, FileId& id) {
    struct stat st {};
    if (stat(path.c_str(), &st) != 0) return false;
    id = {st.st_dev, st.st_ino};
    return true;
}

std::string Joined(const std::string& folder, const std::string& name) {
    if (folder.empty() || folder == ".") return name;
    return folder.ends_with('/') ? folder + name : folder + "/" + name;
}

// "4.2 s" under a minute, else "1:02:03".
std::string DurationText(double seconds) {
    if (seconds >= 59.95) return ClockText(seconds + 0.5);
    char text[32];
    std::snprintf(text, sizeof text, "%.1f s", seconds);
    return text;
}

enum class State { Pending, Running, Written, Failed, Exists, Stopped };

struct Job {
    std::string input;     // as the child is given it
    std::string relative;  // the name below its root, for the output's name
    std::string output;
    State state = State::Pending;
    std::string message;  // a failure's line; set before the start for a folder that failed
    Failure failure = Failure::Lasting;  // what the failure means for a run again
    std::vector<std::string> notes;      // the child's warnings and notes
    pid_t pid = -1;
    int fd = -1;          // the read end of the child's standard error
    std::string pending;  // a line not yet complete
    int64_t done = 0, total = 0;
    double rate = 0;  // its frames a second, from its progress
    std::chrono::steady_clock::time_point started;
    double seconds = 0;
    std::optional<size_t> index;         // a manifest's entry, which the child reads itself
    std::vector<std::string> arguments;  // the child's own, after the shared ones
    std::string record;                  // the child's report line (report.h)
};

// The inputs of a folder, sorted by name within each folder, walked depth first; hidden names,
// the output folder and folders already seen (through a link) are left out.
struct FolderWalk {
    const std::string& root;
    FileId outFolder{};
    bool haveOut = false;
    std::vector<Job>& jobs;
    std::set<FileId>& seenFolders;
    int media = 0, others = 0;

    void Walk(const std::string& folder, const std::string& relative) {
        std::error_code error;
        // Folders and regular files only: opening a named pipe or a device to see whether it
        // is music could wait for ever.
        enum class Kind { Folder, File, Other };
        std::vector<std::pair<std::string, Kind>> entries;
        fs::directory_iterator it(folder, error), end;
        for (; !error && it != end; it.increment(error)) {
            const std::string name = it->path().filename().string();
            if (name.empty() || name[0] == '.') continue;
            std::error_code kindError;
            entries.emplace_back(name, it->is_directory(kindError)      ? Kind::Folder
                                       : it->is_regular_file(kindError) ? Kind::File
                                                                        : Kind::Other);
        }
        if (error) {
            Job failed;
            failed.input = folder;
            failed.state = State::Failed;
            failed.message = folder + ": cannot read the folder: " + error.message();
            jobs.push_back(std::move(failed));
            return;
        }
        std::sort(entries.begin(), entries.end());
        for (const auto& [name, kind] : entries) {
            if (kind == Kind::Other) continue;
            const std::string path = Joined(folder, name);
            const std::string below = relative.empty() ? name : relative + "/" + name;
            if (kind == Kind::Folder) {
                FileId id{};
                if (!IdOf(path, id) || (haveOut && id == outFolder) ||
                    !seenFolders.insert(id).second)
                    continue;
                Walk(path, below);
            } else if (IsMediaFile(path, name)) {
                Job job;
                job.input = path;
                job.relative = below;
                jobs.push_back(std::move(job));
                ++media;
            } else {
                ++others;
            }
        }
    }
};

// Names each pending job's output by the batch's rules (OutputNames).
void NameOutputs(std::vector<Job>& jobs, const std::string& folder, const std::string& format,
                 OutputKind kind) {
    std::vector<std::string> relatives;
    for (const Job& job : jobs)
        if (job.state == State::Pending) relatives.push_back(job.relative);
    const std::vector<std::string> names = OutputNames(relatives, folder, format, kind);
    size_t next = 0;
    for (Job& job : jobs)
        if (job.state == State::Pending) job.output = names[next++];
}

// The child's standard error: progress lines, and its messages.
constexpr const char kProgressMark[] = "orvel-progress ";
constexpr const char kReportMark[] = "orvel-report ";

void TakeLine(Job& job, const std::string& line) {
    if (line.starts_with(kProgressMark)) {
        long long done = 0, total = 0;
        double rate = 0;
        if (std::sscanf(line.c_str() + sizeof kProgressMark - 1, "%lld %lld %lf", &done, &total,
                        &rate) >= 2) {
            job.done = done;
            job.total = total;
            job.rate = rate;
        }
        return;
    }
    if (line.starts_with(kReportMark)) {
        job.record = line.substr(sizeof kReportMark - 1);
        return;
    }
    std::string text = line.starts_with("orvel: ") ? line.substr(7) : line;
    if (text.empty()) return;
    if (text.starts_with("warning: ") || text.starts_with("note: "))
        job.notes.push_back(std::move(text));
    else
        job.message = std::move(text);  // the last of them is the error
}

// Starts `program` as `orvel render ARGUMENTS... --output=OUT -- INPUT`, its standard error a
// pipe to this process and its own process group, so that a Ctrl-C at the terminal reaches it
// only through this process, once.
Status Start(Job& job, const std::vector<std::string>& arguments) {
    int pipeFds[2];
    if (pipe2(pipeFds, O_CLOEXEC) != 0)
        return Fail(std::string("cannot start a render: ") + std::strerror(errno),
                    FailureOfErrno(errno));
    std::vector<std::string> args = {"orvel", "render"};
    args.insert(args.end(), arguments.begin(), arguments.end());
    args.insert(args.end(), job.arguments.begin(), job.arguments.end());
    args.insert(args.end(), {"--quiet", "--report-progress"});
    // A manifest's child finds its input, output and options in its entry.
    if (!job.index) args.insert(args.end(), {"--output=" + job.output, "--", job.input});
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, pipeFds[1], 2);
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    sigset_t none, defaults;
    sigemptyset(&none);
    sigemptyset(&defaults);
    for (int s : {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGPIPE}) sigaddset(&defaults, s);
    posix_spawnattr_setsigmask(&attributes, &none);
    posix_spawnattr_setsigdefault(&attributes, &defaults);
    posix_spawnattr_setpgroup(&attributes, 0);
    posix_spawnattr_setflags(
        &attributes, POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
    pid_t pid = -1;
    const int error =
        posix_spawn(&pid, "/proc/self/exe", &actions, &attributes, argv.data(), environ);
    posix_spawnattr_destroy(&attributes);
    posix_spawn_file_actions_destroy(&actions);
    close(pipeFds[1]);
    if (error != 0) {
        close(pipeFds[0]);
        return Fail(std::string("cannot start a render: ") + std::strerror(error),
                    FailureOfErrno(error));
    }
    fcntl(pipeFds[0], F_SETFL, fcntl(pipeFds[0], F_GETFL) | O_NONBLOCK);
    job.pid = pid;
    job.fd = pipeFds[0];
    job.state = State::Running;
    job.started = std::chrono::steady_clock::now();
    return {};
}

// Reads what the child has written; true at the end of its output.
bool Drain(Job& job) {
    char buffer[4096];
    for (;;) {
        const ssize_t n = read(job.fd, buffer, sizeof buffer);
        if (n > 0) {
            job.pending.append(buffer, static_cast<size_t>(n));
            for (size_t end; (end = job.pending.find('\n')) != std::string::npos;) {
                TakeLine(job, job.pending.substr(0, end));
                job.pending.erase(0, end + 1);
            }
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && errno == EAGAIN) return false;
        if (!job.pending.empty()) TakeLine(job, job.pending);
        return true;  // end of file, or an error that ends it alike
    }
}

// The child has closed its output: collects its exit and what it means.
void Reap(Job& job, bool cancelled) {
    close(job.fd);
    job.fd = -1;
    int status = 0;
    while (waitpid(job.pid, &status, 0) < 0 && errno == EINTR) {
    }
    job.seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - job.started).count();
    if (WIFEXITED(status) && WEXITSTATUS(status) == 0) {
        job.state = State::Written;
        return;
    }
    job.state = cancelled ? State::Stopped : State::Failed;
    // A render killed by a signal it did not ask for (the kernel short of memory) may well
    // pass another time.
    job.failure = WIFSIGNALED(status) ? Failure::Temporary : FailureOfExit(WEXITSTATUS(status));
    if (job.message.empty())
        job.message =
            WIFSIGNALED(status)
                ? std::string("the render ended by signal ") + strsignal(WTERMSIG(status))
                : "the render failed with exit status " + std::to_string(WEXITSTATUS(status));
    if (!job.message.starts_with(job.input)) job.message = job.input + ": " + job.message;
}

// The share of the work done: the files finished, and the part of each running one.
double ShareDone(const std::vector<Job>& jobs, size_t finished, size_t count) {
    double share = static_cast<double>(finished);
    for (const Job& job : jobs)
        if (job.state == State::Running && job.total > 0)
            share += std::min(1.0, static_cast<double>(job.done) / static_cast<double>(job.total));
    return share / static_cast<double>(std::max<size_t>(1, count));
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
        state.frames += job.total;
        // A total is known once its render has started, and only while it is not left out.
        allKnown = allKnown && job.total > 0;
    }
    if (!allKnown) state.frames = 0;
    state.eta = finished >= count ? 0 : TimeLeft(ShareDone(jobs, finished, count), elapsed);
    return state;
}

// One line on a terminal, redrawn; lines of their own for what finishes. Plain lines only when
// standard error is not a terminal.
class Display {
  public:
    Display(bool terminal, bool quiet, size_t count)
        : terminal_(terminal && !quiet),
          quiet_(quiet),
          count_(count),
          start_(std::chrono::steady_clock::now()) {}

    void Say(const std::string& line) {
        if (quiet_) return;
        Clear();
        std::fprintf(stderr, "orvel: %s\n", line.c_str());
    }
    void Failure(const std::string& line) {
        Clear();
        std::fprintf(stderr, "orvel: %s\n", line.c_str());
    }
    void Update(const std::vector<Job>& jobs, size_t finished, bool force = false) {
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
        std::string line = "[" + std::to_string(finished) + "/" + std::to_string(count_) +
                           " files, " + std::to_string(frames) +
                           (frames == 1 ? " frame]" : " frames]");
        if (const double left = TimeLeft(ShareDone(jobs, finished, count_), elapsed); left >= 0)
            line += " " + ClockText(left + 0.5) + " left";
        line += running;
        winsize size{};
        const size_t width =
            ioctl(STDERR_FILENO, TIOCGWINSZ, &size) == 0 && size.ws_col > 1 ? size.ws_col - 1 : 79;
        if (line.size() > width) line.resize(width);
        std::fprintf(stderr, "\r\33[K%s", line.c_str());
        std::fflush(stderr);
        drawn_ = true;
    }
    void Clear() {
        if (drawn_) std::fputs("\r\33[K", stderr);
        drawn_ = false;
    }
    double Elapsed() const {
        return std::chrono::duration<double>(std::chrono::steady_clock::now() - start_).count();
    }

  private:
    bool terminal_, quiet_;
    size_t count_;
    std::chrono::steady_clock::time_point start_, last_{};
    bool drawn_ = false;
};

std::string Plural(size_t n, const char* one, const char* many) {
    return std::to_string(n) + " " + (n == 1 ? one : many);
}

// The options first: nothing is made or read while they are wrong. Returns the row of the
// outputs' format.
Result<const OutputFormat*> CheckOptions(const BatchOptions& o, const std::string& format,
                                         const std::string& folder) {
    const bool plainName = !format.empty() && std::all_of(format.begin(), format.end(), [](char c) {
        return std::isalnum(static_cast<unsigned char>(c));
    });
    Result<const OutputFormat*> row = plainName ? FindOutputFormat("x." + format) : UsageError("");
    if (!row || !(*row)->batch)
        return UsageError("--format '" + o.format +
                          "': give the extension of one output file, as mp4, webm or png");
    if (o.jobs < 0 || o.jobs > 256) return UsageError("--jobs: must be 1 to 256");
    for (const std::string& input : o.inputs) {
        if (input == "-" || input.find("://") != std::string::npos)
            return UsageError("AUDIO " + input +
                              ": a batch renders files and folders; render standard input or a URL "
                              "on its own");
        std::error_code ignored;
        if (o.outFolder.empty() && fs::is_directory(input, ignored))
            return UsageError("AUDIO " + input +
                              ": a folder renders into an output folder; give one, as -o out/");
    }
    if (o.check) {
        const std::string first = o.inputs.empty() ? std::string() : o.inputs.front();
        if (Status s = o.check(first, Joined(folder, "NAME." + format)); !s) return s.error();
    }
    return row;
}

// The inputs: the files named, and the media files below the folders named. `notMedia` counts
// the other files of the folders.
Result<std::vector<Job>> GatherInputs(const BatchOptions& o, const std::string& folder,
                                      int& notMedia) {
    std::error_code error;
    if (fs::exists(folder, error) && !fs::is_directory(folder, error))
        return UsageError("-o " + o.outFolder + ": not a folder; a batch writes into a folder");
    FileId outId{};
    const bool haveOut = IdOf(folder, outId);
    std::vector<Job> jobs;
    std::set<FileId> seenFolders;
    for (const std::string& input : o.inputs) {
        FileId id{};
        std::error_code ignored;
        if (!fs::is_directory(input, ignored)) {
            Job job;
            job.input = input;
            job.relative = fs::path(input).filename().string();
            jobs.push_back(std::move(job));
            continue;
        }
        if (haveOut && IdOf(input, id) && id == outId)
            return UsageError("-o " + o.outFolder + ": is the input folder " + input +
                              "; choose another output folder");
        if (IdOf(input, id)) seenFolders.insert(id);
        FolderWalk walk{input, outId, haveOut, jobs, seenFolders};
        const size_t before = jobs.size();
        walk.Walk(input, "");
        if (walk.media == 0 && jobs.size() == before)
            return Fail(input + ": no audio or video files in it" +
                        (walk.others > 0 ? " (" +
                                               Plural(static_cast<size_t>(walk.others),
                                                      "other file", "other files") +
                                               ")"
                                         : std::string()));
        notMedia += walk.others;
    }
    return jobs;
}

// The output folder: made if it is missing, and proved writable by writing in it.
Status MakeOutputFolder(const BatchOptions& o, const std::string& folder) {
    std::error_code error;
    fs::create_directories(folder, error);
    if (error)
        return Fail("-o " + o.outFolder + ": cannot make the folder: " + error.message(),
                    FailureOfErrno(error.value()));
    std::string probe = Joined(folder, ".orvel-batch-XXXXXX");
    const int fd = mkstemp(probe.data());
    if (fd < 0)
        return Fail("-o " + folder + ": cannot write in the folder: " + std::strerror(errno),
                    FailureOfErrno(errno));
    close(fd);
    unlink(probe.c_str());
    return {};
}

// Starts the next pending jobs while fewer than `atOnce` run and no cancel came; a job that cannot
// start is reported as failed.
void StartMore(std::vector<Job>& jobs, size_t& next, size_t& running, size_t atOnce,
               const BatchOptions& o, const std::function<void(const Job&)>& report,
               const std::atomic<bool>& cancel) {
    while (!cancel && running < atOnce && next < jobs.size()) {
        Job& job = jobs[next++];
        if (job.state != State::Pending) continue;
        std::error_code made;
        if (const fs::path parent = fs::path(job.output).parent_path(); !parent.empty())
            fs::create_directories(parent, made);
        Status started = made ? Fail(job.output + ": cannot make its folder: " + made.message())
                              : Start(job, o.renderArguments);
        if (!started) {
            job.state = State::Failed;
            job.message = job.input + ": " + started.message();
            report(job);
            continue;
        }
        ++running;
    }
}

// Waits up to 100 ms for the running children's output, and reaps those that end.
Status Watch(std::vector<Job>& jobs, size_t& running, bool cancelled,
             const std::function<void(const Job&)>& report) {
    std::vector<pollfd> fds;
    std::vector<Job*> polled;
    for (Job& job : jobs)
        if (job.state == State::Running) {
            fds.push_back({job.fd, POLLIN, 0});
            polled.push_back(&job);
        }
    const int ready = poll(fds.data(), fds.size(), 100);
    if (ready < 0 && errno != EINTR) {
        // Cannot happen with valid descriptors; even so, no render is left running unwatched.
        const std::string why = std::strerror(errno);
        for (Job* job : polled) {
            kill(job->pid, SIGTERM);
            Reap(*job, true);
        }
        return Fail("cannot watch the renders: " + why);
    }
    for (size_t i = 0; ready > 0 && i < fds.size(); ++i) {
        if (fds[i].revents == 0) continue;
        Job& job = *polled[i];
        if (!Drain(job)) continue;
        Reap(job, cancelled);
        --running;
        if (job.state != State::Stopped) report(job);
    }
    return {};
}

// Runs the jobs, `atOnce` at a time, until all are done or `cancel` has stopped them.
Status RunJobs(std::vector<Job>& jobs, const BatchOptions& o, size_t atOnce, Display& display,
               const std::function<void()>& show, const std::function<void(const Job&)>& report,
               const std::atomic<bool>& cancel) {
    size_t next = 0, running = 0;
    bool signalled = false;
    while (true) {
        StartMore(jobs, next, running, atOnce, o, report, cancel);
        if (cancel && !signalled) {
            for (const Job& job : jobs)
                if (job.state == State::Running) kill(job.pid, SIGTERM);
            signalled = true;
        }
        if (running == 0 && (cancel || next >= jobs.size())) break;
        if (Status s = Watch(jobs, running, cancel, report); !s) return s;
        show();
    }
    display.Clear();
    return {};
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

}  // namespace

bool IsBatch(const std::vector<std::string>& audio, const std::string& out) {
    if (audio.size() > 1) return true;
    if (audio.empty()) return false;
    std::error_code ignored;
    return fs::is_directory(audio[0], ignored) || out.ends_with('/');
}

bool IsMediaFile(const std::string& path, const std::string& name) {
    const std::string extension = ExtensionOf(name);
    if (kMediaExtensions.count(extension)) return true;
    if (kOtherExtensions.count(extension)) return false;
    return HasAudioStream(path);
}

// Each output is the input's name below its root with the format's extension. Where two inputs
// would write one output (a.mp3 and a.flac), both keep their own extension in the name
// (a.mp3.mp4, a.flac.mp4); a clash left after that (one name in two folders given as files)
// takes a number (a-2.mp4) in the order of the inputs, so one command line always names alike.
// A name that would make the output another kind ("100%d.png" is a picture sequence) has its
// '%' signs turned into '_': a file's name never changes what is rendered.
std::vector<std::string> OutputNames(const std::vector<std::string>& relatives,
                                     const std::string& folder, const std::string& format,
                                     OutputKind kind) {
    auto stem = [](const std::string& relative) {
        const auto slash = relative.rfind('/');
        const auto dot = relative.rfind('.');
        return dot != std::string::npos && dot > (slash == std::string::npos ? 0 : slash + 1)
                   ? relative.substr(0, dot)
                   : relative;
    };
    std::map<std::string, int> uses;
    for (const std::string& relative : relatives) ++uses[Lower(stem(relative))];
    std::set<std::string> taken;
    std::vector<std::string> names;
    for (const std::string& relative : relatives) {
        std::string base = uses[Lower(stem(relative))] > 1 ? relative : stem(relative);
        if (Result<OutputKind> its = KindOfOutput(Joined(folder, base + "." + format));
            !its || *its != kind)
            std::replace(base.begin(), base.end(), '%', '_');
        std::string name = base + "." + format;
        for (int n = 2; !taken.insert(Lower(name)).second; ++n)
            name = base + "-" + std::to_string(n) + "." + format;
        names.push_back(Joined(folder, name));
    }
    return names;
}

bool FinishedOutput(const std::string& output) {
    std::error_code ignored;
    Result<OutputKind> kind = KindOfOutput(output);
    return fs::exists(
        kind && *kind == OutputKind::PictureSequence ? ExpandPattern(output, 1) : output, ignored);
}

namespace {

// The files named and those below the folders named, each once, with their outputs named; the
// output folder made.
Result<std::vector<Job>> JobsOfInputs(const BatchOptions& o, const std::string& format,
                                      const std::string& folder, int& notMedia,
                                      bool makeFolder = true) {
    Result<const OutputFormat*> row = CheckOptions(o, format, folder);
    if (!row) return row.error();
    // Nothing is made before the inputs are known to be there.
    Result<std::vector<Job>> gathered = GatherInputs(o, folder, notMedia);
    if (!gathered) return gathered.error();
    std::vector<Job>& jobs = *gathered;
    if (makeFolder)
        if (Status s = MakeOutputFolder(o, folder); !s) return s.error();
    // Each file once, however often it is named.
    std::set<FileId> seenFiles;
    std::erase_if(jobs, [&](const Job& job) {
        FileId id{};
        return job.state == State::Pending && IdOf(job.input, id) && !seenFiles.insert(id).second;
    });
    NameOutputs(jobs, folder, format, (*row)->kind);
    return gathered;
}

std::vector<Job> JobsOfTracks(const BatchOptions& o) {
    std::vector<Job> jobs;
    for (const BatchTrack& track : o.tracks) {
        Job job;
        job.input = track.input;
        job.output = track.output;
        job.index = track.index;
        job.arguments = track.arguments;
        jobs.push_back(std::move(job));
    }
    return jobs;
}

// The job's record for the report: the child's own, or made here for a job that never ran to
// its end (skipped, failed to start, killed).
std::string RecordOf(const Job& job) {
    if (!job.record.empty())
        return job.index ? WithIndex(job.record, *job.index) : job.record + "\n";
    TaskReport r;
    r.index = job.index;
    r.input = job.input;
    r.output = job.output;
    r.status = job.state == State::Exists    ? "skipped"
               : job.state == State::Written ? "done"
                                             : "failed";
    r.exit = job.state == State::Failed ? ExitCode(job.failure) : kExitDone;
    r.error = job.state == State::Failed ? job.message : "";
    r.warnings = job.notes;
    r.frames = job.done;
    r.elapsed = job.seconds;
    return ReportLine(r);
}

}  // namespace

Result<std::vector<BatchTrack>> ListBatch(const BatchOptions& o) {
    int notMedia = 0;
    Result<std::vector<Job>> jobs =
        JobsOfInputs(o, FormatOf(o), o.outFolder.empty() ? "." : o.outFolder, notMedia, false);
    if (!jobs) return jobs.error();
    std::vector<BatchTrack> tracks;
    for (const Job& job : *jobs) {
        if (job.state == State::Failed) return Fail(job.message);
        tracks.push_back({tracks.size(), job.input, job.output, {}});
    }
    return tracks;
}

Status RunBatch(const BatchOptions& o, const std::atomic<bool>& cancel) {
    const std::string format = FormatOf(o);
    const bool manifest = !o.tracks.empty();
    const std::string folder = o.outFolder.empty() ? "." : o.outFolder;
    std::optional<ProgressTarget> target;
    if (!o.progress.empty()) {
        Result<ProgressTarget> parsed = ParseProgressTarget(o.progress);
        if (!parsed) return parsed.error();
        target = *parsed;
    }
    int notMedia = 0;
    Result<std::vector<Job>> made =
        manifest ? JobsOfTracks(o) : JobsOfInputs(o, format, folder, notMedia);
    if (!made) return made.error();
    std::vector<Job>& jobs = *made;
    // The batch's own records, of all its renders; its children write none.
    std::unique_ptr<ProgressFeed> feed;
    if (target) {
        Result<std::unique_ptr<ProgressFeed>> opened = ProgressFeed::Open(*target);
        if (!opened) return opened.error();
        feed = std::move(*opened);
    }

    size_t exists = 0;
    for (Job& job : jobs) {
        if (job.state == State::Pending && (o.skipExisting || manifest) &&
            FinishedOutput(job.output)) {
            job.state = State::Exists;
            ++exists;
        }
    }
    Status reportError;
    auto record = [&](const Job& job) {
        if (o.report && reportError) reportError = WriteReportLine(RecordOf(job), o.reportFile);
    };
    for (const Job& job : jobs)
        if (job.state == State::Exists) record(job);
    const size_t count = static_cast<size_t>(std::count_if(
        jobs.begin(), jobs.end(), [](const Job& j) { return j.state != State::Exists; }));
    // Each render already keeps several threads busy: half the budget renders at once, and the
    // renders running together share it.
    const int budget = BudgetFor(ReadCpuLimits(), o.threads).threads;
    const int jobsAtOnce = o.jobs > 0 ? o.jobs : std::max(1, budget / 2);
    BatchOptions given = o;
    given.renderArguments.push_back(
        "--threads=" + std::to_string(ShareOf(budget, static_cast<int>(std::min<size_t>(
                                                          std::max<size_t>(count, 1),
                                                          static_cast<size_t>(jobsAtOnce))))));

    // JSON records on standard error stand for the redrawn line.
    Display display(isatty(STDERR_FILENO) != 0 && !(target && target->file.empty()), o.quiet,
                    count);
    if (exists > 0)
        display.Say(Plural(exists, "output exists", "outputs exist") + " already; skipped" +
                    (manifest ? "" : " (--skip-existing)"));
    if (!o.quiet && count > 0)
        display.Say("rendering " + Plural(count, "file", "files") + (manifest ? " of " : " into ") +
                    (manifest ? o.manifest : folder) + ", " +
                    std::to_string(std::min<size_t>(count, static_cast<size_t>(jobsAtOnce))) +
                    " at a time");
    size_t finished = 0;
    auto report = [&](const Job& job) {
        ++finished;
        char place[48];
        std::snprintf(place, sizeof place, "[%zu/%zu] ", finished, count);
        if (job.state == State::Written)
            display.Say(std::string(place) + "wrote " + job.output + " (in " +
                        DurationText(job.seconds) + ")");
        else if (job.state == State::Failed && !o.quiet)
            display.Failure(std::string(place) + "failed: " + job.message);
        for (const std::string& note : job.notes) display.Say(job.input + ": " + note);
        record(job);
    };
    for (const Job& job : jobs)
        if (job.state == State::Failed) report(job);  // folders that could not be read
    auto show = [&] {
        display.Update(jobs, finished);
        if (feed) feed->Update(BatchProgress(jobs, finished, count, feed->Elapsed()));
    };
    Status status =
        RunJobs(jobs, given, static_cast<size_t>(jobsAtOnce), display, show, report, cancel);
    if (status)
        status = Summarise(jobs, o, (manifest ? "from " + o.manifest : "into " + folder), count,
                           exists, notMedia, display, cancel);
    // The end is told however the batch ended: a script waits for it.
    if (feed)
        if (Status s = feed->Finish(BatchProgress(jobs, finished, count, feed->Elapsed())); !s)
            display.Failure("warning: " + s.message());
    return status ? reportError : status;
}

}  // namespace orvel
