#pragma once

// The run's summary: one row a step (action, transition, answer, procedure,
// outcome, completion), as a table in the text output and as summary events
// in JSON.

#include <vector>

#include "output/EventLog.h"
#include "record/RunRecord.h"

namespace controller_sim {

void printSummary(EventLog& log, const std::vector<StepRecord>& reports);

}  // namespace controller_sim
