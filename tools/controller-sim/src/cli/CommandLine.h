#pragma once

// The command line: what controller-sim is asked to do (a mode and its
// options), read with CLI11, with the help whose lists come from the
// program's own vocabularies.

#include <optional>
#include <string>
#include <vector>

#include "run/Runner.h"
#include "suite/Shard.h"

namespace controller_sim {

/// What the program does; each mode is one function of main's table.
enum class Mode {
    run,            // run a scenario
    suite,          // run many scenarios, side by side
    strength,       // run a suite against the plug-in and each fault build
    mergeCoverage,  // the coverage of several runs' reports, as one
    version,        // the version, the plug-in file and its build id
    list,           // the built-in scenarios
    printScenario,  // a built-in scenario's text
    vocabulary,     // the names the program knows, for tools
};

struct Request {
    Mode mode = Mode::run;
    RunOptions options;
    std::vector<std::string> scenarios;  // Mode::run: one built-in name or file; Mode::suite: also
                                         // directories; Mode::mergeCoverage: the reports
    int jobs = 0;                // Mode::suite: scenarios run at once (0: one per usable CPU)
    std::string junitFile;       // Mode::suite: the JUnit XML report (empty: none)
    std::optional<Shard> shard;  // Mode::suite: --shard (none: the environment's, if any)
    std::string faultBuilds;     // Mode::strength: the folder of fault builds (empty: default)
    std::string printed;         // Mode::printScenario: the built-in's name
    std::string vocabulary;      // Mode::vocabulary: one vocabulary's name; empty: all, as JSON
};

/// A request, or the exit code of a command line that asked for no run
/// (--help, which is printed) or that is wrong (the message is on stderr,
/// and in JSON on stdout when JSON was asked for).
struct ParsedCommandLine {
    std::optional<Request> request;
    int exitCode = 0;
};

ParsedCommandLine parseCommandLine(int argc, char** argv);

/// Every option's names (--scenario, -s, ...), for the completion.
std::vector<std::string> optionNames();

}  // namespace controller_sim
