#pragma once

// evaluateState's decision table: what it answers for a transition, the
// flags and the configuration server's answers, and which questions it asks
// on the way.

#include <cstddef>
#include <string>
#include <vector>

#include "procedures_model/Procedure.h"

namespace procedures_model {

/// What evaluateState answers and which questions it asks on the way.
struct Decision {
    int result;
    bool asksApplicationStarted;
    bool asksInstallRequired;
};

Decision decide(int transition, const Flags& flags, bool applicationStarted, bool installRequired);

/// Each row of the table, in its order, described by the cases it covers:
/// "transition 0, restart required clear, done clear, application not started -> 1".
const std::vector<std::string>& decisionRowNames();
/// The index (into decisionRowNames) of the row that decides this case.
std::size_t decisionRowOf(int transition, const Flags& flags, bool applicationStarted,
                          bool installRequired);

}  // namespace procedures_model
