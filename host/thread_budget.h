// How many threads a run keeps busy: no more than the CPUs the process may run on (its affinity),
// its cgroup's CPU quota (cgroup v2 cpu.max, v1 cpu.cfs_quota_us over cpu.cfs_period_us, the
// tightest of its cgroup and those above it) and a scheduler's allocation (SLURM_CPUS_PER_TASK)
// allow, or what --threads asks.
// The encoder, the scaler and the PNG writers of one render share the budget; a batch divides it
// among its children. The memory the process may use (the machine's, or its cgroup's limit)
// bounds the pictures an encoder holds (encoder_memory.h).
#pragma once

#include <cstdint>
#include <string>

namespace orvel {

// What the system allows the process; each limit is 0 where there is none (or it cannot be read).
struct CpuLimits {
    int affinity = 0;    // CPUs in the process's affinity mask
    double quota = 0;    // the cgroup's quota in CPUs (quota / period)
    int allocation = 0;  // the CPUs a scheduler gave the task: Slurm's SLURM_CPUS_PER_TASK
};

// The limits of the running process (the allocation from `getenv`, where a Slurm that binds no
// CPUs to its tasks leaves the affinity whole). `root` is prefixed to every path read
// (/proc/self/cgroup, /proc/self/mountinfo and the cgroup files), for a copy of those files
// elsewhere.
CpuLimits ReadCpuLimits(const std::string& root = "");

// The memory the process may use, in bytes: the machine's (MemTotal of /proc/meminfo) or its
// cgroup's limit (cgroup2 memory.max, v1 memory.limit_in_bytes, the tightest on the way up),
// whichever is less; 0 when neither can be read. `root` as for ReadCpuLimits.
int64_t ReadMemoryLimit(const std::string& root = "");

// The CPUs an allocation's variable gives, as "2"; 0 for none, empty or anything but a whole
// number from 1.
int CpusOfAllocation(const char* text);

struct ThreadBudget {
    int threads = 1;
    // Nothing holds the process below the machine's processors and no count was asked for: an
    // encoder may then take its own count (libx264 runs one and a half threads a processor, to
    // keep them busy while its threads wait on each other).
    bool wholeMachine = false;
};

// `requested` threads (--threads) when it is given (> 0), else the tightest limit, a quota
// rounded up (1.5 CPUs keep two threads busy three quarters of the time); at least 1. With no
// limit below them, the machine's processors online.
ThreadBudget BudgetFor(const CpuLimits& limits, int requested = 0);

// The share of `threads` for one of `parts` run at once (a batch's children): at least 1.
int ShareOf(int threads, int parts);

// Names the calling thread (at most 15 characters, as "orvel-render"), so that the threads of
// orvel's own stages can be told from an encoder's, which keep the program's name.
void NameThisThread(const char* name);

}  // namespace orvel
