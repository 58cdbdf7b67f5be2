#pragma once

// The one model of the action's operations that the tests derive their
// expectations from: each operation as its steps (what the event log shows,
// where a fault can be injected, what a step does to the flags and to the
// configuration server), the handlers that catch the servers' exceptions,
// the contract checks, and the decision table of evaluateState. `expect`
// runs a model operation into the log, flags and outcome that the simulated
// controller and the client must show afterwards.

#include <optional>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "zel_test/SimulatedController.h"

namespace zel_test::model {

/// The client's two flags.
struct Flags {
    bool actionDone = false;
    bool restartRequired = false;
};

bool operator==(const Flags& a, const Flags& b);
bool operator!=(const Flags& a, const Flags& b);
std::ostream& operator<<(std::ostream& out, const Flags& flags);

enum class Effect { none, setDone, setRestart, clearBoth };

/// The exception types that some handler catches; `none` for every other.
enum class Handled { none, restartDownload, eswInstallationFailed, bootUD, noEswInstalled };

/// One step of an operation.
struct Step {
    std::string event;         // what the log shows; empty for an accessor or an effect
    std::optional<Call> call;  // where a fault can be injected
    Effect effect = Effect::none;
    std::optional<bool> tellsInstallRequired;  // setEswInstallRequired's argument
};

/// A handler: the exception type it catches and its steps for an error code.
struct Handler {
    Handled type;
    const char* name;
    std::vector<Step> (*steps)(int code);
};

/// A pre- or post-condition: its message, and whether flags satisfy it.
struct Check {
    const char* message;
    bool (*holds)(const Flags& flags);
};

/// The client operation that a model operation stands for.
enum class Operation { executeAction, connect, disconnect, evaluateState };

/// An operation of the client as its steps. executeAction's two procedures
/// start with executeAction's own question and end with its post.
struct Procedure {
    const char* name = "";
    Operation operation = Operation::executeAction;
    bool installRequired = false;     // what the configuration server answers
    bool applicationStarted = false;  // what the configuration server answers
    std::vector<Step> entry;          // before the contract checks
    std::vector<Check> preconditions;
    bool needsServerHandles = false;  // raises std::logic_error without them
    std::vector<Step> before;         // outside the guarded part, first
    std::vector<Step> guarded;
    Call mainCall = Call::post;  // the guarded call whose exceptions the handlers catch
    std::vector<Handler> handlers;
    std::vector<Step> after;  // outside the guarded part, before the post-condition
    std::optional<Check> postcondition;
    std::vector<Step> exit;  // after the post-condition
};

const Procedure& upgrade();
const Procedure& start();
const Procedure& connect();
const Procedure& disconnect();
/// Transition 0 on a new action whose application runs: both questions asked.
const Procedure& evaluateStateAsksBoth();
/// Every operation that the fault table covers.
const std::vector<const Procedure*>& operations();
/// The procedure that executeAction runs for this answer of the configuration server.
const Procedure& procedureFor(bool installRequired);

/// An exception that a fault raises, and how the model tells it apart.
struct Raise {
    const char* name;
    Thrower thrower;
    Handled handled;
    int code = 0;         // a BootUDException's error code
    std::string escapes;  // outcomeOf's text when it leaves the operation
};

/// One of each kind of exception that a server may raise.
const std::vector<Raise>& faultKinds();
/// The exception of `handled` type that the handlers are reached with.
Raise handlerTrigger(Handled handled, int code);

/// A fault: the `nth` use of `call` within the operation raises `raise`.
struct ArmedFault {
    Call call = Call::post;
    int nth = 1;
    Raise raise;
};

Fault toFault(const ArmedFault& fault);

/// What the operation starts with besides the procedure's own answers.
struct Situation {
    Flags flags;
    bool checks = false;  // contract checks on
    bool trace = true;    // level-2 trace records on
    bool connected = true;
};

/// What an operation must leave behind.
struct Expectation {
    std::vector<std::string> events;
    std::vector<Call> calls;  // every call, accessors included, in order
    Flags flags;
    std::string outcome = "returned";         // logic_error texts are cut to "std::logic_error"
    bool posted = false;                      // a completion is on its way
    std::optional<bool> toldInstallRequired;  // the last setEswInstallRequired that got through
};

Expectation expect(const Procedure& procedure, const Situation& situation,
                   const std::vector<ArmedFault>& faults = {});

/// A call and which use of it within one operation.
using Site = std::pair<Call, int>;
std::vector<Site> sitesOf(const std::vector<Call>& calls);

/// A case of the fault table: its name and the faults it arms.
struct FaultCase {
    std::string name;
    std::vector<ArmedFault> faults;
};

/// A fault of every kind at every call site of `procedure`: the sites of its
/// unfaulted run, and those of each handler, reached through the main call.
std::vector<FaultCase> faultsAtEveryCall(const Procedure& procedure);

/// Outcome texts as the model knows them: a std::logic_error's text is cut
/// to its type.
std::string outcomeClass(const std::string& outcome);

// ---------------------------------------------------------------------------
// evaluateState

/// What evaluateState answers and which questions it asks on the way.
struct Decision {
    int result;
    bool asksApplicationStarted;
    bool asksInstallRequired;
};

Decision decide(int transition, const Flags& flags, bool applicationStarted, bool installRequired);

/// The log of one evaluation that decides `decision`.
std::vector<std::string> evaluationEvents(const Decision& decision, bool trace);

/// The evaluation that decides `decision`, as a procedure that faults can be armed in.
Procedure evaluationOf(const Decision& decision);

}  // namespace zel_test::model
