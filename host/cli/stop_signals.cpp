#include "host/cli/stop_signals.h"

#include <signal.h>
#include <time.h>

#include <cerrno>
#include <cstdint>

#include "host/output/output_file.h"

namespace orvel {

namespace {

constexpr int64_t kSameRequestNs = 1'000'000'000;

std::atomic<bool> stopped{false};
std::atomic<int64_t> firstSignal{0};  // CLOCK_MONOTONIC nanoseconds of the first; 0: none yet

void OnSignal(int signal) {
    const int saved = errno;
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    const int64_t at = static_cast<int64_t>(now.tv_sec) * 1'000'000'000 + now.tv_nsec + 1;
    int64_t first = 0;
    if (firstSignal.compare_exchange_strong(first, at)) {
        stopped = true;
    } else if (at - first >= kSameRequestNs) {
        // Asked again after the run had its moment to stop: end now, as the signal would.
        RemoveTemporaryFilesNow();
        ::signal(signal, SIG_DFL);
        raise(signal);
    }
    errno = saved;
}

}  // namespace

const std::atomic<bool>& InstallStopSignals() {
    struct sigaction action {};
    action.sa_handler = OnSignal;
    sigemptyset(&action.sa_mask);
    for (int signal : {SIGINT, SIGTERM, SIGHUP, SIGQUIT}) sigaction(signal, &action, nullptr);
    ::signal(SIGPIPE, SIG_IGN);
    return stopped;
}

}  // namespace orvel
