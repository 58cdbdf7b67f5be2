#pragma once

// How a call of the action ended, as a kind and what that kind carries, for
// the model's expectations, the tests that run the action and the model's
// own fault cases; compared by kind, written as text only to be read.

#include <functional>
#include <optional>
#include <ostream>
#include <string>

#include "simulated_controller/ExceptionKind.h"

namespace procedures_model {

enum class OutcomeKind {
    returned,           // the call returned
    fault,              // an exception of one of the simulated controller's fault kinds left it
    contractViolation,  // a failed contract check (ContractViolation)
    logicError,         // another std::logic_error
    otherException,     // an exception of a type no fault kind raises
};

struct Outcome {
    OutcomeKind kind = OutcomeKind::returned;
    std::optional<simulated_controller::ExceptionKind> fault;  // OutcomeKind::fault
    int code = 0;                                              // a BootUDException's error code
    // A contract violation's message, a std::runtime_error's or another
    // std::logic_error's what(), another exception's type and what().
    std::string detail;

    bool returned() const { return kind == OutcomeKind::returned; }
};

bool operator==(const Outcome& a, const Outcome& b);
bool operator!=(const Outcome& a, const Outcome& b);

/// The outcome that a fault of `fault` makes when it leaves the call.
Outcome escaped(const simulated_controller::ExceptionSpec& fault);

/// "returned", or the exception that left the call: a fault as the fault
/// kinds describe it ("BootUDException(3)", "std::runtime_error(\"x\")"),
/// "ContractViolation: <message>", "std::logic_error: <what>", ...
std::string outcomeText(const Outcome& outcome);
std::ostream& operator<<(std::ostream& out, const Outcome& outcome);

/// Runs `act` and says how it ended.
Outcome runToOutcome(const std::function<void()>& act);

}  // namespace procedures_model
