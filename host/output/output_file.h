// An output file that appears only when complete: everything is written to a short hidden
// temporary name in the same folder, ".orvel-PID-N.partial" (at most 28 characters, so any name
// that fits its folder leaves room for its temporary twin, and the final rename stays on one
// file system and is atomic), and Commit() renames it over the final name. Destroyed without a
// commit, it removes the temporary file, so a failed or interrupted run leaves nothing at the
// final name and never harms an existing file. Creating one also removes the temporary files
// that orvel processes no longer running left in that folder (a process killed outright cannot
// clean up after itself).
#pragma once

#include <cstddef>
#include <string>

#include "engine/result.h"
#include "host/io_failure.h"

namespace orvel {

class OutputFile {
  public:
    explicit OutputFile(std::string finalPath);
    ~OutputFile();
    OutputFile(OutputFile&& other) noexcept;
    OutputFile& operator=(OutputFile&&) = delete;
    OutputFile(const OutputFile&) = delete;
    OutputFile& operator=(const OutputFile&) = delete;

    const std::string& temporaryPath() const { return temporary_; }
    const std::string& finalPath() const { return final_; }
    // Writes `size` bytes as the whole temporary file; every write and the close are checked,
    // so a full disk is an error naming the final file, never a short file.
    Status Write(const void* data, size_t size);
    Status Commit();

  private:
    std::string final_, temporary_;
    bool done_ = false;  // committed, or moved from: nothing left to remove
};

// Whether a file can be written at `path`, as far as can be told before it is: its folder is
// there, is a folder and takes new files, and its name fits the folder's file system. So a render
// that could not write its output at the end says so before its first frame. An error names the
// path (or `shown`, such as a sequence's pattern for one of its frames) and the cause.
Status CheckWritable(const std::string& path, const std::string& shown = "");

// Removes every temporary file this process has made and not yet committed, for a process about
// to end at once (a signal that cannot wait). Safe to call from a signal handler: it reads only a
// fixed table and calls unlink().
void RemoveTemporaryFilesNow();

// Whether `name` (a file name without its folder) is an orvel temporary file, and if so the
// process that wrote it. Both the present form and the older ".NAME.orvel-PID-N.partial" count.
bool IsTemporaryName(const std::string& name, long& pid);

}  // namespace orvel
