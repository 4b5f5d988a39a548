#include "host/output/output_file.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <map>
#include <mutex>
#include <set>
#include <vector>

namespace orvel {

namespace {

constexpr const char kMark[] = ".orvel-";
constexpr const char kSuffix[] = ".partial";
constexpr const char kLockSuffix[] = ".lock";
constexpr size_t kRandomDigits = 16;  // 64 random bits in hex
constexpr size_t kHostLength = 24;    // the most of the host name a RUN keeps

bool AllDigits(const std::string& s) {
    if (s.empty() || s.size() > 10) return false;
    for (char c : s)
        if (c < '0' || c > '9') return false;
    return true;
}

bool AllHex(const std::string& s) {
    for (char c : s)
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
    return !s.empty();
}

bool EndsWith(const std::string& s, const char* tail) {
    const size_t n = std::strlen(tail);
    return s.size() >= n && s.compare(s.size() - n, n, tail) == 0;
}

// This process's RUN ("HOST-PID-RANDOM") and its random part, made once, before the first
// temporary name, into fixed storage a signal handler can read.
char runName[kHostLength + 1 + 12 + 1 + kRandomDigits + 1];
char runRandom[kRandomDigits + 1];
std::once_flag runMade;

uint64_t RandomBits() {
    uint64_t bits = 0;
    if (getrandom(&bits, sizeof bits, 0) == sizeof bits) return bits;
    if (FILE* f = std::fopen("/dev/urandom", "rbe")) {
        const size_t got = std::fread(&bits, sizeof bits, 1, f);
        std::fclose(f);
        if (got == 1) return bits;
    }
    // No source of randomness at all: the time to the nanosecond, mixed with the process.
    timespec now{};
    clock_gettime(CLOCK_REALTIME, &now);
    bits = static_cast<uint64_t>(now.tv_sec) * 1'000'000'007u ^ static_cast<uint64_t>(now.tv_nsec) ^
           (static_cast<uint64_t>(getpid()) << 40);
    return bits * 0x9E3779B97F4A7C15u;
}

void MakeRunName() {
    char host[256] = {};
    if (gethostname(host, sizeof host - 1) != 0) host[0] = '\0';
    std::string shortHost;
    for (const char* c = host; *c && *c != '.' && shortHost.size() < kHostLength; ++c) {
        const bool plain = (*c >= 'a' && *c <= 'z') || (*c >= 'A' && *c <= 'Z') ||
                           (*c >= '0' && *c <= '9') || *c == '-';
        shortHost += plain ? *c : '_';
    }
    if (shortHost.empty()) shortHost = "host";
    std::snprintf(runRandom, sizeof runRandom, "%016llx",
                  static_cast<unsigned long long>(RandomBits()));
    std::snprintf(runName, sizeof runName, "%s-%ld-%s", shortHost.c_str(),
                  static_cast<long>(getpid()), runRandom);
}

const std::string& Run() {
    std::call_once(runMade, MakeRunName);
    static const std::string run = runName;
    return run;
}

// Every temporary name this process makes is FOLDER/.orvel-RUN-N.partial, N counting up from 0.
std::atomic<unsigned> counter{0};

// Tables a signal handler reads without a lock or an allocation: fixed slots, each free, being
// filled, or holding a value. The folders this process has made temporary files in (a process
// writes into one folder or a few), and the outputs with side files not yet committed.
enum SlotState : int { kFree, kFilling, kHeld };
constexpr int kFolders = 32;
struct FolderSlot {
    std::atomic<int> state{kFree};
    char path[PATH_MAX];
};
FolderSlot folders[kFolders];

constexpr int kSides = 16;
struct SideSlot {
    std::atomic<int> state{kFree};
    char folder[PATH_MAX];  // "" for the working folder, else ending in '/'
    char key[kRandomDigits + 16];  // "-RANDOM-N-": what every side file's name holds
};
SideSlot sides[kSides];

void NoteFolder(const std::string& folder) {
    if (folder.size() >= PATH_MAX - 96) return;  // room for the temporary name after it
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

char* PutText(char* to, const char* text) {
    while (*text) *to++ = *text++;
    return to;
}

std::string SideKey(const std::string& random, unsigned number) {
    return "-" + random + "-" + std::to_string(number) + "-";
}

// Whether `name` is a side file of the output whose key is `key`: STEM + key + digits + "." +
// an extension of letters and digits. Plain C, for the signal handler too.
bool IsSideName(const char* name, const char* key) {
    const char* at = std::strstr(name, key);
    if (!at || at == name) return false;
    const char* c = at + std::strlen(key);
    if (*c < '0' || *c > '9') return false;
    while (*c >= '0' && *c <= '9') ++c;
    if (*c++ != '.' || !*c) return false;
    for (; *c; ++c)
        if (!((*c >= 'a' && *c <= 'z') || (*c >= 'A' && *c <= 'Z') || (*c >= '0' && *c <= '9')))
            return false;
    return true;
}

// Removes the side files of `key` in `folder` ("" or ending in '/'), with no allocation, so that
// a signal handler may call it: the folder is read with getdents64 into a buffer on the stack.
void RemoveSideFilesNow(const char* folder, const char* key) {
    char path[PATH_MAX];
    char* end = PutText(path, folder[0] ? folder : "./");
    *end = '\0';
    const int fd = open(path, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return;
    alignas(8) char buffer[4096];
    for (;;) {
        const long got = syscall(SYS_getdents64, fd, buffer, sizeof buffer);
        if (got <= 0) break;
        for (long at = 0; at < got;) {
            struct Entry {
                uint64_t inode;
                int64_t offset;
                unsigned short length;
                unsigned char type;
                char name[1];
            };
            const auto* e = reinterpret_cast<const Entry*>(buffer + at);
            at += e->length;
            if ((e->type == DT_REG || e->type == DT_UNKNOWN) && IsSideName(e->name, key) &&
                static_cast<size_t>(end - path) + std::strlen(e->name) < sizeof path) {
                *PutText(end, e->name) = '\0';
                struct stat st {};
                if (lstat(path, &st) == 0 && S_ISREG(st.st_mode)) unlink(path);
            }
        }
    }
    close(fd);
}

// The lock files this process holds, one a folder while it has temporary files there: how many
// it has there, and the lock file's descriptor (-1 where it could not be made).
struct FolderLock {
    int users = 0;
    int fd = -1;
};
std::mutex locksMutex;
std::map<std::string, FolderLock> locks;

std::string LockPath(const std::string& folder, const std::string& run) {
    return folder + kMark + run + kLockSuffix;
}

// Takes a lock of `type` (F_WRLCK, F_RDLCK) on the whole of the file open at `fd`, without
// waiting: an open file description's own lock, which NFS v4 and local file systems keep across
// machines and PID namespaces, or, on a kernel without those (before 3.15), a process's POSIX
// lock, as good here since nothing else in the process opens a lock file. 0, or the errno
// (EAGAIN or EACCES: another holds it).
int LockWhole(int fd, short type) {
    struct flock lock {};
    lock.l_type = type;
    lock.l_whence = SEEK_SET;
#ifdef F_OFD_SETLK
    if (fcntl(fd, F_OFD_SETLK, &lock) == 0) return 0;
    if (errno != EINVAL) return errno;
    lock.l_pid = 0;
#endif
    return fcntl(fd, F_SETLK, &lock) == 0 ? 0 : errno;
}

void HoldFolder(const std::string& folder) {
    std::lock_guard guard(locksMutex);
    FolderLock& held = locks[folder];
    if (held.users++ > 0) return;
    const std::string path = LockPath(folder, Run());
    held.fd = open(path.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0666);
    // A folder that takes no new file: the write itself will say so. A file system that keeps no
    // locks: the file is written all the same; other runs then never remove it (they cannot tell
    // it is free either).
    if (held.fd >= 0) LockWhole(held.fd, F_WRLCK);
}

void ReleaseFolder(const std::string& folder) {
    std::lock_guard guard(locksMutex);
    auto it = locks.find(folder);
    if (it == locks.end() || --it->second.users > 0) return;
    if (it->second.fd >= 0) {
        // Removed while still locked, so no other run finds it free while it is there.
        unlink(LockPath(folder, Run()).c_str());
        close(it->second.fd);
    }
    locks.erase(it);
}

// What a folder's entry is, read from its name: a temporary file or a lock file of a RUN, a
// temporary file of the older form ".[NAME.]orvel-PID-N.partial", or something else.
struct TemporaryName {
    enum Kind { kNone, kTemporary, kLock, kOlder } kind = kNone;
    std::string run, random;  // RUN and its random part (kTemporary, kLock)
    unsigned number = 0;      // N (kTemporary)
    long pid = 0;             // kOlder
};

// Splits "HOST-PID-RANDOM" into its random part; false unless it has that form.
bool SplitRun(const std::string& run, std::string& random) {
    if (run.size() < kRandomDigits + 4) return false;
    const std::string tail = run.substr(run.size() - kRandomDigits);
    const std::string head = run.substr(0, run.size() - kRandomDigits);
    if (!AllHex(tail) || head.back() != '-') return false;
    const size_t dash = head.rfind('-', head.size() - 2);
    if (dash == std::string::npos || dash == 0 ||
        !AllDigits(head.substr(dash + 1, head.size() - dash - 2)))
        return false;
    random = tail;
    return true;
}

TemporaryName ReadName(const std::string& name) {
    TemporaryName t;
    const size_t mark = sizeof kMark - 1;
    if (name.compare(0, mark, kMark) == 0 && EndsWith(name, kLockSuffix)) {
        t.run = name.substr(mark, name.size() - mark - (sizeof kLockSuffix - 1));
        if (SplitRun(t.run, t.random)) t.kind = TemporaryName::kLock;
        return t;
    }
    if (name.empty() || name[0] != '.' || !EndsWith(name, kSuffix)) return t;
    const std::string stem = name.substr(0, name.size() - (sizeof kSuffix - 1));
    const size_t dash = stem.rfind('-');
    if (dash == std::string::npos || !AllDigits(stem.substr(dash + 1))) return t;
    const unsigned long number = std::stoul(stem.substr(dash + 1));
    if (stem.compare(0, mark, kMark) == 0 && dash > mark) {
        const std::string run = stem.substr(mark, dash - mark);
        if (SplitRun(run, t.random)) {
            t.kind = TemporaryName::kTemporary;
            t.run = run;
            t.number = static_cast<unsigned>(number);
            return t;
        }
    }
    // ".orvel-PID-N" or ".NAME.orvel-PID-N"
    const std::string head = stem.substr(0, dash);
    const size_t at = head.rfind("orvel-");
    if (at == std::string::npos || at == 0 || head[at - 1] != '.' ||
        !AllDigits(head.substr(at + 6)))
        return t;
    t.kind = TemporaryName::kOlder;
    t.pid = std::stol(head.substr(at + 6));
    return t;
}

// A regular file's time of last change, or -1 when `path` is not one.
time_t ChangedAt(const std::string& path) {
    struct stat st {};
    if (lstat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return -1;
    return st.st_mtime;
}

void RemoveRegular(const std::string& path) {
    if (ChangedAt(path) >= 0) unlink(path.c_str());
}

// Whether the lock file at `path` is held by a live run: true unless its lock can be taken (and
// where locks cannot be tried at all, true: nothing is removed on a guess).
bool LockHeld(const std::string& path) {
    const int fd = open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return errno != ENOENT;
    struct stat st {};
    const bool held = fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || LockWhole(fd, F_RDLCK) != 0;
    close(fd);
    return held;
}

bool ProcessGone(long pid) {
    return pid > 0 && pid != static_cast<long>(getpid()) && kill(static_cast<pid_t>(pid), 0) != 0 &&
           errno == ESRCH;
}

// Once per folder and process: removes what runs killed outright left there. A run's files go
// only when its lock is free (it has ended, on whichever machine or namespace it ran) and none of
// them changed for kStaleSeconds; the side files of its uncommitted outputs go with them. Files
// of the older form go when their process is gone from this machine and they are as old.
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
    struct Found {
        std::string random;
        bool lock = false;
        std::vector<std::pair<std::string, unsigned>> temporaries;  // names and their N
    };
    std::map<std::string, Found> runs;
    std::vector<std::string> others;  // names that may be side files
    const time_t now = time(nullptr);
    while (const dirent* e = readdir(d)) {
        const std::string name = e->d_name;
        const TemporaryName t = ReadName(name);
        switch (t.kind) {
            case TemporaryName::kNone:
                if (name[0] != '.') others.push_back(name);
                break;
            case TemporaryName::kOlder: {
                const time_t at = ChangedAt(folder + name);
                if (at >= 0 && now - at >= kStaleSeconds && ProcessGone(t.pid))
                    unlink((folder + name).c_str());
                break;
            }
            case TemporaryName::kLock:
            case TemporaryName::kTemporary: {
                if (t.run == Run()) break;
                Found& run = runs[t.run];
                run.random = t.random;
                if (t.kind == TemporaryName::kLock)
                    run.lock = true;
                else
                    run.temporaries.emplace_back(name, t.number);
                break;
            }
        }
    }
    closedir(d);
    for (const auto& [name, run] : runs) {
        const std::string lockPath = LockPath(folder, name);
        if (run.lock && LockHeld(lockPath)) continue;
        std::vector<std::string> files;
        if (run.lock) files.push_back(lockPath);
        for (const auto& [temporary, number] : run.temporaries) {
            files.push_back(folder + temporary);
            // Only side files of the temporary file's owner: in a folder that others may write
            // to, a made-up temporary name must not get another user's segments removed.
            struct stat st {};
            if (lstat(files.back().c_str(), &st) != 0) continue;
            const std::string key = SideKey(run.random, number);
            for (const std::string& other : others) {
                struct stat side {};
                if (IsSideName(other.c_str(), key.c_str()) &&
                    lstat((folder + other).c_str(), &side) == 0 && side.st_uid == st.st_uid)
                    files.push_back(folder + other);
            }
        }
        bool old = true;
        for (const std::string& file : files)
            if (const time_t at = ChangedAt(file); at >= 0 && now - at < kStaleSeconds) old = false;
        if (!old) continue;
        // The lock file last: until it goes, a later run can still find the rest.
        for (auto it = files.rbegin(); it != files.rend(); ++it) RemoveRegular(*it);
    }
}

}  // namespace

const char* RunName() { return Run().c_str(); }

void RemoveTemporaryFilesNow() {
    // The side files first: they are found by the outputs they belong to.
    for (SideSlot& slot : sides)
        if (slot.state.load() == kHeld) RemoveSideFilesNow(slot.folder, slot.key);
    const unsigned made = counter.load();
    if (made == 0) return;  // no temporary name made, and none of the tables filled
    for (FolderSlot& slot : folders) {
        if (slot.state.load() != kHeld) continue;
        char path[PATH_MAX];
        char* at = PutText(path, slot.path);
        at = PutText(at, kMark);
        at = PutText(at, runName);
        *at++ = '-';
        // Committed files are gone from these names already; unlink() just fails for them.
        for (unsigned n = 0; n < made; ++n) {
            char* end = PutNumber(at, n);
            end = PutText(end, kSuffix);
            *end = '\0';
            unlink(path);
        }
        *PutText(at - 1, kLockSuffix) = '\0';  // nothing is left for the lock to keep
        unlink(path);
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

OutputFile::OutputFile(std::string finalPath) : final_(std::move(finalPath)) {
    const auto slash = final_.rfind('/');
    folder_ = slash == std::string::npos ? "" : final_.substr(0, slash + 1);
    // The lock first: while it is held, no other run takes this run's files for leftovers.
    HoldFolder(folder_);
    SweepStaleTemporaries(folder_);
    number_ = counter++;
    temporary_ = folder_ + kMark + Run() + "-" + std::to_string(number_) + kSuffix;
}

OutputFile::OutputFile(OutputFile&& other) noexcept
    : final_(std::move(other.final_)),
      folder_(std::move(other.folder_)),
      temporary_(std::move(other.temporary_)),
      number_(other.number_),
      sideSlot_(other.sideSlot_),
      done_(other.done_) {
    other.done_ = true;
    other.sideSlot_ = -1;
}

OutputFile::~OutputFile() {
    if (!done_) {
        unlink(temporary_.c_str());
        if (sideSlot_ >= 0) RemoveSideFilesNow(sides[sideSlot_].folder, sides[sideSlot_].key);
        ReleaseFolder(folder_);
    }
    if (sideSlot_ >= 0) sides[sideSlot_].state.store(kFree);
}

std::string OutputFile::SideFilePattern(const std::string& extension) {
    const std::string key = SideKey(runRandom, number_);
    if (sideSlot_ < 0 && folder_.size() < PATH_MAX)
        for (int i = 0; i < kSides; ++i) {
            int expected = kFree;
            if (!sides[i].state.compare_exchange_strong(expected, kFilling)) continue;
            std::memcpy(sides[i].folder, folder_.c_str(), folder_.size() + 1);
            std::memcpy(sides[i].key, key.c_str(), key.size() + 1);
            sides[i].state.store(kHeld);
            sideSlot_ = i;
            break;
        }
    std::string stem = final_.substr(folder_.size());
    if (const auto dot = stem.rfind('.'); dot != std::string::npos && dot > 0) stem.erase(dot);
    std::string pattern = folder_;
    for (char c : stem) pattern += c == '%' ? '_' : c;  // FFmpeg would take "%d" for the number
    return pattern + key + "%03d." + extension;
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
    if (sideSlot_ >= 0) {
        sides[sideSlot_].state.store(kFree);
        sideSlot_ = -1;
    }
    ReleaseFolder(folder_);
    return {};
}

}  // namespace orvel
