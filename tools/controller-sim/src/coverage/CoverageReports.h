#pragma once

// The coverage that earlier runs wrote, read back from their reports, so
// that the shards of a suite make one report: a JUnit report's
// `coverage.behaviours_reached` property, or the `coverage` event of a JSON
// stream (a suite's own, or a single run's).

#include <set>
#include <string>
#include <vector>

namespace controller_sim {

struct ReadCoverage {
    std::set<std::string> reached;  // the union of every report's
    std::string error;              // empty: every report was read
};

/// Reads every file; the first that cannot be read, holds no coverage or
/// names a behaviour this program does not list stops it with an error.
ReadCoverage readCoverageReports(const std::vector<std::string>& files);

}  // namespace controller_sim
