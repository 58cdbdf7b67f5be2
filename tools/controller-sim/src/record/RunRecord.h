#pragma once

// What a run showed, phase by phase and step by step, for the checks and the
// summary at its end.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "scenario/Scenario.h"

namespace controller_sim {

/// What evaluateState's answer means: "nothing to do", "something to do".
inline const char* answerMeaning(int answer) {
    return answer == 0 ? "nothing to do" : "something to do";
}

/// The procedure that a step's executeAction ran, for the summary.
enum class ExecutedProcedure : std::uint8_t { none, firmwareUpgrade, startApplication };

inline const char* procedureName(ExecutedProcedure procedure) {
    switch (procedure) {
        case ExecutedProcedure::none:
            return "-";
        case ExecutedProcedure::firmwareUpgrade:
            return "firmware upgrade";
        case ExecutedProcedure::startApplication:
            return "start application";
    }
    return "-";
}

/// What one step showed, as the summary reports it. Kept small: a run keeps
/// one for each step until its summary.
struct StepRecord {
    const Step* step = nullptr;
    int index = 0;
    int refusedTraceLevel = 0;  // the lowest trace level refused while it ran (0: none)
    std::optional<int> answer;
    std::string outcome;
    std::unique_ptr<const std::string> raised;  // what executeAction raised; none: nothing
    ExecutedProcedure procedure = ExecutedProcedure::none;
    std::optional<CompletionState> completion;  // how its completion ended
    bool executed = false;                      // executeAction was called
    bool violated = false;                      // a contract violation stopped the step
};

struct LifecycleFailure {
    std::string callback;
    std::string reason;
};

/// Which contract check a violation broke: the action's own pre- or
/// post-conditions, or another check.
enum class ViolationKind : std::uint8_t { preCondition, postCondition, contract };

/// "pre-condition", "post-condition", "contract": as events and scenarios name it.
inline const char* violationKindName(ViolationKind kind) {
    switch (kind) {
        case ViolationKind::preCondition:
            return "pre-condition";
        case ViolationKind::postCondition:
            return "post-condition";
        case ViolationKind::contract:
            break;
    }
    return "contract";
}

/// A contract violation that stopped the steps.
struct ViolationSeen {
    ViolationKind kind = ViolationKind::contract;
    std::string message;
    std::string report;  // "contract violation in ZEL at file:line in function: message"
};

struct RunRecord {
    std::vector<StepRecord> reports;
    std::optional<LifecycleFailure> lifecycleFailure;
    std::optional<ViolationSeen> contractViolation;
    int refusedTraceLevel = 0;   // the lowest trace level refused in the run (0: none)
    int scenarioTraceLevel = 0;  // the level the scenario runs at without --trace-level
    std::optional<std::string> loadFailure;
    std::optional<std::string> packageFailure;  // a replace-package step failed
    std::optional<std::string> slotFailure;     // the ESW slot's file could not be written
    std::size_t completions = 0;
    std::optional<int> callNotReached;  // --fail-nth-call N, and the run made fewer calls
};

/// The lower of two refused trace levels, 0 standing for none.
inline int lowerRefused(int a, int b) { return a == 0 ? b : b == 0 ? a : (a < b ? a : b); }

}  // namespace controller_sim
