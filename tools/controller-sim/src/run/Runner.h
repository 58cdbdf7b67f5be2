#pragma once

// Runs a scenario: loads the plug-in through the module-framework stand-in,
// drives it through its lifecycle and the scenario's steps against the
// simulated controller, and checks the scenario's expectations.

#include <optional>
#include <string>

#include "output/EventLog.h"
#include "scenario/Scenario.h"

namespace controller_sim {

/// The program's exit codes.
enum ExitCode : int {
    kExitSuccess = 0,
    kExitExpectationFailed = 1,  // an expectation did not hold, or a contract was violated
    kExitUsage = 2,              // bad usage or a malformed scenario; nothing was run
    kExitPluginFailed = 3,       // the plug-in did not load, or a lifecycle callback failed
    kExitEnvironment = 4,        // the run's files could not be prepared
    kExitOutput = 5,             // the output could not be written (a full disk, a closed stdout)
    kExitCallNotReached = 6,     // --fail-nth-call N: the run passed with fewer than N calls
};

/// A fault forced at the n-th call of the run, counting every server call,
/// connector access and post of every operation, in order (from 1).
struct NthCallFault {
    int call = 1;
    // 5, the error code of a BootUDException: the ESW slot cannot be written.
    FaultSpec raises{FaultKind::runtimeError, 5, "fault forced by --fail-nth-call"};
};

struct RunOptions {
    std::string pluginFile;
    std::string moduleName = "ZEL_TA_SWDOWNLOAD Module";
    std::optional<int> traceLevel;       // overrides the scenario's
    std::optional<bool> contractChecks;  // overrides the scenario's
    OutputFormat format = OutputFormat::text;
    Verbosity verbosity = Verbosity::normal;
    std::optional<NthCallFault> failNthCall;
};

/// Runs `scenario` and returns the exit code. Output goes to stdout; a write
/// that fails makes the run end with kExitOutput and a message on stderr.
/// `options.pluginFile` is loaded as given (a path, never looked up).
int runScenario(const Scenario& scenario, const RunOptions& options);

/// For a run that ends before it starts (bad usage, a malformed scenario):
/// in JSON, writes the stream's first line, an `error` event with `message`
/// and the `result`; in text, nothing (the message goes to stderr). Returns
/// `exitCode`, or kExitOutput when the lines could not be written.
int reportEarlyExit(OutputFormat format, const std::string& message, int exitCode);

}  // namespace controller_sim
