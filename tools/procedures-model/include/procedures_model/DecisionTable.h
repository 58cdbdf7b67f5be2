#pragma once

// evaluateState's decision table: what it answers for a transition, the
// flags and the configuration server's answers, and which questions it asks
// on the way.

#include "procedures_model/Procedure.h"

namespace procedures_model {

/// What evaluateState answers and which questions it asks on the way.
struct Decision {
    int result;
    bool asksApplicationStarted;
    bool asksInstallRequired;
};

Decision decide(int transition, const Flags& flags, bool applicationStarted, bool installRequired);

}  // namespace procedures_model
