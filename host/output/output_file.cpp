#include "host/output/output_file.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <set>

namespace orvel {

namespace {

constexpr const char kMark[] = "orvel-";
constexpr const char kSuffix[] = ".partial";

bool AllDigits(const std::string& s) {
    if (s.empty() || s.size() > 10) return false;
    for (char c : s)
        if (c < '0' || c > '9') return false;
    return true;
}

// Every temporary name this process makes is FOLDER/.orvel-PID-N.partial, N counting up from 0.
std::atomic<unsigned> counter{0};

// The folders this process has made temporary files in, kept where a signal handler can read them
// without a lock or an allocation: a fixed table of slots, each free, being filled, or holding a
// folder. A process writes into one folder or a few.
constexpr int kFolders = 32;
enum FolderState : int { kFree, kFilling, kHeld };
struct FolderSlot {
    std::atomic<int> state{kFree};
    char path[PATH_MAX];
};
FolderSlot folders[kFolders];

void NoteFolder(const std::string& folder) {
    if (folder.size() >= PATH_MAX - 48) return;  // room for the temporary name after it
    for (FolderSlot& slot : folders) {
        int expected = kFree;
        if (!slot.state.compare_exchange_strong(expected, kFilling)) continue;
        std::memcpy(slot.path, folder.c_str(), folder.size() + 1);
        slot.state.store(kHeld);
        return;
    }
}

// Writes `value` in decimal at `to`; returns the end.
char* PutNumber(char* to, unsigned long value) {
    char digits[24];
    int n = 0;
    do digits[n++] = static_cast<char>('0' + value % 10);
    while ((value /= 10) != 0);
    while (n > 0) *to++ = digits[--n];
    return to;
}

bool ProcessGone(long pid) {
    return pid > 0 && pid != static_cast<long>(getpid()) && kill(static_cast<pid_t>(pid), 0) != 0 &&
           errno == ESRCH;
}

// Once per folder and process: removes the temporary files of orvel processes that are gone.
// Only regular files with the temporary form of name are touched.
void SweepStaleTemporaries(const std::string& folder) {
    static std::mutex mutex;
    static std::set<std::string> swept;
    {
        std::lock_guard lock(mutex);
        if (!swept.insert(folder).second) return;
        NoteFolder(folder);
    }
    const std::string dir = folder.empty() ? "." : folder;
    DIR* d = opendir(dir.c_str());
    if (!d) return;  // an unreadable folder: the write itself will say what is wrong
    while (const dirent* e = readdir(d)) {
        const std::string name = e->d_name;
        long pid = 0;
        if (!IsTemporaryName(name, pid) || !ProcessGone(pid)) continue;
        const std::string path = folder + name;
        struct stat st {};
        if (lstat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode)) unlink(path.c_str());
    }
    closedir(d);
}

}  // namespace

void RemoveTemporaryFilesNow() {
    const auto pid = static_cast<unsigned long>(getpid());
    const unsigned made = counter.load();
    for (FolderSlot& slot : folders) {
        if (slot.state.load() != kHeld) continue;
        char path[PATH_MAX];
        char* at = path;
        for (const char* c = slot.path; *c;) *at++ = *c++;
        *at++ = '.';
        for (const char* c = kMark; *c;) *at++ = *c++;
        at = PutNumber(at, pid);
        *at++ = '-';
        // Committed files are gone from these names already; unlink() just fails for them.
        for (unsigned n = 0; n < made; ++n) {
            char* end = PutNumber(at, n);
            for (const char* c = kSuffix; *c;) *end++ = *c++;
            *end = '\0';
            unlink(path);
        }
    }
}

Status CheckWritable(const std::string& path, const std::string& shownAs) {
    const std::string& shown = shownAs.empty() ? path : shownAs;
    const auto slash = path.rfind('/');
    const std::string folder =
        slash == std::string::npos ? "." : (slash == 0 ? "/" : path.substr(0, slash));
    const std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
    struct stat st {};
    if (stat(folder.c_str(), &st) != 0)
        return Fail(shown + ": cannot write there: " + folder + ": " + std::strerror(errno),
                    FailureOfErrno(errno));
    if (!S_ISDIR(st.st_mode)) return Fail(shown + ": cannot write there: " + folder + " is a file");
    if (access(folder.c_str(), W_OK | X_OK) != 0)
        return Fail(shown + ": cannot write in " + folder + ": " + std::strerror(errno),
                    FailureOfErrno(errno));
    const long longest = pathconf(folder.c_str(), _PC_NAME_MAX);
    if (longest > 0 && static_cast<long>(name.size()) > longest)
        return Fail(path + ": the name is too long for its folder (" + std::to_string(name.size()) +
                    " bytes; it takes " + std::to_string(longest) + " at most)");
    if (path.size() >= PATH_MAX)
        return Fail(path.substr(0, 60) + "...: the path is too long (" +
                    std::to_string(path.size()) + " bytes; at most " +
                    std::to_string(PATH_MAX - 1) + ")");
    return {};
}

bool IsTemporaryName(const std::string& name, long& pid) {
    const size_t suffix = sizeof kSuffix - 1, mark = sizeof kMark - 1;
    if (name.size() < 1 + mark + 3 + suffix || name[0] != '.' ||
        name.compare(name.size() - suffix, suffix, kSuffix) != 0)
        return false;
    const std::string stem = name.substr(0, name.size() - suffix);  // ".[NAME.]orvel-PID-N"
    const size_t at = stem.rfind(kMark);
    if (at == std::string::npos || stem[at - 1] != '.') return false;
    const std::string numbers = stem.substr(at + mark);
    const size_t dash = numbers.find('-');
    if (dash == std::string::npos || !AllDigits(numbers.substr(0, dash)) ||
        !AllDigits(numbers.substr(dash + 1)))
        return false;
    pid = std::stol(numbers.substr(0, dash));
    return true;
}

OutputFile::OutputFile(std::string finalPath) : final_(std::move(finalPath)) {
    const auto slash = final_.rfind('/');
    const std::string folder = slash == std::string::npos ? "" : final_.substr(0, slash + 1);
    SweepStaleTemporaries(folder);
    temporary_ =
        folder + "." + kMark + std::to_string(getpid()) + "-" + std::to_string(counter++) + kSuffix;
}

OutputFile::OutputFile(OutputFile&& other) noexcept
    : final_(std::move(other.final_)), temporary_(std::move(other.temporary_)), done_(other.done_) {
    other.done_ = true;
}

OutputFile::~OutputFile() {
    if (!done_) unlink(temporary_.c_str());
}

Status OutputFile::Write(const void* data, size_t size) {
    auto failed = [&](int error) {
        return Fail(final_ + ": cannot write: " + std::strerror(error), FailureOfErrno(error));
    };
    const int fd = open(temporary_.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (fd < 0) return failed(errno);
    const auto* p = static_cast<const unsigned char*>(data);
    size_t done = 0;
    while (done < size) {
        const ssize_t n = ::write(fd, p + done, size - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            const int error = n < 0 ? errno : ENOSPC;
            close(fd);
            return failed(error);
        }
        done += static_cast<size_t>(n);
    }
    // Some file systems report a full disk or a lost connection only when the file is closed.
    if (close(fd) != 0) return failed(errno);
    return {};
}

Status OutputFile::Commit() {
    if (std::rename(temporary_.c_str(), final_.c_str()) != 0)
        return Fail(final_ + ": cannot write: " + std::strerror(errno), FailureOfErrno(errno));
    done_ = true;
    return {};
}

}  // namespace orvel
