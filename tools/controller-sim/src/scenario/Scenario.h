#pragma once

// A scenario: the controller's servers as they stand when the plug-in is
// loaded, the faults they are told to raise, the transitions the controller
// runs, and what the run is expected to show. Parsed from TOML.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "scenario/CallPattern.h"
#include "simulated_controller/FaultKind.h"
#include "simulated_controller/Package.h"

namespace controller_sim {

/// One operation that raises at its n-th call (counted from 1).
struct Fault {
    std::string operation;  // e.g. "BootAndUDServer.installFile", one of operationNames()
    int call = 1;
    FaultSpec raises;
};

/// The servers' state when the run starts.
struct ControllerState {
    bool installRequired = true;
    bool applicationStarted = false;
    bool eswInstalled = false;
    std::uint32_t installArgument = 7;
    std::optional<std::string> swdlDirectory;  // overrides the package's directory; joined as file
    std::uint64_t installBytesPerSecond = 0;   // 0: as fast as the disk goes
};

/// What a step does: a transition (evaluateState, then executeAction when
/// there is something to do), a resetAction, a resetAction after a restart
/// of the controller, or a new package in the run's package directory.
enum class StepKind : std::uint8_t { transition, reset, restart, replacePackage };

/// The name a scenario uses for `kind` (its `action`), e.g. "reset".
const char* stepKindName(StepKind kind);
const std::vector<std::string>& stepKindNames();

/// The framework's callbacks, in the order in which it calls them, as
/// steps_after and lifecycle_failure name them.
const std::vector<std::string>& lifecycleCallbackNames();

/// The kinds of record, as records and expected records name them
/// ("trace", "sds-msg", "sds-event").
const std::vector<std::string>& recordKindNames();

/// The name a scenario uses for a package kind, e.g. "no-directory".
const std::vector<std::string>& packageKindNames();

/// How the completion of an executed step ends, or is expected to.
enum class CompletionState : std::uint8_t {
    reported,  // the callback ran within the time limit
    timedOut,  // executeAction returned, the callback did not run in time
    notPosted  // executeAction raised, so no completion was posted
};

const char* completionStateName(CompletionState state);
const std::vector<std::string>& completionStateNames();

/// What a step expects of its run. Most steps of a long scenario expect
/// nothing, so a step holds these only when it states one.
struct StepExpectations {
    std::optional<int> answer;
    std::optional<CompletionState> completion;
    std::optional<std::string> raised;  // a part of what executeAction raised
    // Calls and records of this step only: calls in order, parts of records in order.
    std::vector<CallPattern> calls;
    std::vector<CallPattern> absentCalls;
    std::vector<std::string> records;
    std::vector<std::string> absentRecords;

    /// Whether it expects anything of the calls or records made while the step runs.
    bool followsCallsOrRecords() const {
        return !calls.empty() || !absentCalls.empty() || !records.empty() || !absentRecords.empty();
    }
};

/// One step. Kept small: a scenario may hold tens of thousands of them, all
/// kept for the run and its summary.
struct Step {
    StepKind kind = StepKind::transition;
    int transition = 0;
    int line = 0;
    int stallWorkerMs = 0;         // this step's completion handler keeps the worker busy
    std::optional<int> timeoutMs;  // completion time limit for this step
    std::shared_ptr<const StepExpectations> expected;  // none: the step expects nothing
    std::shared_ptr<const PackageSource> package;      // StepKind::replacePackage: the new swdl.kpg

    /// What the step expects; nothing when it states nothing.
    const StepExpectations& expectations() const;
};

struct FinalExpectation {
    std::optional<bool> installRequired;
    std::optional<bool> applicationStarted;
    std::optional<bool> eswInstalled;
    std::optional<std::vector<int>> bootUDErrors;
    std::optional<int> downloadsDone;
};

struct Expectations {
    std::vector<CallPattern> calls;        // must happen, in this order
    std::vector<CallPattern> absentCalls;  // must not happen
    std::vector<std::string> records;      // parts of records that must be written, in order
    std::optional<int> completions;
    std::optional<std::string> lifecycleFailure;  // the callback that is expected to fail
    // A part of the contract violation that is expected to stop the steps
    // ("post-condition", a part of its message).
    std::optional<std::string> contractViolation;
    // The step that the violation is expected to stop (from 1); none: any.
    std::optional<int> violationStep;
    FinalExpectation final;
};

/// The longest time limit a scenario may set: a day.
inline constexpr int kMaxTimeoutSeconds = 86400;

struct LifecycleOptions {
    std::string stepsAfter = "startModule";  // the callback after which the steps run
    int completionTimeoutMs = 5000;
    std::optional<int> traceLevel;
    std::optional<bool> contractChecks;
};

struct Scenario {
    std::string name;
    std::string description;
    std::string source;         // the file, or "built-in <name>"
    std::string baseDirectory;  // the scenario file's directory as given (not a link's target)
    LifecycleOptions lifecycle;
    std::optional<int> timeoutSeconds;  // the run's time limit (none: --timeout's)
    ControllerState controller;
    PackageSource package;
    std::vector<Fault> faults;
    std::vector<Step> steps;
    Expectations expect;
    bool hasExpectations = false;
};

/// A scenario that could not be read: where, and what was expected there.
struct ScenarioError {
    std::string source;
    int line = 0;  // 0: no position
    int column = 0;
    std::string message;

    /// "source:line:column: message"
    std::string describe() const;
};

using ParseResult = std::variant<Scenario, ScenarioError>;

/// How the [[step]] tables are read: `apart`, cut out of the text and parsed
/// a few hundred at a time, so that the parser never holds the whole
/// document's tree; or `whole`, with the rest of the document. Both give the
/// same scenario and the same errors.
enum class StepReading { apart, whole };

/// Parses `text`; `source` names it in errors. Relative paths in it are taken
/// from `baseDirectory` (none: the current directory). Text of more than
/// 1 MiB or nested more than 64 levels is refused before it is parsed. Never
/// throws for bad input and never crashes or hangs: every problem comes back
/// as a ScenarioError.
ParseResult parseScenario(const std::string& text, const std::string& source,
                          const std::string& baseDirectory = {},
                          StepReading reading = StepReading::apart);

/// Reads and parses a scenario file: a regular file of at most 1 MiB; what
/// is not (a FIFO, a device, a directory) is refused without waiting on it.
ParseResult loadScenarioFile(const std::string& path);

}  // namespace controller_sim
