#pragma once

// Runs a scenario: loads the plug-in through the module-framework stand-in,
// drives it through its lifecycle and the scenario's steps against the
// simulated controller, checks the scenario's expectations, and returns the
// verdict with what the person running it is to be told. The events go to
// stdout as they happen; nothing is written to stderr here.

#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#include "event/Event.h"
#include "event/Verdict.h"
#include "output/Format.h"
#include "scenario/Scenario.h"
#include "vorn/quorl/zel/SwDownloadModule.h"

namespace controller_sim {

using simulated_controller::ExceptionKind;
using simulated_controller::ExceptionSpec;

/// A fault forced at the n-th call of the run, counting every server call,
/// connector access and post of every operation, in order (from 1).
struct NthCallFault {
    int call = 1;
    // 5, the error code of a BootUDException: the ESW slot cannot be written.
    ExceptionSpec raises{ExceptionKind::runtimeError, 5, "fault forced by --fail-nth-call"};
};

struct RunOptions {
    std::string pluginFile;
    // Where the default plug-in was looked for, when it was in none of them.
    std::string pluginLookedIn;
    std::string moduleName = vorn::quorl::zel::kSwDownloadModuleName;
    std::optional<int> traceLevel;       // overrides the scenario's
    std::optional<bool> contractChecks;  // overrides the scenario's
    OutputFormat format = OutputFormat::text;
    Verbosity verbosity = Verbosity::normal;
    std::optional<NthCallFault> failNthCall;
    bool coverage = false;              // report the behaviours the run reached
    int eventsFd = -1;                  // also writes the JSON events there (-1: nowhere else)
    std::optional<int> timeoutSeconds;  // --timeout: overrides the scenario's
};

/// A run's time limit when neither --timeout nor the scenario sets one: far
/// beyond what any scenario takes, so that only a hang meets it.
inline constexpr int kDefaultTimeoutSeconds = 300;

/// The time limit a run of `scenario` goes with, in seconds.
int timeLimitOf(const Scenario& scenario, const RunOptions& options);

struct RunVerdict {
    Verdict verdict = Verdict::passed;
    /// Messages for stderr, each a whole one without the program's name,
    /// which the mode that prints them puts before it; as they are: the
    /// caller makes them safe for the terminal.
    std::vector<std::string> messages;
};

/// Runs `scenario`. `options.pluginFile` is loaded as given (a path, never
/// looked up). When the output cannot be written, the verdict is
/// Verdict::outputFailed and a message says why.
RunVerdict runScenario(const Scenario& scenario, const RunOptions& options);

class EventLog;

/// The stream's first event: the schema version, the program and its version.
void emitStart(EventLog& log);
/// The stream's last event: `verdict`, its exit code and `text`, with the
/// counts that `with` holds.
void emitResult(EventLog& log, Verdict verdict, std::string text, ResultEvent with = {});

/// For a run that ends before it starts (bad usage, a malformed scenario):
/// in JSON, writes the stream's first line, an `error` event with `message`
/// and the `result`; in text, nothing. Returns `verdict`, or
/// Verdict::outputFailed when the lines could not be written. `out` is
/// where they go.
Verdict reportEarlyExit(OutputFormat format, const std::string& message, Verdict verdict,
                        std::FILE* out = stdout);

}  // namespace controller_sim
