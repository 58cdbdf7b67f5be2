#pragma once

// How a run ends: its verdict, the exit code that says it, and what that
// means. The result event, the help's list of exit codes, the schema and the
// man page all come from this one table.

#include <optional>
#include <string>
#include <vector>

namespace controller_sim {

enum class Verdict {
    passed,             // the run went as the scenario expects
    failed,             // an expectation did not hold, or an unexpected contract violation
    usage,              // bad usage or a malformed scenario; nothing ran
    pluginFailed,       // the plug-in did not load, or a lifecycle callback failed
    environmentFailed,  // the run's files could not be prepared, or the simulator failed
    outputFailed,       // the output could not be written
    callNotReached,     // --fail-nth-call N: passed, and fewer than N calls were made
    crashed,            // the run's process ended by a signal it did not take (the plug-in crashed)
    noVerdict,  // the run's process ended without one result that its exit status agrees with
    timedOut,   // the run outlived its time limit and was stopped
    stopped,    // a signal stopped the run before it was judged; exit 128+n
};

/// The name in the result event, e.g. "plugin-failed".
const char* verdictName(Verdict verdict);
/// For Verdict::stopped, the base that the signal's number is added to.
int exitCodeOf(Verdict verdict);
/// The exit code of a run that signal `signal` stopped: 128+n.
int stoppedExitCode(int signal);
/// The exit code as the help shows it: "0", or "128+n" for Verdict::stopped.
std::string exitCodeText(Verdict verdict);
/// What the verdict means, for the help: "the run went as the scenario expects".
const char* verdictMeaning(Verdict verdict);
std::optional<Verdict> verdictNamed(const std::string& name);
/// Of two scenarios' verdicts, the one a suite of both ends with: the
/// verdict that says less can be trusted of the run (an unwritten output,
/// then the environment, the plug-in, a malformed scenario, a failed
/// expectation, a forced call not reached, a pass).
Verdict graver(Verdict one, Verdict other);
/// Every verdict, in the order of their exit codes.
const std::vector<Verdict>& verdicts();

}  // namespace controller_sim
