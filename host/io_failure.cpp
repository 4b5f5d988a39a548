/*
 * Sorts errno values and FFmpeg error codes into temporary and lasting failures, and words the
 * timeout for messages.
 */
#include "host/io_failure.h"

#include <cerrno>
#include <cstdio>

namespace orvel {

// Unlisted values count as lasting.
Failure FailureOfErrno(int error) {
    switch (error) {
        case ENOSPC:
        case EDQUOT:
        case EIO:
        case EAGAIN:
        case EINTR:
        case ENOMEM:
        case ETIMEDOUT:
        case ECONNRESET:
        case ECONNREFUSED:
        case ECONNABORTED:
        case ENETDOWN:
        case ENETUNREACH:
        case ENETRESET:
        case EHOSTUNREACH:
        case ESTALE:
            return Failure::Temporary;
        default:
            return Failure::Lasting;
    }
}

// On Linux -28 becomes ENOSPC, so temporary; AVERROR_EXIT is lasting here, so ReadTags handles it
// beforehand.
Failure FailureOfAvError(int rc) {
    // FFmpeg's codes for errno values are their negatives; its own codes lie far below.
    return rc < 0 && rc > -4096 ? FailureOfErrno(-rc) : Failure::Lasting;
}

std::string WaitedText(double seconds) {
    char text[48];
    // %g drops trailing zeros: 10.0 prints as "10", 2.5 as "2.5".
    std::snprintf(text, sizeof text, "%g s (--timeout)", seconds);
    return text;
}

}  // namespace orvel
