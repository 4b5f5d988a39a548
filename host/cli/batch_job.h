// What the parts of a batch share (batch.cpp, batch_walk.cpp, batch_children.cpp,
// batch_display.cpp): a job, one input rendered by one child `orvel render`, and the parts'
// functions. Inside the batch only.
#pragma once

#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "engine/result.h"
#include "host/cli/batch.h"
#include "host/cli/progress.h"

namespace orvel::batch {

namespace fs = std::filesystem;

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

struct FileId {
    dev_t dev;
    ino_t ino;
    auto operator<=>(const FileId&) const = default;
};

bool IdOf(const std::string& path, FileId& id);
std::string Lower(std::string s);
std::string Joined(const std::string& folder, const std::string& name);
// "4.2 s" under a minute, else "1:02:03".
std::string DurationText(double seconds);
std::string Plural(size_t n, const char* one, const char* many);
// --format as a user may write it: "webm", "WebM" or ".webm".
std::string FormatOf(const BatchOptions& o);

// The share of the work done: the files finished, and the part of each running one.
double ShareDone(const std::vector<Job>& jobs, size_t finished, size_t count);

// The walk and the naming (batch_walk.cpp): the files named and those below the folders named,
// each once, with their outputs named; the output folder made (unless `makeFolder` is false).
Result<std::vector<Job>> JobsOfInputs(const BatchOptions& o, const std::string& format,
                                      const std::string& folder, int& notMedia,
                                      bool makeFolder = true);

// One line on a terminal, redrawn; lines of their own for what finishes. Plain lines only when
// standard error is not a terminal.
class Display {
  public:
    Display(bool terminal, bool quiet, size_t count);
    void Say(const std::string& line);
    void Failure(const std::string& line);
    void Update(const std::vector<Job>& jobs, size_t finished, bool force = false);
    void Clear();
    double Elapsed() const;

  private:
    bool terminal_, quiet_;
    size_t count_;
    std::chrono::steady_clock::time_point start_, last_{};
    bool drawn_ = false;
};

// The display's figures (batch_display.cpp): the batch's progress record (progress.h), frames and
// seconds drawn by all its renders; and the final count, and every failure again, an error when
// any file failed or the run was stopped.
ProgressState BatchProgress(const std::vector<Job>& jobs, size_t finished, size_t count,
                            double elapsed);
Status Summarise(const std::vector<Job>& jobs, const BatchOptions& o, const std::string& folder,
                 size_t count, size_t exists, int notMedia, Display& display, bool cancelled);

// The child processes (batch_children.cpp): runs the jobs, `atOnce` at a time, until all are
// done or `cancel` has stopped them.
Status RunJobs(std::vector<Job>& jobs, const BatchOptions& o, size_t atOnce, Display& display,
               const std::function<void()>& show, const std::function<void(const Job&)>& report,
               const std::atomic<bool>& cancel);

}  // namespace orvel::batch
