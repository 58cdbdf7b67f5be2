#pragma once

// Every expectation of a scenario, checked against what the run showed once
// it has ended: the lifecycle failure and the contract violation it expects
// (in the step that expects it), each step's answer, exception, completion,
// calls and records, the run's calls, records and completions, and the
// servers' final state. Each expectation is counted and names its step.

#include "expect/ExpectationTally.h"
#include "expect/Followers.h"
#include "record/RunRecord.h"
#include "scenario/Scenario.h"
#include "simulated_controller/SimulatedController.h"

namespace controller_sim {

using simulated_controller::ServerState;

/// The servers as the run left them.
struct FinalState {
    ServerState servers;
    bool eswInstalled = false;
};

void checkExpectations(ExpectationTally& tally, const Scenario& scenario, const RunRecord& record,
                       const Followers& followers, const FinalState& final);

}  // namespace controller_sim
