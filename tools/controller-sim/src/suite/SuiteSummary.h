#pragma once

// What a suite shows: one line per scenario as it ends (verdict, name, time,
// the first failed expectation or the error), the progress line on a
// terminal, and the tally that the suite's result states.

#include <cstddef>
#include <string>
#include <vector>

#include "event/Verdict.h"
#include "suite/Outcome.h"

namespace controller_sim {

struct SuiteTally {
    std::size_t scenarios = 0;
    std::size_t passed = 0;
    std::size_t failed = 0;             // failed expectations, or a forced call not reached
    std::size_t errors = 0;             // could not be judged
    Verdict verdict = Verdict::passed;  // the gravest of the scenarios'
};

SuiteTally tally(const std::vector<ScenarioOutcome>& outcomes);

/// e.g. "FAILED  suite/fail.toml  0.04 s  step 1 (line 3): evaluateState ...",
/// the name padded to `nameWidth` columns as the terminal shows it; a passed
/// run's error (what its scenario expected to go wrong) as a note.
std::string scenarioLine(const ScenarioOutcome& outcome, std::size_t nameWidth);

/// e.g. "2 of 4 scenarios passed, 1 failed, 1 could not be judged, in 0.42 s".
std::string tallyText(const SuiteTally& tally, double seconds);

/// e.g. "[3/10] running a.toml, b.toml", at most `columns` - 1 characters.
std::string suiteProgressLine(std::size_t done, std::size_t total,
                              const std::vector<std::string>& running, int columns);

}  // namespace controller_sim
