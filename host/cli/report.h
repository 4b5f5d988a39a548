// What a finished task reports for a scheduler's log collector: one JSON object on one line
// (--report json on standard output, or --report-file FILE), the same for a single render, one
// entry of a manifest, and each file of a batch, so that a whole run sums up with jq. Keys: index
// (a manifest's entry, when there is one), input, output, status ("done", "skipped" when the
// output was there already, "failed", "interrupted"), exit (the process's exit code), error (the
// failure's one line), warnings, frames, seconds (of sound drawn), elapsed (seconds of wall time),
// threads (the thread budget), host; where a scheduler ran the task, job (Slurm's array job id,
// a Kubernetes Job's name, an AWS Batch job's id), task (its array index), and Slurm's job_id (the
// task's own) and restarts, Kubernetes' pod; and time, when the record was written, in UTC
// ("2027-01-04T23:07:00.123Z"), so that the attempts of one entry sort by it.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "engine/result.h"

namespace orvel {

struct TaskReport {
    std::optional<size_t> index;
    std::string input, output;
    std::string status = "done";
    int exit = 0;
    std::string error;
    std::vector<std::string> warnings;
    int64_t frames = 0;
    double seconds = 0;
    double elapsed = 0;
    int threads = 0;  // 0: not known
};

// The record as one line of JSON, ending in a newline. Text that is not UTF-8 (a file name in
// another encoding) has its bad bytes replaced by U+FFFD.
std::string ReportLine(const TaskReport& report);

// The same record with the entry's index set (a batch adds it to what a child reported); the
// line as it was when it is not a record.
std::string WithIndex(const std::string& line, size_t index);

// Writes one line to standard output (`file` empty) or appends it to `file` in one write, so
// that tasks sharing a local file never interleave their lines.
Status WriteReportLine(const std::string& line, const std::string& file);

}  // namespace orvel
