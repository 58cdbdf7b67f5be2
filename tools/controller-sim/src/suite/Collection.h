#pragma once

// The scenarios a suite runs, from the command line's arguments: a built-in
// name or a file as it is given, and every *.toml file of a directory, in
// name order. Each is what one child run takes as its --scenario.

#include <string>
#include <vector>

namespace controller_sim {

/// Whether an argument names a path (it contains a '/' or ends in .toml)
/// rather than a built-in scenario.
bool namesAFile(const std::string& argument);

/// Whether an argument names a directory of scenarios: a path, not ending
/// in .toml, that is a directory.
bool namesADirectory(const std::string& argument);

/// An entry of a directory that is named as a scenario but cannot be one
/// (a FIFO, a directory, a link to nothing or a loop of links), and why.
struct Refused {
    std::string entry;
    std::string reason;
};

struct Collection {
    std::vector<std::string> scenarios;  // in the arguments' order, each once
    std::vector<Refused> refused;        // each is counted, as a scenario that could not run
    std::string error;                   // empty: every argument was read
};

Collection collectScenarios(const std::vector<std::string>& arguments);

}  // namespace controller_sim
