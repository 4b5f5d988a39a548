// Which failed reads, writes and connections may pass if the run is tried again (a full disk or
// quota, an I/O error, a lost or refused connection, no memory for now), and which will fail
// again alike (no permission, no such file, a name too long): the kind of failure that the exit
// code tells a scheduler.
#pragma once

#include <string>

#include "engine/result.h"

namespace orvel {

// For an errno value.
Failure FailureOfErrno(int error);
// For one of FFmpeg's error codes.
Failure FailureOfAvError(int rc);

// How long a network peer or standard input was waited for, for a message: "10 s (--timeout)".
std::string WaitedText(double seconds);

}  // namespace orvel
