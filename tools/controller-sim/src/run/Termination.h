#pragma once

// How the simulator ends when it is told to stop or cannot write its output:
// the run's temporary directories are removed first, whatever thread is
// running the plug-in, and the process then ends as the signal would.
//
// SIGINT, SIGTERM, SIGHUP and SIGQUIT are blocked in every thread and taken
// by one thread that waits on them (sigwait), so the cleanup runs as ordinary
// code, never inside a signal handler. SIGPIPE is blocked as well: a write to
// a closed pipe fails with EPIPE, and the writer ends the run by
// endOnClosedPipe().

#include <string>

namespace controller_sim {

/// Blocks the signals in the calling thread, and so in every thread it starts
/// later, and starts the thread that waits on them. Call it first in main(),
/// before any other thread exists. Raises std::system_error when the thread
/// cannot be started.
void watchTerminationSignals();

/// Makes a directory from `pattern` (ending in XXXXXX, as mkdtemp takes it)
/// and registers it for removal, both under the lock that the cleanup takes,
/// so a signal never finds a directory made but not yet registered. Returns
/// the directory, or an empty string with errno set.
std::string makeTemporaryDirectory(const std::string& pattern);

/// Removes a directory made by makeTemporaryDirectory with everything in it,
/// and forgets it. Returns false with `error` filled in when it could not.
bool removeTemporaryDirectory(const std::string& directory, std::string& error);

/// Removes every registered directory and ends the process by SIGPIPE, as a
/// program writing into a closed pipe ends (the shell shows 141 and prints
/// nothing).
[[noreturn]] void endOnClosedPipe();

}  // namespace controller_sim
