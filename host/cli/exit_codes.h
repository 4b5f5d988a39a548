// orvel's exit codes, one table for people, scripts and schedulers (Slurm's RequeueExit,
// Kubernetes' podFailurePolicy): 0 done; 1 failed, and would fail again alike (bad input, a module
// that cannot be loaded); 2 the command line is wrong; 75 failed for a reason that may pass (a
// full disk, a lost connection or sound server, a stream that stalled): worth running again; 130
// interrupted (Ctrl-C, SIGTERM and the other stop signals alike), as shells report Ctrl-C.
#pragma once

#include "engine/result.h"

namespace orvel {

inline constexpr int kExitDone = 0;
inline constexpr int kExitFailed = 1;
inline constexpr int kExitUsage = 2;
inline constexpr int kExitTemporary = 75;  // EX_TEMPFAIL of sysexits.h
inline constexpr int kExitInterrupted = 130;

constexpr int ExitCode(Failure kind) {
    switch (kind) {
        case Failure::Usage:
            return kExitUsage;
        case Failure::Temporary:
            return kExitTemporary;
        case Failure::Interrupted:
            return kExitInterrupted;
        case Failure::Lasting:
            break;
    }
    return kExitFailed;
}

// What a child orvel's exit code says of its failure (any other code counts as lasting).
constexpr Failure FailureOfExit(int code) {
    switch (code) {
        case kExitUsage:
            return Failure::Usage;
        case kExitTemporary:
            return Failure::Temporary;
        case kExitInterrupted:
            return Failure::Interrupted;
        default:
            return Failure::Lasting;
    }
}

}  // namespace orvel
