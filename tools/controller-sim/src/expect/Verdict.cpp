/*
 * Keeps one table that ties each verdict to its exit code, name and meaning, and answers every
 * query from it. The three lookups go through rowOf, while verdicts lists the rows in table order,
 * so a row added to the table shows up in both.
 */
#include "expect/Verdict.h"

#include "simulated_controller/NamedValues.h"

namespace controller_sim {
namespace {

// The texts are string literals, so the pointers handed out stay valid for the whole program.
struct VerdictRow {
    Verdict verdict;
    int exitCode;
    const char* name;
    const char* meaning;
};

// clang-format off
constexpr VerdictRow kVerdicts[] = {
    {Verdict::passed, 0, "passed", "the run went as the scenario expects"},
    {Verdict::failed, 1, "failed", "an expectation did not hold, or an unexpected contract violation"},
    {Verdict::usage, 2, "usage", "bad usage or a malformed scenario (file:line:column: what was expected); nothing ran"},
    {Verdict::pluginFailed, 3, "plugin-failed", "the plug-in did not load, lacks its entry point or the module, or a lifecycle callback failed"},
    {Verdict::environmentFailed, 4, "environment-failed", "the run's temporary files or the package could not be prepared, or the simulator failed"},
    {Verdict::outputFailed, 5, "output-failed", "the output could not be written (a full disk, a closed stdout)"},
    {Verdict::callNotReached, 6, "call-not-reached", "--fail-nth-call N: the run passed, and made fewer than N calls, so nothing was forced"},
};
// clang-format on

const VerdictRow& rowOf(Verdict verdict) {
    return rowWhere(kVerdicts, &VerdictRow::verdict, verdict);
}

}  // namespace

const char* verdictName(Verdict verdict) { return rowOf(verdict).name; }
int exitCodeOf(Verdict verdict) { return rowOf(verdict).exitCode; }
const char* verdictMeaning(Verdict verdict) { return rowOf(verdict).meaning; }

// The list is built on the first call and shared by later ones; initialization of a local static
// is thread-safe, and callers get a const reference to it.
const std::vector<Verdict>& verdicts() {
    static const std::vector<Verdict> all = [] {
        std::vector<Verdict> list;
        for (const VerdictRow& row : kVerdicts) {
            list.push_back(row.verdict);
        }
        return list;
    }();
    return all;
}

}  // namespace controller_sim
