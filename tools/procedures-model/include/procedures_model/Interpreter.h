#pragma once

// The model's interpreter: `expect` runs a procedure's steps in a situation,
// with faults armed at its call sites, into the log, flags and outcome that
// the simulated controller and the client must show afterwards.

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "procedures_model/Outcome.h"
#include "procedures_model/Procedure.h"

namespace procedures_model {

/// An exception that a fault raises, and how the model tells it apart.
struct Raise {
    const char* name;
    Thrower thrower;
    Handled handled;
    int code = 0;     // a BootUDException's error code
    Outcome escapes;  // how the operation ends when it leaves it
    simulated_controller::ExceptionKind kind = simulated_controller::ExceptionKind::runtimeError;
};

/// A fault: the `nth` use of `call` within the operation raises `raise`.
struct ArmedFault {
    Call call = Call::post;
    int nth = 1;
    Raise raise;
};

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
    Outcome outcome;                          // a std::logic_error's without its text
    bool posted = false;                      // a completion is on its way
    std::optional<bool> toldInstallRequired;  // the last setEswInstallRequired that got through
};

Expectation expect(const Procedure& procedure, const Situation& situation,
                   const std::vector<ArmedFault>& faults = {});

/// A call and which use of it within one operation.
using Site = std::pair<Call, int>;
std::vector<Site> sitesOf(const std::vector<Call>& calls);

/// An outcome as the model knows it: a std::logic_error without its text.
Outcome outcomeClass(Outcome outcome);

}  // namespace procedures_model
