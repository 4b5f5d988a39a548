// The signals that stop a run: SIGINT (Ctrl-C), SIGTERM (kill, timeout, a scheduler), SIGHUP (the
// terminal closed) and SIGQUIT (Ctrl-\). The first sets the flag that every command polls, and the
// run ends cleanly, removing its temporary files as it unwinds. More signals within a second of
// the first are the same request (GNU timeout signals the process and then its group; a user
// presses Ctrl-C twice); one after that ends the process at once, removing its temporary files
// first, so that nothing half-written is left either way.
#pragma once

#include <atomic>

namespace orvel {

// Installs the handlers (and ignores SIGPIPE, so that a closed pipe is a write error reported as
// such); returns the flag they set.
const std::atomic<bool>& InstallStopSignals();

}  // namespace orvel
