#pragma once

// What a procedure of the model is made of: the client's two flags, the
// steps of an operation (what the event log shows, where a fault can be
// injected, what a step does to the flags and to the configuration server),
// the handlers that catch the servers' exceptions and the contract checks.

#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "simulated_controller/ExceptionKind.h"
#include "simulated_controller/Operation.h"

namespace procedures_model {

/// Every place where the action reaches outside itself.
using Call = simulated_controller::Operation;

/// The method's name alone ("installFile"), as case names and "raise at" use it.
inline const char* callName(Call call) { return simulated_controller::methodName(call); }

using simulated_controller::raise;
using simulated_controller::Thrower;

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
struct ProcedureStep {
    std::string event;         // what the log shows; empty for an accessor or an effect
    std::optional<Call> call;  // where a fault can be injected
    Effect effect = Effect::none;
    std::optional<bool> tellsInstallRequired;  // setEswInstallRequired's argument
    bool trace = false;  // a level-2 trace record, written only while that level is on
};

/// A handler: the exception type it catches and its steps for an error code.
struct Handler {
    Handled type;
    const char* name;
    std::vector<ProcedureStep> (*steps)(int code);
};

/// A pre- or post-condition: its message, and whether flags satisfy it.
struct Check {
    const char* message;
    bool (*holds)(const Flags& flags);
};

/// The client operation that a model operation stands for.
enum class ClientOperation { executeAction, connect, disconnect, evaluateState };

/// An operation of the client as its steps. executeAction's two procedures
/// start with executeAction's own question and end with its post.
struct Procedure {
    const char* name = "";
    ClientOperation operation = ClientOperation::executeAction;
    bool installRequired = false;      // what the configuration server answers
    bool applicationStarted = false;   // what the configuration server answers
    std::vector<ProcedureStep> entry;  // before the contract checks
    std::vector<Check> preconditions;
    bool needsServerHandles = false;    // raises std::logic_error without them
    std::vector<ProcedureStep> before;  // outside the guarded part, first
    std::vector<ProcedureStep> guarded;
    Call mainCall = Call::post;  // the guarded call whose exceptions the handlers catch
    std::vector<Handler> handlers;
    std::vector<ProcedureStep> after;  // outside the guarded part, before the post-condition
    std::optional<Check> postcondition;
    std::vector<ProcedureStep> exit;  // after the post-condition
};

}  // namespace procedures_model
