#pragma once

// What one scenario of a suite came to, read from its child's JSON events
// (the documented machine interface): the verdict, each failed expectation,
// for a run that could not be judged what went wrong, and with --coverage the
// behaviours the run reached.

#include <set>
#include <string>
#include <vector>

#include "event/Verdict.h"
#include "suite/ChildRuns.h"

namespace controller_sim {

struct ScenarioOutcome {
    std::string scenario;  // as the suite names it: a built-in name or a file
    std::string source;    // as the run names it: "built-in scenario NAME", or the file
    Verdict verdict = Verdict::passed;
    double seconds = 0;
    std::vector<std::string> failures;  // each failed expectation, as the run states it
    std::string error;                  // an error verdict: what went wrong
    std::string result;                 // the result's text
    std::string text;                   // the run's text output
    std::string errors;                 // its messages on stderr
    std::vector<std::string> events;    // ChildEvents::tagged: its JSON lines but coverage,
                                        // each with its `scenario`
    std::set<std::string> reached;      // the behaviours its `coverage` event names
};

/// Whether a verdict says the scenario could not be judged (a malformed
/// scenario, the plug-in, the environment, the output), not that it failed.
bool isError(Verdict verdict);

/// What becomes of a child's JSON lines beyond the outcome read from them.
enum class ChildEvents {
    read,    // nothing: a suite whose output is text shows none of them
    tagged,  // each is kept with its `scenario`, for a suite that prints them
};

ScenarioOutcome readScenarioOutcome(ChildOutput child, ChildEvents events);

}  // namespace controller_sim
