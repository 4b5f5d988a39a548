// An output file that appears only when complete: everything is written to a hidden temporary
// name in the same folder, ".orvel-RUN-N.partial", and Commit() renames it over the final name
// (the rename stays on one file system, so it is atomic, and a final name that exists is a
// finished file). RUN names this process on every machine and container: the host name, the
// process ID and 64 random bits ("node7-1-3fa9c0d1e2b4a5f6"), so two processes never share a
// name, even where both are PID 1 of their containers. Destroyed without a commit, it removes the
// temporary file (and the files its writer added beside it, see SideFilePattern()), so a failed or
// interrupted run leaves nothing at the final name and never harms an existing file.
//
// While a process has temporary files in a folder it holds a lock on ".orvel-RUN.lock" there
// (an open-file-description lock, which NFS v4 and local file systems keep for every machine and
// namespace). Creating an OutputFile removes what runs that were killed outright left in its
// folder: the files of a RUN whose lock nobody holds and none of whose files changed for
// kStaleSeconds. Where the file system keeps no locks, nothing of another run is removed.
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
    // A pattern (with FFmpeg's %03d for a number from 000) for the files the writer of this output
    // adds beside it under names that are final from the start, as an HLS playlist's segments:
    // "FOLDER/STEM-RANDOM-N-%03d.EXTENSION", visible, of this output alone, and removed with the
    // temporary file when the output is never committed. A '%' of the stem becomes '_'.
    std::string SideFilePattern(const std::string& extension);
    const std::string& finalPath() const { return final_; }
    // Writes `size` bytes as the whole temporary file; every write and the close are checked,
    // so a full disk is an error naming the final file, never a short file.
    Status Write(const void* data, size_t size);
    Status Commit();

  private:
    std::string final_, folder_, temporary_;
    unsigned number_ = 0;  // N of the temporary name
    int sideSlot_ = -1;    // the entry of the side files, when the writer adds any
    bool done_ = false;    // committed, or moved from: nothing left to remove
};

// How long none of a run's files may have changed before its leftovers are removed (with its lock
// free): a live writer touches its files all the time.
constexpr long kStaleSeconds = 10 * 60;

// Whether a file can be written at `path`, as far as can be told before it is: its folder is
// there, is a folder and takes new files, and its name fits the folder's file system. So a render
// that could not write its output at the end says so before its first frame. An error names the
// path (or `shown`, such as a sequence's pattern for one of its frames) and the cause.
Status CheckWritable(const std::string& path, const std::string& shown = "");

// Removes every temporary file this process has made and not yet committed, and their side files,
// for a process about to end at once (a signal that cannot wait). Safe to call from a signal
// handler: it reads only fixed tables and calls open(), getdents64() and unlink(). The lock files
// go last.
void RemoveTemporaryFilesNow();

// This process's RUN, as in its temporary names.
const char* RunName();

}  // namespace orvel
