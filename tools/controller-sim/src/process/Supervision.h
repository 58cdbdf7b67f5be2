#pragma once

// A run watched from outside its own process. The plug-in runs inside the
// run's process, so whatever that process says of itself (its output, its
// exit status, its clean-up) the plug-in can cut short or fake: it can call
// exit(), crash, hang or leave a child behind. So a run forks first: the
// child (the worker) runs the scenario; the parent (the supervisor) only
// waits for it, passes the stop signals on, enforces the time limit, removes
// the worker's temporary directories once it has ended, and tells how it
// ended. The worker tells the supervisor, on a pipe of their own (closed on
// exec, on a descriptor far from the plug-in's), the directories it makes,
// the step and callback it is in, its time limit and the exit code its
// verdict gives; nothing of what it says can pass a run that its exit status
// does not confirm.

#include <signal.h>

#include <chrono>
#include <optional>
#include <string>
#include <vector>

namespace controller_sim {

/// How the worker ended, and what it said before it did.
struct WorkerEnd {
    int exitCode = -1;  // -1: it ended by `signal`
    int signal = 0;
    std::optional<int> settledExit;      // the exit code its verdict gives, last said
    int stoppedBy = 0;                   // the signal its stop's last event named
    int forwarded = 0;                   // a stop signal the supervisor took and passed on
    bool alarmed = false;                // the time limit passed and the worker was told to stop
    bool killed = false;                 // ... and it was killed after the grace
    bool tampered = false;               // its channel carried something the worker does not write
    std::chrono::milliseconds limit{0};  // the time limit it ran under
    bool began = false;                  // it told its time limit: its run began
    int step = 0;                        // the step it was in (0: none)
    std::string callback;                // the lifecycle callback it was in, if any
};

/// Moves `fd` far above the descriptors a plug-in opens and marks it closed
/// on exec, so that the plug-in neither writes on it by mistake nor passes it
/// to what it starts; returns its new number.
int moveOutOfTheWay(int fd);

/// The grace a worker told to stop has before it is killed.
inline constexpr std::chrono::seconds kStopGrace{2};

/// True when a debugger or tracer is attached to this process: the run then
/// stays in it, so that the debugger sees the plug-in's crash.
bool traced();

/// Forks the worker. In the worker, returns std::nullopt at once: it goes
/// on to run (the stop signals are blocked in it, as watchTerminationSignals()
/// leaves them). In the supervisor, returns once the worker has ended and
/// its directories are removed. `limit` is the time limit unless the worker
/// says another (0: none). Raises std::system_error when the worker cannot
/// be started. Call it before any other thread exists.
std::optional<WorkerEnd> superviseFromHere(std::chrono::milliseconds limit);

/// The worker's side: what it tells its supervisor (nothing when it has none).
void tellStep(int step);
void tellCallback(const std::string& name);
void tellTimeLimit(std::chrono::milliseconds limit);
/// The exit code the run's verdict gives: the process is to exit with it,
/// also when a signal comes before it exits (the result is out). Once a
/// stop is under way, holds the calling thread instead (holdIfStopped()),
/// unless it writes the stop's last event: the stop's result decides.
void settleExit(int exitCode);
/// A stop's last event was written: the process ends by `signal`.
void tellStopped(int signal);
/// The exit code settled by settleExit (-1: none, or a stop was written since).
int settledExit();
/// True in a worker for the SIGALRM its supervisor queued when the time
/// limit passed (a SIGALRM passed on from a user is a stop like another).
bool timeLimitSignal(const siginfo_t& info);
/// A directory the run made (`made`) or removed; the supervisor removes
/// those left when the worker ends.
void tellDirectory(const std::string& directory, bool made);
/// Whether the run has a supervisor.
bool supervised();

/// The directories a run may make in TMPDIR begin with this.
inline constexpr const char* kRunDirectoryPrefix = "controller-sim.";

}  // namespace controller_sim
