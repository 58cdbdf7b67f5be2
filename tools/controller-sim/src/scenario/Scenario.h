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
#include "simulated_controller/ExceptionKind.h"
#include "simulated_controller/Operation.h"
#include "simulated_controller/Package.h"
#include "standin/rilk/Control.h"

namespace controller_sim {

using simulated_controller::ExceptionSpec;
using simulated_controller::Operation;
using simulated_controller::PackageSource;

/// One operation that raises at its n-th call (counted from 1).
struct Fault {
    Operation operation = Operation::installFile;  // as the scenario names it, read once
    int call = 1;
    ExceptionSpec raises;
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

/// An expected record: a part of a record's text as the text output shows
/// it ("trace/2 ZEL evaluateState: text"), found anywhere in it, and what
/// its start names, read once with the scenario: the kind of record it
/// starts with ("trace", "sds-msg", "sds-event") and the level or number
/// after the kind and a slash ("trace/2", "sds-msg/11964").
struct ExpectedRecord {
    std::string text;
    std::optional<vorn::standin::rilk::RecordKind> kind;
    std::optional<int> levelOrNumber;

    /// Whether `record`, as the text output shows it, holds the text.
    bool foundIn(const std::string& record) const { return record.find(text) != std::string::npos; }
};

/// What a step expects of its run. Most steps of a long scenario expect
/// nothing, so a step holds these only when it states one.
struct StepExpectations {
    std::optional<int> answer;
    std::optional<CompletionState> completion;
    std::optional<std::string> raised;          // a part of what executeAction raised
    std::optional<std::string> evaluateRaised;  // a part of what evaluateState raised
    // Calls and records of this step only: calls in order, parts of records in order.
    std::vector<CallPattern> calls;
    std::vector<CallPattern> absentCalls;
    std::vector<ExpectedRecord> records;
    std::vector<ExpectedRecord> absentRecords;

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
    std::vector<ExpectedRecord> records;   // records that must be written, in order
    std::optional<int> completions;
    std::optional<std::string> lifecycleFailure;  // the callback that is expected to fail
    // The contract violation that is expected to stop the steps: its kind
    // ("post-condition"), its whole message or its whole condition.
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
    std::string source;  // the file, or "built-in <name>"
    // The scenario file's directory as given (not a link's target), absolute.
    std::string baseDirectory;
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
    // The line at the position and a caret under the column, safe for the
    // terminal (quotedLine); empty without a position.
    std::string quoted;

    /// "source:line:column: message"
    std::string describe() const;
};

using ParseResult = std::variant<Scenario, ScenarioError>;

/// Parses `text`; `source` names it in errors. Relative paths in it are taken
/// from `baseDirectory` (none: the current directory). Text of more than
/// 1 MiB or nested more than 64 levels is refused before it is parsed. Never
/// throws for bad input and never crashes or hangs: every problem comes back
/// as a ScenarioError.
ParseResult parseScenario(const std::string& text, const std::string& source,
                          const std::string& baseDirectory = {});

/// Reads and parses a scenario file: a regular file of at most 1 MiB; what
/// is not (a FIFO, a device, a directory) is refused without waiting on it.
ParseResult loadScenarioFile(const std::string& path);

}  // namespace controller_sim
