#include "host/cli/report.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <nlohmann/json.hpp>

#include "host/io_failure.h"
#include "host/secrets.h"

namespace orvel {

namespace {

using json = nlohmann::ordered_json;

std::string Host() {
    char name[256] = {};
    // The byte held back stays zero, so a cut-off name is still terminated.
    if (gethostname(name, sizeof name - 1) != 0) return {};
    return name;
}

// A variable of the environment, empty when it is not set.
std::string Variable(const char* name) {
    const char* value = std::getenv(name);
    return value ? value : "";
}

// An array index or a count as a number, when it is one.
void PutNumber(json& object, const char* key, const std::string& text) {
    if (text.empty() || text.size() > 9 ||
        text.find_first_not_of("0123456789") != std::string::npos)
        return;
    object[key] = std::stol(text);
}

// Which job and task of a scheduler the record belongs to, where one ran it: Slurm's array job
// and task (and the task's own job id, what sacct -j takes, and its restarts), a Kubernetes
// Indexed Job's completion index (and its Job and pod, which the Job's downward API gives as
// JOB_NAME and POD_NAME), an AWS Batch array job's.
void PutScheduler(json& object) {
    const std::string slurmJob = Variable("SLURM_JOB_ID");
    if (!slurmJob.empty()) {
        const std::string array = Variable("SLURM_ARRAY_JOB_ID");
        object["job"] = array.empty() ? slurmJob : array;
        PutNumber(object, "task", Variable("SLURM_ARRAY_TASK_ID"));
        object["job_id"] = slurmJob;
        // Slurm sets the count once a job has been requeued.
        const std::string restarts = Variable("SLURM_RESTART_COUNT");
        PutNumber(object, "restarts", restarts.empty() ? "0" : restarts);
        return;
    }
    if (const std::string index = Variable("JOB_COMPLETION_INDEX"); !index.empty()) {
        if (const std::string job = Variable("JOB_NAME"); !job.empty()) object["job"] = job;
        PutNumber(object, "task", index);
        if (const std::string pod = Variable("POD_NAME"); !pod.empty()) object["pod"] = pod;
        return;
    }
    if (const std::string index = Variable("AWS_BATCH_JOB_ARRAY_INDEX"); !index.empty()) {
        const std::string job = Variable("AWS_BATCH_JOB_ID");
        if (!job.empty()) object["job"] = job.substr(0, job.find(':'));
        PutNumber(object, "task", index);
    }
}

// Now in UTC to the millisecond, as ISO 8601 writes it ("2027-01-04T23:07:00.123Z"): records
// sort by it as text.
std::string UtcNow() {
    timespec now{};
    clock_gettime(CLOCK_REALTIME, &now);
    tm parts{};
    gmtime_r(&now.tv_sec, &parts);
    char text[40];
    const size_t n = std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%S", &parts);
    std::snprintf(text + n, sizeof text - n, ".%03ldZ", now.tv_nsec / 1000000);
    return text;
}

// Seconds to the millisecond: enough for a log, and short.
double Rounded(double seconds) {
    return std::round(seconds * 1000) / 1000;
}

std::string Dumped(const json& object) {
    // Indent -1 keeps the object on one line.
    return object.dump(-1, ' ', false, json::error_handler_t::replace) + "\n";
}

}  // namespace

std::string ReportLine(const TaskReport& r) {
    json object = json::object();
    if (r.index) object["index"] = *r.index;
    // Names and messages may hold a URL's password, query or stream key.
    object["input"] = MaskSecrets(r.input);
    object["output"] = MaskSecrets(r.output);
    object["status"] = r.status;
    object["exit"] = r.exit;
    if (!r.error.empty()) object["error"] = MaskSecrets(r.error);
    json warnings = json::array();
    for (const std::string& w : r.warnings) warnings.push_back(MaskSecrets(w));
    object["warnings"] = warnings;
    object["frames"] = r.frames;
    object["seconds"] = Rounded(r.seconds);
    object["elapsed"] = Rounded(r.elapsed);
    if (r.threads > 0) object["threads"] = r.threads;
    object["host"] = Host();
    PutScheduler(object);
    object["time"] = UtcNow();
    return Dumped(object);
}

std::string WithIndex(const std::string& line, size_t index) {
    // With exceptions off, text that does not parse gives a discarded value, which is not an
    // object either.
    json object = json::parse(line, nullptr, false);
    if (!object.is_object()) return line.ends_with('\n') ? line : line + "\n";
    // Rebuilt because this json type keeps insertion order: index goes first and an old one is
    // dropped.
    json indexed = json::object();
    indexed["index"] = index;
    for (const auto& [key, value] : object.items())
        if (key != "index") indexed[key] = value;
    return Dumped(indexed);
}

Status WriteReportLine(const std::string& line, const std::string& file) {
    if (file.empty()) {
        if (std::fwrite(line.data(), 1, line.size(), stdout) != line.size() ||
            std::fflush(stdout) != 0)
            return Fail(
                std::string("standard output: cannot write the report: ") + std::strerror(errno),
                FailureOfErrno(errno));
        return {};
    }
    const int fd = open(file.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0666);
    // A full disk or quota, or an I/O error, may pass (75); no permission will not.
    if (fd < 0) {
        const int error = errno;
        return Fail("--report-file " + file + ": cannot open: " + std::strerror(error),
                    FailureOfErrno(error));
    }
    const ssize_t n = write(fd, line.data(), line.size());
    const int error = n < 0 ? errno : ENOSPC;  // a short write: the disk is full
    if (close(fd) != 0 && n == static_cast<ssize_t>(line.size())) {
        const int closing = errno;
        return Fail("--report-file " + file + ": cannot write: " + std::strerror(closing),
                    FailureOfErrno(closing));
    }
    if (n != static_cast<ssize_t>(line.size()))
        return Fail("--report-file " + file + ": cannot write: " + std::strerror(error),
                    FailureOfErrno(error));
    return {};
}

}  // namespace orvel
