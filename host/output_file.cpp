/*
 * Derives a hidden sibling name from the final path for the caller to write to, then either
 * renames that file into place or deletes it on destruction.
 */
#include "host/output_file.h"

#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>

namespace orvel {

OutputFile::OutputFile(std::string finalPath) : final_(std::move(finalPath)) {
    static std::atomic<int> counter{0};
    const auto slash = final_.rfind('/');
    // Keeps the slash, so "out/a.mp4" gives "out/" here and "a.mp4" as the base.
    const std::string dir = slash == std::string::npos ? "" : final_.substr(0, slash + 1);
    const std::string base = slash == std::string::npos ? final_ : final_.substr(slash + 1);
    // Hidden, unique per process and file, and keeping the extension for tools that look at it.
    temporary_ = dir + "." + base + ".orvel-" + std::to_string(getpid()) + "-" +
                 std::to_string(counter++) + ".partial";
}

OutputFile::~OutputFile() {
    if (!committed_) std::remove(temporary_.c_str());
}

Status OutputFile::Commit() {
    if (std::rename(temporary_.c_str(), final_.c_str()) != 0)
        return Fail(final_ + ": cannot write: " + std::strerror(errno));
    // A failed rename returns before this, so the destructor still deletes the temporary file.
    committed_ = true;
    return {};
}

}  // namespace orvel
