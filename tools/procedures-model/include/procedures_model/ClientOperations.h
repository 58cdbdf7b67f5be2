#pragma once

// The client's operations as data: the steps of executeAction's two
// procedures, of connect and disconnect and of evaluateState, with the
// handlers and contract checks of each.

#include <string>
#include <vector>

#include "procedures_model/DecisionTable.h"
#include "procedures_model/Procedure.h"

namespace procedures_model {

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

/// The log of one evaluation that decides `decision`.
std::vector<std::string> evaluationEvents(const Decision& decision, bool trace);

/// The evaluation that decides `decision`, as a procedure that faults can be armed in.
Procedure evaluationOf(const Decision& decision);

}  // namespace procedures_model
