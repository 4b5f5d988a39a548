/*
 * Turns a finished task's record into one line of JSON and writes it out. ReportLine builds the
 * line, WithIndex can rework it to carry an index, and WriteReportLine sends the text as given to
 * standard output or the end of a file. Both builders finish in Dumped, which supplies the newline
 * that the writer does not add.
 */
#include "host/cli/report.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <nlohmann/json.hpp>

#include "host/io_failure.h"

namespace orvel {

namespace {

using json = nlohmann::ordered_json;

std::string Host() {
    char name[256] = {};
    // The byte held back stays zero, so a cut-off name is still terminated.
    if (gethostname(name, sizeof name - 1) != 0) return {};
    return name;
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
    object["input"] = r.input;
    object["output"] = r.output;
    object["status"] = r.status;
    object["exit"] = r.exit;
    if (!r.error.empty()) object["error"] = r.error;
    object["warnings"] = r.warnings;
    object["frames"] = r.frames;
    object["seconds"] = Rounded(r.seconds);
    object["elapsed"] = Rounded(r.elapsed);
    if (r.threads > 0) object["threads"] = r.threads;
    object["host"] = Host();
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
    if (fd < 0) return Fail("--report-file " + file + ": cannot open: " + std::strerror(errno));
    const ssize_t n = write(fd, line.data(), line.size());
    // Kept before close, which may overwrite errno.
    const int error = errno;
    if (close(fd) != 0 && n == static_cast<ssize_t>(line.size()))
        return Fail("--report-file " + file + ": cannot write: " + std::strerror(errno));
    // A short write sets no errno, so it is reported as ENOSPC.
    if (n != static_cast<ssize_t>(line.size()))
        return Fail("--report-file " + file +
                    ": cannot write: " + std::strerror(n < 0 ? error : ENOSPC));
    return {};
}

}  // namespace orvel
