#pragma once

// One event of a run, as every sink receives it: where and when it happened,
// and what happened as one typed struct per kind of event. An emitter builds
// the struct; each sink visits it once (text, JSON, diagram, coverage), and
// renders it itself, so that no emitter knows which sinks listen and no sink
// reads a value back out of a text. The JSON field names of each struct are
// one table (Event.cpp, forEachField). An event lives while it is emitted:
// no sink keeps it.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "event/Verdict.h"
#include "record/RunRecord.h"
#include "scenario/Scenario.h"
#include "simulated_controller/ExceptionKind.h"
#include "simulated_controller/Operation.h"
#include "simulated_controller/Value.h"
#include "standin/rilk/Control.h"

namespace controller_sim {

using simulated_controller::Arguments;
using simulated_controller::CallResult;
using simulated_controller::ExceptionKind;
using simulated_controller::Operation;
using simulated_controller::Value;

/// Every event type of the run, named in the JSON stream's `type`.
enum class EventType {
    start,        // the stream's first line: schema version, program, version
    scenario,     // the scenario that runs, or one that --list lists
    load,         // the plug-in file is loaded
    framework,    // a lifecycle callback, its confirmation, the unload
    step,         // a step of the scenario begins
    call,         // a call of the controller into the plug-in or of the plug-in into a server
    answer,       // what evaluateState answered
    completion,   // the action's completion callback ran
    record,       // a trace or service-diagnostic record
    violation,    // a contract violation
    error,        // something went wrong that the run reports
    note,         // what the simulator says about the run
    progress,     // a long install's progress
    failNthCall,  // whether the --fail-nth-call fault fired
    expectation,  // an expectation, held or not
    summary,      // one step's row of the summary
    coverage,     // the behaviours of the action the run reached, and those it did not
    faultBuild,   // --strength: whether the suite caught one fault build of the plug-in
    result,       // the stream's last line: the verdict and the exit code
};

/// The name in the JSON stream, e.g. "fail-nth-call".
const char* eventTypeName(EventType type);
/// Every type's name, in the order of EventType.
const std::vector<std::string>& eventTypeNames();

/// Every kind of expectation, named by the scenario key that states it.
enum class ExpectationKind {
    answer,
    raised,
    evaluateRaised,
    completion,
    calls,
    absentCalls,
    records,
    absentRecords,
    completions,
    lifecycleFailure,
    contractViolation,
    final,
};

/// The scenario key, e.g. "absent_calls".
const char* expectationKindName(ExpectationKind kind);
const std::vector<std::string>& expectationKindNames();

/// The controller's calls into the plug-in's transition action.
enum class ControllerCall { evaluateState, executeAction, resetAction };
const char* controllerCallName(ControllerCall call);

// The stream's first line.
struct StartEvent {
    static constexpr EventType kType = EventType::start;
    int schema = 0;
    std::string program;
    std::string version;
};

// The scenario that runs.
struct ScenarioEvent {
    static constexpr EventType kType = EventType::scenario;
    std::string name;
    std::string source;
    std::string description;  // in the text alone
};

// A built-in scenario, as --list lists it.
struct ListedScenarioEvent {
    static constexpr EventType kType = EventType::scenario;
    std::string name;
    std::string source;
    std::optional<std::string> description;  // none: it does not parse
    bool isDefault = false;
};

struct LoadEvent {
    static constexpr EventType kType = EventType::load;
    std::string plugin;
    std::string module;
    std::string buildId;  // empty: none
};

// The framework calls a lifecycle callback.
struct CallbackEvent {
    static constexpr EventType kType = EventType::framework;
    std::string callback;
};

// The plug-in confirms a lifecycle callback.
struct ConfirmationEvent {
    static constexpr EventType kType = EventType::framework;
    std::string confirmation;
};

struct UnloadEvent {
    static constexpr EventType kType = EventType::framework;
    std::string plugin;
};

struct StepEvent {
    static constexpr EventType kType = EventType::step;
    int index = 0;
    StepKind action = StepKind::transition;
    int transition = 0;
};

// The controller calls the plug-in.
struct ControllerCallEvent {
    static constexpr EventType kType = EventType::call;
    ControllerCall call = ControllerCall::evaluateState;
    Arguments arguments;
};

/// What a server raised at a call: a fault forced by the scenario or an
/// option, or the server's own refusal.
struct RaisedException {
    std::optional<ExceptionKind> kind;  // none: a thrower of a test's own
    std::string description;            // e.g. "BootUDException(5)"
    bool forced = false;
    std::string origin;  // forced: who forced it, e.g. "forced by the scenario, call 2"
    std::string reason;  // refused: why, in the server's words
};

/// A call without arguments.
inline const Arguments kNoArguments;

// The plug-in calls a server (or a connector's accessor, or posts), seen
// while the server's observer is called: the event views the call's
// arguments and result.
struct ServerCallEvent {
    static constexpr EventType kType = EventType::call;
    Operation operation = Operation::refreshState;
    const Arguments* arguments = &kNoArguments;
    const CallResult* returned = nullptr;  // null: it raised
    std::optional<RaisedException> raised;
};

struct AnswerEvent {
    static constexpr EventType kType = EventType::answer;
    int transition = 0;
    int answer = 0;
};

struct CompletionEvent {
    static constexpr EventType kType = EventType::completion;
    int ofStep = 0;
    bool late = false;
    double afterMs = 0;  // since executeAction began
};

// A record, seen while the record sink is called: the event views it, as
// every sink takes it in before the sink returns.
struct RecordEvent {
    static constexpr EventType kType = EventType::record;
    const vorn::standin::rilk::Record* record = nullptr;
};

struct ViolationEvent {
    static constexpr EventType kType = EventType::violation;
    ViolationKind kind = ViolationKind::contract;
    std::string component;
    std::string file;
    int line = 0;
    std::string function;
    std::string message;
    std::string report;  // "contract violation in ZEL at file:line in function: message"
};

// Something went wrong, said in one message.
struct ErrorEvent {
    static constexpr EventType kType = EventType::error;
    std::string message;
};

struct LifecycleFailedEvent {
    static constexpr EventType kType = EventType::error;
    std::string callback;
    std::string reason;
};

// The active object's worker caught what an action raised.
struct WorkerCaughtEvent {
    static constexpr EventType kType = EventType::error;
    std::string caught;
};

// evaluateState or executeAction raised.
struct ActionRaisedEvent {
    static constexpr EventType kType = EventType::error;
    ControllerCall call = ControllerCall::evaluateState;
    std::string raised;
};

struct CompletionTimeoutEvent {
    static constexpr EventType kType = EventType::error;
    int ofStep = 0;
    int timeoutMs = 0;
    // executeAction returned keeping no copy of the callback, so none can
    // come and the wait was not made.
    bool callbackGone = false;
};

struct NoteEvent {
    static constexpr EventType kType = EventType::note;
    std::string text;
};

// The trace level and contract checks the run goes with, and where each came from.
struct SettingsEvent {
    static constexpr EventType kType = EventType::note;
    int traceLevel = 0;
    std::string traceLevelFrom;
    bool contractChecks = false;
    std::string contractChecksFrom;
    std::string swdlDirectory;
};

// A completion handler's stall, cut short as the steps have ended.
struct StallCutShortEvent {
    static constexpr EventType kType = EventType::note;
    int stallWorkerMs = 0;
    double heldMs = 0;
};

struct ProgressEvent {
    static constexpr EventType kType = EventType::progress;
    std::string file;
    std::uint64_t done = 0;
    std::uint64_t total = 0;
};

struct FailNthCallEvent {
    static constexpr EventType kType = EventType::failNthCall;
    int call = 0;
    int calls = 0;                       // made in the run
    std::optional<std::string> faulted;  // the call made to raise; none: not reached
};

struct ExpectationEvent {
    static constexpr EventType kType = EventType::expectation;
    enum class State { held, failed, notReached, notCheckable };
    State state = State::held;
    ExpectationKind kind = ExpectationKind::answer;
    std::string expectation;
    int ofStep = 0;  // 0: the whole run
    // State::notCheckable: the run's trace level and the one the record needs.
    int traceLevel = 0;
    int needsLevel = 0;
};

struct SummaryEvent {
    static constexpr EventType kType = EventType::summary;
    int ofStep = 0;
    StepKind action = StepKind::transition;
    int transition = 0;
    std::optional<int> answer;
    ExecutedProcedure procedure = ExecutedProcedure::none;
    std::string outcome;
    std::optional<CompletionState> completion;
};

// Each name starts with its area ("upgrade: completes").
struct CoverageEvent {
    static constexpr EventType kType = EventType::coverage;
    std::vector<std::string> reached;
    std::vector<std::string> notReached;
    std::vector<std::string> howToReach{};  // of each of notReached, in its order
    std::vector<std::string> areas{};       // every area, in the list's order
};

/// --strength: what the suite made of one fault build.
struct FaultBuildEvent {
    static constexpr EventType kType = EventType::faultBuild;
    std::string name;
    std::string area;
    std::string fault;  // what the build does wrong
    bool caught = false;
    std::vector<std::string> caughtBy;  // the scenarios that failed against it
    std::optional<std::string> error;   // a run that could not be judged, if none caught it
};

/// A judged run's counts of expectations.
struct ExpectationCounts {
    std::size_t held = 0;
    std::size_t failed = 0;
    std::size_t notCheckable = 0;
    std::size_t notReached = 0;
    std::vector<std::string> failures;
};

/// --strength: how many fault builds the suite caught.
struct StrengthCounts {
    std::size_t faultBuilds = 0;
    std::size_t caught = 0;
};

/// A suite's counts of scenarios.
struct ScenarioCounts {
    std::size_t scenarios = 0;
    std::size_t passed = 0;
    std::size_t failed = 0;
    std::size_t errors = 0;
};

struct ResultEvent {
    static constexpr EventType kType = EventType::result;
    Verdict verdict = Verdict::passed;
    int exitCode = 0;
    std::string summary;  // "passed, 3 expectations hold"
    std::optional<ExpectationCounts> counts;
    std::optional<int> callNotReached;
    std::optional<std::string> signal;  // Verdict::stopped: the signal's name
    std::optional<ScenarioCounts> suite;
    std::optional<StrengthCounts> strength;
};

/// What happened: one struct per kind of event.
using EventData =
    std::variant<StartEvent, ScenarioEvent, ListedScenarioEvent, LoadEvent, CallbackEvent,
                 ConfirmationEvent, UnloadEvent, StepEvent, ControllerCallEvent, ServerCallEvent,
                 AnswerEvent, CompletionEvent, RecordEvent, ViolationEvent, ErrorEvent,
                 LifecycleFailedEvent, WorkerCaughtEvent, ActionRaisedEvent, CompletionTimeoutEvent,
                 NoteEvent, SettingsEvent, StallCutShortEvent, ProgressEvent, FailNthCallEvent,
                 ExpectationEvent, SummaryEvent, CoverageEvent, FaultBuildEvent, ResultEvent>;

struct Event {
    double seconds = 0;
    // The thread as the text and JSON name it: "main", "signal" (a stop's
    // last event), "ao-1", ...
    std::string thread;
    bool onMain = true;  // made on the thread that made the log
    int worker = 0;      // made on the n-th active object's worker, from 1; 0: on none
    int depth = 0;
    int step = 0;  // 0: outside any step
    EventData data;

