#pragma once

// The behaviours of the action that a scenario can reach, listed from the
// model of the procedures, so that a behaviour added to the model is one
// here at once: each row of evaluateState's decision, each outcome of the
// firmware upgrade and of the start application, each contract check, each
// lifecycle callback that calls a server failing, and each fault site.
// Each is named in the scenario language (`BootAndUDServer.installFile`)
// and carries what a scenario adds to reach it. What no scenario can reach
// is left out, each with its reason (outOfReach, docs/SCENARIOS.md).

#include <string>
#include <vector>

#include "procedures_model/Procedures.h"

namespace controller_sim {

struct Behaviour {
    std::string area;        // the part of the action: "evaluateState", "upgrade", "lifecycle", ...
    std::string name;        // "area: what happens"; unique over every area
    std::string howToReach;  // the scenario keys or the faults that reach it
};

/// Every behaviour, area by area, in the model's order.
const std::vector<Behaviour>& behaviours();

/// A behaviour of the model that no scenario can reach, and why.
struct OutOfReach {
    std::string name;
    const char* reason;
};
const std::vector<OutOfReach>& outOfReach();

/// The operation of the model that a lifecycle callback runs, or null for
/// a callback that calls no server.
const procedures_model::Procedure* operationOfCallback(const std::string& callback);

// The names the classifier gives what it saw; each is one of behaviours()
// or of outOfReach().
std::string decisionBehaviour(std::size_t row);
std::string contractBehaviour(const char* procedure, const std::string& message);
std::string lifecycleBehaviour(const std::string& callback);

/// How an execution of `procedure` ended, with the faults that were raised
/// in it, in their order: completed (a fault at its completion's post after
/// the work counts as none), a kind its handler took, or the kind that
/// escaped last.
std::string executionOutcome(const procedures_model::Procedure& procedure,
                             const procedures_model::Situation& situation,
                             std::vector<procedures_model::ArmedFault> faults);

/// Where `fault` was raised in `procedure`, after the faults `before` in the
/// same run: at executeAction's own question, inside the handler that took
/// the first of `before`, or at the procedure's call.
std::string faultSiteBehaviour(const procedures_model::Procedure& procedure,
                               const procedures_model::Situation& situation,
                               const std::vector<procedures_model::ArmedFault>& before,
                               const procedures_model::ArmedFault& fault);

}  // namespace controller_sim
