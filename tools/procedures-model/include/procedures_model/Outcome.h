#pragma once

// How a call of the action ended, named the way the model's expectations
// name it, for the tests that run the action and for the model's own
// fault cases.

#include <functional>
#include <string>

namespace procedures_model {

/// Runs `act` and names how it ended: "returned", or the exception that left
/// it ("BootUDException(3)", "std::exception", "ForeignFailure",
/// "ContractViolation: <message>", "std::logic_error: <what>",
/// "std::runtime_error: <what>", "std::bad_alloc", ...).
std::string outcomeOf(const std::function<void()>& act);

}  // namespace procedures_model
