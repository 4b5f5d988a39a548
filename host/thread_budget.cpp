#include "host/thread_budget.h"

#include <pthread.h>
#include <sched.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <vector>

namespace orvel {

namespace {

std::vector<std::string> Split(const std::string& text, char by) {
    std::vector<std::string> parts;
    std::string part;
    std::istringstream in(text);
    while (std::getline(in, part, by)) parts.push_back(part);
    return parts;
}

bool Has(const std::string& list, const std::string& item) {
    const std::vector<std::string> items = Split(list, ',');
    return std::find(items.begin(), items.end(), item) != items.end();
}

// mountinfo writes a space, tab, newline or backslash in a path as \ and three octal digits.
std::string Unescaped(const std::string& field) {
    auto octal = [&](size_t i) { return i < field.size() && field[i] >= '0' && field[i] <= '7'; };
    std::string out;
    for (size_t i = 0; i < field.size(); ++i) {
        if (field[i] == '\\' && octal(i + 1) && octal(i + 2) && octal(i + 3)) {
            out += static_cast<char>((field[i + 1] - '0') * 64 + (field[i + 2] - '0') * 8 +
                                     (field[i + 3] - '0'));
            i += 3;
        } else {
            out += field[i];
        }
    }
    return out;
}

struct Mount {
    std::string root;   // the folder of the hierarchy that is mounted
    std::string point;  // where
    bool v2 = false;    // cgroup2, else a v1 hierarchy with the controller asked for
};

// The cgroup2 mounts, and the v1 hierarchies that hold `controller` ("cpu", "memory").
std::vector<Mount> Mounts(const std::string& root, const std::string& controller) {
    std::vector<Mount> mounts;
    std::ifstream in(root + "/proc/self/mountinfo");
    std::string line;
    while (std::getline(in, line)) {
        // ID PARENT MAJOR:MINOR ROOT POINT OPTIONS [OPTIONAL...] - TYPE SOURCE SUPER-OPTIONS
        std::istringstream fields(line);
        std::vector<std::string> f;
        for (std::string field; fields >> field;) f.push_back(field);
        const auto dash = std::find(f.begin(), f.end(), "-");
        if (f.size() < 5 || dash == f.end() || f.end() - dash < 4) continue;
        const std::string& type = dash[1];
        const std::string& super = dash[3];
        if (type == "cgroup2")
            mounts.push_back({Unescaped(f[3]), Unescaped(f[4]), true});
        else if (type == "cgroup" && Has(super, controller))
            mounts.push_back({Unescaped(f[3]), Unescaped(f[4]), false});
    }
    return mounts;
}

std::string Read(const std::string& path) {
    std::ifstream in(path);
    std::string text;
    std::getline(in, text);
    return text;
}

// The quota set in one cgroup folder, in CPUs; 0 for none.
double QuotaIn(const std::string& folder, bool v2) {
    long long quota = 0, period = 0;
    if (v2) {
        // "max 100000" (none) or "200000 100000".
        std::istringstream in(Read(folder + "/cpu.max"));
        std::string first;
        if (!(in >> first >> period) || first == "max") return 0;
        try {
            quota = std::stoll(first);
        } catch (...) {
            return 0;
        }
    } else {
        std::istringstream q(Read(folder + "/cpu.cfs_quota_us"));
        std::istringstream p(Read(folder + "/cpu.cfs_period_us"));
        if (!(q >> quota) || !(p >> period)) return 0;
    }
    if (quota <= 0 || period <= 0) return 0;  // -1: none
    return static_cast<double>(quota) / static_cast<double>(period);
}

// The limit set in one cgroup folder (cgroup2's files, or v1's); 0 for none.
using LimitIn = double (*)(const std::string& folder, bool v2);

// The tightest limit from `folder` up to the hierarchy's mount point: a limit on a parent holds
// for everything in it.
double TightestUpFrom(std::string folder, const std::string& top, bool v2, LimitIn limitIn) {
    double tightest = 0;
    for (;;) {
        const double q = limitIn(folder, v2);
        if (q > 0 && (tightest == 0 || q < tightest)) tightest = q;
        if (folder.size() <= top.size()) break;
        const auto slash = folder.rfind('/');
        if (slash == std::string::npos || slash < top.size()) break;
        folder.erase(std::max(slash, top.size()));
    }
    return tightest;
}

// The tightest limit of the process's cgroups, in the hierarchies of `controller`.
double CgroupLimit(const std::string& root, const std::string& controller, LimitIn limitIn) {
    const std::vector<Mount> mounts = Mounts(root, controller);
    std::ifstream in(root + "/proc/self/cgroup");
    std::string line;
    double tightest = 0;
    while (std::getline(in, line)) {
        // ID:CONTROLLERS:PATH; cgroup v2's line is 0::PATH.
        const auto first = line.find(':');
        const auto second = line.find(':', first + 1);
        if (first == std::string::npos || second == std::string::npos) continue;
        const std::string controllers = line.substr(first + 1, second - first - 1);
        const std::string path = line.substr(second + 1);
        const bool v2 = line.compare(0, first, "0") == 0 && controllers.empty();
        if (!v2 && !Has(controllers, controller)) continue;
        for (const Mount& m : mounts) {
            if (m.v2 != v2) continue;
            // The process's path is from the hierarchy's root; the mount shows m.root of it.
            std::string below = path;
            if (m.root != "/") {
                if (path.compare(0, m.root.size(), m.root) != 0) continue;
                below = path.substr(m.root.size());
            }
            if (below == "/") below.clear();
            const std::string top = root + m.point;
            const double q = TightestUpFrom(top + below, top, v2, limitIn);
            if (q > 0 && (tightest == 0 || q < tightest)) tightest = q;
            break;
        }
    }
    return tightest;
}

// The memory limit set in one cgroup folder, in bytes: cgroup2's memory.max ("max": none), v1's
// memory.limit_in_bytes (a page short of 2^63: none); 0 for none.
double MemoryIn(const std::string& folder, bool v2) {
    std::istringstream in(Read(folder + (v2 ? "/memory.max" : "/memory.limit_in_bytes")));
    long long bytes = 0;
    if (!(in >> bytes) || bytes <= 0 || bytes >= (1LL << 62)) return 0;
    return static_cast<double>(bytes);
}

}  // namespace

int64_t ReadMemoryLimit(const std::string& root) {
    // MemTotal in kB, the first line of /proc/meminfo.
    std::istringstream total(Read(root + "/proc/meminfo"));
    std::string key, unit;
    long long kb = 0;
    int64_t limit = 0;
    if (total >> key >> kb >> unit && key == "MemTotal:" && kb > 0) limit = kb * 1024;
    const double cgroup = CgroupLimit(root, "memory", MemoryIn);
    if (cgroup > 0 && (limit == 0 || cgroup < static_cast<double>(limit)))
        limit = static_cast<int64_t>(cgroup);
    return limit;
}

CpuLimits ReadCpuLimits(const std::string& root) {
    CpuLimits limits;
    cpu_set_t set;
    CPU_ZERO(&set);
    if (sched_getaffinity(0, sizeof set, &set) == 0) limits.affinity = CPU_COUNT(&set);
    limits.quota = CgroupLimit(root, "cpu", QuotaIn);
    limits.allocation = CpusOfAllocation(std::getenv("SLURM_CPUS_PER_TASK"));
    return limits;
}

int CpusOfAllocation(const char* text) {
    if (!text || !*text || std::strlen(text) > 6) return 0;
    for (const char* c = text; *c; ++c)
        if (*c < '0' || *c > '9') return 0;
    return std::atoi(text);
}

ThreadBudget BudgetFor(const CpuLimits& limits, int requested) {
    if (requested > 0) return {requested, false};
    const int machine = std::max(1, static_cast<int>(sysconf(_SC_NPROCESSORS_ONLN)));
    int threads = machine;
    if (limits.affinity > 0) threads = std::min(threads, limits.affinity);
    if (limits.allocation > 0) threads = std::min(threads, limits.allocation);
    // A whole number of CPUs stays whole: 200000 / 100000 is 2, not 3.
    if (limits.quota > 0)
        threads = std::min(threads, static_cast<int>(std::ceil(limits.quota - 1e-9)));
    threads = std::max(1, threads);
    return {threads, threads == machine};
}

void NameThisThread(const char* name) {
    pthread_setname_np(pthread_self(), name);
}

int ShareOf(int threads, int parts) {
    return std::max(1, threads / std::max(1, parts));
}

}  // namespace orvel