    EventType type() const;
};

/// A set of callables, one per struct, for std::visit: a struct that none
/// takes fails to compile.
template <typename... Each>
struct Overloaded : Each... {
    using Each::operator()...;
};
template <typename... Each>
Overloaded(Each...) -> Overloaded<Each...>;

/// A field's value as the JSON stream writes it: null, a boolean, a whole
/// number, a number, a text, a call's argument, a call's arguments, a list
/// of texts. Views into the event, which outlives it.
using FieldValue = std::variant<std::monostate, bool, std::int64_t, double, std::string_view,
                                const Value*, const Arguments*, const std::vector<std::string>*>;

/// Sees the fields of an event.
class FieldVisitor {
public:
    virtual void field(const char* name, const FieldValue& value) = 0;

protected:
    FieldVisitor() = default;
    ~FieldVisitor() = default;
    FieldVisitor(const FieldVisitor&) = default;
    FieldVisitor& operator=(const FieldVisitor&) = default;
    FieldVisitor(FieldVisitor&&) = default;
    FieldVisitor& operator=(FieldVisitor&&) = default;
};

/// Shows `visitor` every field of `data` that its event has, in the order
/// of its struct's table.
void forEachField(const EventData& data, FieldVisitor& visitor);

/// The JSON field names of every event type, from the tables, in the order
/// of EventType: a type made of several structs has the fields of them all.
std::vector<std::pair<std::string, std::vector<std::string>>> eventFieldNames();

}  // namespace controller_sim
