#pragma once

// A suite as JUnit XML, in the form that the test reporters of GitLab,
// Jenkins and GitHub read: testsuites / testsuite with their counts and
// time, one testcase per scenario, a failure per failed expectation, an
// error for a scenario that could not be judged, and the run's text output;
// with coverage, the suite's coverage as properties of the testsuite, which
// those reporters keep or pass over.

#include <optional>
#include <string>
#include <vector>

#include "coverage/Coverage.h"

#include "suite/Outcome.h"
#include "suite/SuiteSummary.h"

namespace controller_sim {

/// `text` for an XML 1.0 element: markup characters as entities, and what
/// XML 1.0 does not allow (control characters other than tab, newline and
/// carriage return, bytes that are not UTF-8, U+FFFE and U+FFFF) written as
/// \xHH or \uHHHH.
std::string xmlText(const std::string& text);
/// The same for an attribute's value, whose tabs and line ends a parser
/// would otherwise turn into spaces.
std::string xmlAttribute(const std::string& text);

/// `coverage`: the properties coverage.reached ("N of M"),
/// coverage.behaviours_reached and coverage.behaviours_not_reached (the
/// names, separated by "; ").
std::string junitXml(const std::vector<ScenarioOutcome>& outcomes, const SuiteTally& tally,
                     double seconds, const std::optional<CoverageReport>& coverage = std::nullopt);

/// Where a report named `file` goes: `file` itself, or the file a symlink
/// the user named points to. Empty, with `error` filled in, when no report
/// may be put there: an empty name, a device, a FIFO, a socket or a
/// directory (a report replaces only a regular file), or a directory that
/// does not exist or cannot be written. Checked before the suite runs.
std::string reportTarget(const std::string& file, std::string& error);

/// Writes `xml` to `file` through a temporary file beside its target,
/// renamed into place, so a reader never sees half a report. Returns false
/// with `error` filled in when it could not; then no report is left at
/// `file`, not even an older one that would read as this run's.
bool writeReport(const std::string& file, const std::string& xml, std::string& error);

/// Removes an older report at `file` (a regular file only), when the suite
/// ends without writing one.
void removeStaleReport(const std::string& file);

}  // namespace controller_sim
