#pragma once

// How the simulator ends when it is told to stop or cannot write its output.
//
// The signals that stop a run (SIGINT, SIGTERM, SIGHUP, SIGQUIT, and every
// other whose default would end the process with its files left behind) are
// blocked in every thread and taken by one thread that waits on them
// (sigwait), so the stop runs as ordinary code, never inside a handler. A
// stop goes in order: it is marked, so that every other thread is held the
// next time it writes output or reports; the run's last event says that the
// signal stopped it; the run's temporary directories are removed; the process
// ends as the signal would. So a signal never makes the run judge steps whose
// files are gone, and never changes the verdict.
//
// A signal ignored when the program starts (nohup) stays ignored. SIGXFSZ is
// ignored, so that a write beyond the file size limit fails with EFBIG and is
// reported. SIGPIPE is blocked: a write to a closed pipe fails with EPIPE,
// and the writer ends the run by endOnClosedPipe().

#include <functional>
#include <string>
#include <vector>

namespace controller_sim {

/// A signal that stops a run, and its name ("SIGTERM").
struct StopSignal {
    int number;
    const char* name;
};

/// Every signal that stops a run, in the order of their numbers; the ones
/// ignored at the start are among them, but are left ignored.
const std::vector<StopSignal>& stopSignals();

/// The name of signal `number` if it stops a run ("SIGTERM"), else "signal N".
std::string stopSignalName(int number);

/// Sets the dispositions and blocks the signals in the calling thread, and so
/// in every thread it starts later, and starts the thread that waits on them.
/// Call it first in main(), before any other thread exists. Raises
/// std::system_error when the thread cannot be started.
void watchTerminationSignals();

/// The number of the signal whose stop is under way (0: none).
int stoppingSignal();

/// Whether the stop under way is the time limit: the supervisor's SIGALRM.
bool stoppedByTimeLimit();

/// Ends the process by `signal`, as its default action does (no core file).
[[noreturn]] void endBySignal(int signal);

/// True on the thread that writes a stop's last event.
bool onStopThread();

/// Once a stop is under way, holds the calling thread until the process ends,
/// so that nothing it does after the signal reaches the output or the exit
/// code. Returns at once otherwise, and on the thread that writes the last
/// event.
void holdIfStopped();

/// While it exists, a stop first calls `writeLastEvent` with the signal's number,
/// on a thread that holdIfStopped() lets through, and waits for it a short
/// while at most: a stdout that nobody reads must not keep the process alive.
/// One exists at a time: the run's output.
class StopReport {
public:
    explicit StopReport(std::function<void(int signal)> writeLastEvent);
    /// Holds the calling thread when a stop is under way, as the object the
    /// last words write into is about to go.
    ~StopReport();
    StopReport(const StopReport&) = delete;
    StopReport& operator=(const StopReport&) = delete;
    StopReport(StopReport&&) = delete;
    StopReport& operator=(StopReport&&) = delete;
};

/// Sets what the thread that takes a termination signal does first, before
/// it removes the directories and ends the process: a suite stops its
/// children there and waits for them. Set it before the children start.
void beforeTermination(void (*stop)(int signal));

/// Makes a directory from `pattern` (ending in XXXXXX, as mkdtemp takes it)
/// and registers it for removal, both under the lock that the cleanup takes,
/// so a signal never finds a directory made but not yet registered. Returns
/// the directory, or an empty string with errno set.
std::string makeTemporaryDirectory(const std::string& pattern);

/// Removes a directory made by makeTemporaryDirectory with everything in it,
/// and forgets it. Returns false with `error` filled in when it could not.
bool removeTemporaryDirectory(const std::string& directory, std::string& error);

/// Makes a file from `pattern` (ending in XXXXXX, as mkostemp takes it), open
/// for writing and closed on exec, and registers it for removal, both under
/// the lock that the cleanup takes, so a stop never leaves it behind (a file
/// written beside its place and then renamed into it). Returns its
/// descriptor, with `pattern` made its name, or -1 with errno set.
int makeTemporaryFile(std::string& pattern);

/// Forgets a file made by makeTemporaryFile, once it is renamed or removed.
void forgetTemporaryFile(const std::string& file);

/// Removes every registered directory and ends the process by SIGPIPE, as a
/// program writing into a closed pipe ends (the shell shows 141 and prints
/// nothing).
[[noreturn]] void endOnClosedPipe();

}  // namespace controller_sim
