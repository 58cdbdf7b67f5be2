#pragma once

// What each mode of the program does with a request, returning the exit
// code; the one place that writes the library's results to the terminal.

#include "cli/CommandLine.h"

namespace controller_sim {

int runMode(const Request& request);
int suiteMode(const Request& request);
int strengthMode(const Request& request);
int mergeCoverageMode(const Request& request);
int versionMode(const Request& request);
int listMode(const Request& request);
int printScenarioMode(const Request& request);
int vocabularyMode(const Request& request);

/// Flushes stdout and returns `exitCode` when all of it was written, else
/// says why on stderr and returns the output verdict's code; a closed pipe
/// ends the program quietly.
int finishOutput(int exitCode);

}  // namespace controller_sim
