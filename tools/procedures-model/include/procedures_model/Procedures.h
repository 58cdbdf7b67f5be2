#pragma once

// The one model of the action's operations that the tests derive their
// expectations from: each operation as its steps (what the event log shows,
// where a fault can be injected, what a step does to the flags and to the
// configuration server), the handlers that catch the servers' exceptions,
// the contract checks, and the decision table of evaluateState. `expect`
// runs a model operation into the log, flags and outcome that the simulated
// controller and the client must show afterwards.
//
// The model in one include; its parts are the headers below.

#include "procedures_model/ClientOperations.h"  // IWYU pragma: export
#include "procedures_model/DecisionTable.h"     // IWYU pragma: export
#include "procedures_model/FaultCases.h"        // IWYU pragma: export
#include "procedures_model/Interpreter.h"       // IWYU pragma: export
#include "procedures_model/Procedure.h"         // IWYU pragma: export
