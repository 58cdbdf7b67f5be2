/*
 * Looks up one constant row per verdict to answer every question about it: exit code, name,
 * meaning and rank in a suite. Queries by verdict go through rowOf, while verdictNamed searches by
 * name and may find nothing. The list of all verdicts is built from the same rows, so a new
 * verdict needs an enumerator and one row here.
 */
#include "event/Verdict.h"

#include "simulated_controller/NamedValues.h"

namespace controller_sim {

using simulated_controller::rowNamed;
using simulated_controller::rowWhere;
using simulated_controller::valuesOf;

namespace {

struct VerdictRow {
    Verdict verdict;
    int exitCode;
    // Ranks apart from the exit code: callNotReached exits with 6 but ranks 1, below failed, which
    // exits with 1 and ranks 2. Values must stay distinct, as graver compares nothing else.
    int precedence;  // a suite ends with the verdict of highest precedence among its scenarios'
    const char* name;
    const char* meaning;
};

// verdict, exit code, precedence in a suite, name, meaning
// clang-format off
constexpr VerdictRow kVerdicts[] = {
    {Verdict::passed, 0, 0, "passed", "the run went as the scenario expects"},
    {Verdict::failed, 1, 2, "failed", "an expectation did not hold, or an unexpected contract violation"},
    {Verdict::usage, 2, 3, "usage", "bad usage or a malformed scenario (file:line:column: what was expected); nothing ran"},
    {Verdict::pluginFailed, 3, 4, "plugin-failed", "the plug-in did not load, lacks its entry point or the module, or a lifecycle callback failed"},
    {Verdict::environmentFailed, 4, 8, "environment-failed", "the run's temporary files or the package could not be prepared, or the simulator failed"},
    {Verdict::outputFailed, 5, 9, "output-failed", "the output could not be written (a full disk, a closed stdout)"},
    {Verdict::callNotReached, 6, 1, "call-not-reached", "--fail-nth-call N: the run passed, and made fewer than N calls, so nothing was forced"},
    {Verdict::crashed, 7, 7, "crashed", "the run's process ended by a signal (the plug-in crashed or aborted), in the step or callback named; its temporary files are removed"},
    {Verdict::noVerdict, 8, 6, "no-verdict", "the run ended without a verdict: its process exited before the lifecycle ended (the plug-in called exit), wrote no result or two, or exited with a status its result does not give"},
    {Verdict::timedOut, 9, 5, "timed-out", "the run outlived its time limit (--timeout, or the scenario's timeout) and was stopped, SIGALRM then SIGKILL, in the step or callback named"},
    {Verdict::stopped, 128, 10, "stopped", "stopped by signal n before the run was judged (SIGHUP 129, SIGINT 130, SIGQUIT 131, SIGTERM 143; SIGUSR1, SIGUSR2, SIGALRM, SIGXCPU, SIGVTALRM and SIGPROF alike), after removing the run's temporary files; a signal ignored at the start (nohup) stays ignored"},
};
// clang-format on

const VerdictRow& rowOf(Verdict verdict) {
    // Each enumerator needs its row in kVerdicts, since the callers use the result without testing
    // for a missing one.
    return rowWhere(kVerdicts, &VerdictRow::verdict, verdict);
}

}  // namespace

const char* verdictName(Verdict verdict) { return rowOf(verdict).name; }
int exitCodeOf(Verdict verdict) { return rowOf(verdict).exitCode; }
const char* verdictMeaning(Verdict verdict) { return rowOf(verdict).meaning; }
// The stopped row's 128 is a base, not a code of its own: signal 2 gives 130.
int stoppedExitCode(int signal) { return exitCodeOf(Verdict::stopped) + signal; }

std::string exitCodeText(Verdict verdict) {
    const std::string code = std::to_string(exitCodeOf(verdict));
    return verdict == Verdict::stopped ? code + "+n" : code;
}

std::optional<Verdict> verdictNamed(const std::string& name) {
    const VerdictRow* row = rowNamed(kVerdicts, name);
    return row != nullptr ? std::optional<Verdict>(row->verdict) : std::nullopt;
}

// Folding a suite's verdicts from passed (0) gives the same end in whatever order they come:
// failed (2) and crashed (7) give crashed either way round.
Verdict graver(Verdict one, Verdict other) {
    return rowOf(other).precedence > rowOf(one).precedence ? other : one;
}

const std::vector<Verdict>& verdicts() {
    // Built once, at the first call, in the order of the rows; the rows must therefore stay sorted
    // by exit code to keep what the header promises.
    static const std::vector<Verdict> all = valuesOf(kVerdicts, &VerdictRow::verdict);
    return all;
}

}  // namespace controller_sim
