#pragma once

// The fault cases: one exception of each kind that a server may raise, and a
// fault of every kind at every call site that an operation reaches.

#include <string>
#include <vector>

#include "procedures_model/Interpreter.h"
#include "procedures_model/Procedure.h"

namespace procedures_model {

/// One of each kind of exception that a server may raise.
const std::vector<Raise>& exceptionKinds();
/// The exception of `handled` type that the handlers are reached with.
Raise handlerTrigger(Handled handled, int code);

/// A case of the fault table: its name and the faults it arms.
struct FaultCase {
    std::string name;
    std::vector<ArmedFault> faults;
};

/// A fault of every kind at every call site of `procedure`: the sites of its
/// unfaulted run, and those of each handler, reached through the main call.
std::vector<FaultCase> faultsAtEveryCall(const Procedure& procedure);

}  // namespace procedures_model
