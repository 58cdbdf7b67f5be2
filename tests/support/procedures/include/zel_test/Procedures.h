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

#include "zel_test/model/ClientOperations.h"  // IWYU pragma: export
#include "zel_test/model/DecisionTable.h"     // IWYU pragma: export
#include "zel_test/model/FaultCases.h"        // IWYU pragma: export
#include "zel_test/model/Interpreter.h"       // IWYU pragma: export
#include "zel_test/model/Procedure.h"         // IWYU pragma: export
