#pragma once

// Runs a suite: every scenario in a process of its own, side by side, each
// shown as one line when it ends, then the tally as the suite's result; with
// --format json, the scenarios' events, each tagged with its scenario,
// between the suite's own start and result events; with --coverage, the
// union of what the runs reached, once, before the result.

#include <string>
#include <vector>

#include "run/Runner.h"
#include "suite/Collection.h"

namespace controller_sim {

struct SuiteOptions {
    RunOptions run;                // what every scenario's run takes
    int jobs = 1;                  // scenarios run at once
    std::string junitFile;         // empty: no report
    std::vector<Refused> refused;  // entries of its directories that cannot be scenarios
};

/// Runs `scenarios` (built-in names and files); the verdict is the gravest
/// of theirs, or Verdict::outputFailed when the output or the report could
/// not be written.
RunVerdict runSuite(const std::vector<std::string>& scenarios, const SuiteOptions& options);

/// What a child run takes after the program for `options`, before its
/// --scenario: the same plug-in, module, levels, verbosity, coverage and forced fault,
/// its text on stdout and its events on their descriptor.
std::vector<std::string> childOptions(const RunOptions& options);

}  // namespace controller_sim
