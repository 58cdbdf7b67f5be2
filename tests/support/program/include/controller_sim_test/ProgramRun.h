#pragma once

// Runs controller-sim (or any program) as a child process, the way a user's
// shell does, with its output captured, and says how it ended. Used by the
// tests that run the real program: the fail-at-the-n-th-call loop and the
// hostile-machine table.

#include <sys/resource.h>
#include <sys/types.h>

#include <chrono>
#include <optional>
#include <string>
#include <vector>

namespace controller_sim_test {

/// Where the child's stdout goes.
enum class Stdout {
    captured,         // a pipe the test reads
    fullDevice,       // /dev/full: every write fails with ENOSPC
    closed,           // no descriptor 1 at all
    pipeClosedEarly,  // a pipe the test closes after the first line, as `| head -1`
};

struct ProgramSetup {
    std::vector<std::string> args;         // args[0] is the program's path
    std::vector<std::string> environment;  // NAME=value entries that replace the inherited ones
    std::string workingDirectory;          // empty: the test's own
    Stdout out = Stdout::captured;
    std::optional<mode_t> umask;
    int signal = 0;          // sent once the output shows `signalWhen`, or
    std::string signalWhen;  // a part of stdout
    std::optional<std::chrono::microseconds> signalAfter;  // this long after the start
    std::vector<int> ignoredSignals;      // ignored when the program starts, as nohup does
    std::optional<rlim_t> fileSizeLimit;  // bytes, as `ulimit -f` sets it
    std::chrono::seconds limit{60};       // then the child is killed
};

struct ProgramRun {
    bool timedOut = false;
    std::optional<int> signal;  // the signal that ended it
    int exitCode = -1;
    std::string out;
    std::string err;
    long maxResidentKiB = 0;  // the child's peak memory

    /// The exit code as a shell shows it: 128+n for a signal.
    int shellStatus() const { return signal ? 128 + *signal : exitCode; }
};

ProgramRun runProgram(const ProgramSetup& setup);

/// Runs `args` with stdout and stderr captured, killing it after `limit`.
ProgramRun runProgram(const std::vector<std::string>& args, std::chrono::seconds limit);

/// The emulator that runs a cross-built program (ZEL_TEST_EMULATOR), or "".
std::string emulator();

}  // namespace controller_sim_test
