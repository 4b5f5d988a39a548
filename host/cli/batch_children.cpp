// A batch's child processes: each job an `orvel render` of its own, started with its standard
// error a pipe to this process, watched for its progress and its messages, and reaped.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "host/cli/batch_job.h"
#include "host/cli/exit_codes.h"
#include "host/io_failure.h"

extern char** environ;

namespace orvel::batch {

namespace {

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

// Whether a process ended by `signal` crashed, rather than being stopped from outside.
bool Crashed(int signal) {
    switch (signal) {
        case SIGSEGV:
        case SIGABRT:
        case SIGBUS:
        case SIGFPE:
        case SIGILL:
        case SIGSYS:
            return true;
        default:
            return false;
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
    // A render killed from outside (SIGKILL: the kernel short of memory, a scheduler's limit)
    // may well pass another time; one that crashed (SIGSEGV, SIGABRT, SIGBUS, SIGFPE, SIGILL)
    // would crash again alike on the same input.
    const bool crashed = WIFSIGNALED(status) && Crashed(WTERMSIG(status));
    job.failure = crashed               ? Failure::Lasting
                  : WIFSIGNALED(status) ? Failure::Temporary
                                        : FailureOfExit(WEXITSTATUS(status));
    if (job.message.empty())
        job.message =
            crashed ? std::string("the render crashed (") + strsignal(WTERMSIG(status)) + ")"
            : WIFSIGNALED(status)
                ? std::string("the render ended by signal ") + strsignal(WTERMSIG(status))
                : "the render failed with exit status " + std::to_string(WEXITSTATUS(status));
    if (!job.message.starts_with(job.input)) job.message = job.input + ": " + job.message;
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

}  // namespace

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

}  // namespace orvel::batch
