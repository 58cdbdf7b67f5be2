/*
 * Builds the simulated controller from a scenario, arms its faults and then listens to it as its
 * Observer. One callback marks a call's start and others its outcome; from these come the logged
 * line, the offer to the followers, and the procedure and outcome noted in the current step's
 * report. The current step, the faulted call and the slot failure share one mutex, which is not
 * held while the log or the followers are called.
 */
#include "run/Simulation.h"

#include <algorithm>
#include <iterator>
#include <stdexcept>
#include <utility>

namespace controller_sim {
namespace {

ServerState initialState(const Scenario& scenario, const Workspace& workspace) {
    ServerState state;
    state.installRequired = scenario.controller.installRequired;
    state.applicationStarted = scenario.controller.applicationStarted;
    state.installArgument = scenario.controller.installArgument;
    state.swdlDirectory = scenario.controller.swdlDirectory.value_or(workspace.swdlDirectory());
    return state;
}

// The analyzer loses track of the std::function that owns the thrower and
// reports its target as leaked when the aggregate is returned.
ForcedFault forced(const FaultSpec& fault, std::string origin) {
    return ForcedFault{throwerOf(fault), faultKindName(fault.kind), describeFault(fault),
                       std::move(origin), false};
}  // NOLINT(clang-analyzer-cplusplus.NewDeleteLeaks)

// A call's own fields, with room for those of its outcome.
Fields callFields(Operation operation, const Arguments& arguments, Fields outcome) {
    Fields fields;
    // Two fields of the call itself plus the outcome's: a forced fault brings three, so five are
    // reserved.
    fields.reserve(2 + outcome.size());
    fields.push_back({"operation", std::string(operationName(operation))});
    fields.push_back({"arguments", arguments});
    std::move(outcome.begin(), outcome.end(), std::back_inserter(fields));
    return fields;
}

}  // namespace

// The controller gets this object as its observer before the mutex and the noted state, declared
// after it, are constructed, so it must not call back from its own constructor. The log, followers
// and workspace are held by reference and must outlive this object.
Simulation::Simulation(EventLog& log, Followers& followers, const Scenario& scenario,
                       const Workspace& workspace)
    : mLog(log),
      mFollowers(followers),
      mWorkspace(workspace),
      mController(*this, initialState(scenario, workspace),
                  EswSlot{workspace.slotImage(), scenario.controller.installBytesPerSecond}) {
    for (const Fault& fault : scenario.faults) {
        const std::optional<Operation> operation = operationFromName(fault.operation);
        if (!operation) {
            throw std::logic_error("controller-sim: a fault names no operation: " +
                                   fault.operation);
        }
        mController.failAt(
            *operation, fault.call,
            forced(fault.raises, "forced by the scenario, call " + std::to_string(fault.call)));
    }
}

void Simulation::failNthCall(int call, const FaultSpec& fault) {
    mController.failNthCall(call,
                            forced(fault, "forced by --fail-nth-call " + std::to_string(call)));
}

std::optional<std::string> Simulation::nthCallFaulted() const {
    const std::lock_guard<std::mutex> lock(mMutex);
    return mNthCallFaulted;
}

void Simulation::logCall(Operation operation, const Arguments& arguments, std::string text,
                         Fields fields) {
    mLog.emit(EventType::call, std::move(text),
              mLog.keepsFields() ? callFields(operation, arguments, std::move(fields)) : Fields{});
}

// Classifies the step by its calls: setSwDownloadActive(true) means a firmware upgrade, while
// setSwDownloadActive(false) marks nothing. As the first procedure noted stays, an upgrade that
// ends with startApplication is still a firmware upgrade.
void Simulation::entered(Operation operation, const Arguments& arguments, bool /*counted*/) {
    if (operation == Operation::setSwDownloadActive && arguments == Arguments{true}) {
        noteProcedure(Procedure::firmwareUpgrade);
    } else if (operation == Operation::startApplication) {
        noteProcedure(Procedure::startApplication);
    }
    if (operation == Operation::installFile) {
        mLog.flush();  // the copy may take long
    }
    // A call made while no step is current is offered as step 0.
    int step = 0;
    {
        // The lock ends with this block: the mutex is not recursive, so followers that came back
        // into this object under it would deadlock.
        const std::lock_guard<std::mutex> lock(mMutex);
        step = mCurrentStep != nullptr ? mCurrentStep->index : 0;
    }
    mFollowers.offerCall(step, MadeCall{operation, arguments});
}

void Simulation::faulted(Operation operation, const Arguments& arguments,
                         const ForcedFault& fault) {
    const std::string call = callText(operation, arguments);
    // Only a fault set for the n-th call of the run is remembered here; one tied to an operation
    // is just logged and noted.
    if (fault.anyOperation) {
        const std::lock_guard<std::mutex> lock(mMutex);
        mNthCallFaulted = call;
    }
    logCall(operation, arguments, call + " raises " + fault.description + " [" + fault.origin + "]",
            {{"raises", fault.description}, {"forced", true}, {"fault_kind", fault.kind}});
    noteOutcome(std::string(operationName(operation)) + " raised " + fault.kind + " (forced)");
}

void Simulation::returned(Operation operation, const Arguments& arguments,
                          const CallResult& result) {
    const std::string shown = renderResult(result);
    Fields fields;
    if (mLog.keepsFields()) {
        // A call without a value still gets a result field, an empty one.
        fields.push_back({"result", result.value ? FieldValue(*result.value) : FieldValue()});
        if (!result.remark.empty()) {
            fields.push_back({"remark", result.remark});
        }
    }
    logCall(operation, arguments,
            callText(operation, arguments) + (shown.empty() ? "" : " -> " + shown),
            std::move(fields));
    // The first outcome noted wins, so a step that installs an image of 1024 bytes and then starts
    // the application keeps "installed 1024-byte image"; "application started" shows only when
    // nothing was noted before.
    if (operation == Operation::startApplication) {
        noteOutcome("application started");
    }
}

void Simulation::installed(std::uint64_t imageBytes) {
    noteOutcome("installed " + std::to_string(imageBytes) + "-byte image");
}

void Simulation::slotNotWritten(const std::string& reason) {
    const std::lock_guard<std::mutex> lock(mMutex);
    // The first reason is kept; later failures do not replace it.
    if (!mSlotFailure) {
        mSlotFailure = reason;
    }
}

std::optional<std::string> Simulation::slotFailure() const {
    const std::lock_guard<std::mutex> lock(mMutex);
    return mSlotFailure;
}

void Simulation::refused(Operation operation, const Arguments& arguments,
                         const std::string& exception, const std::string& reason) {
    logCall(operation, arguments,
            callText(operation, arguments) + " raises " + exception + ": " + reason,
            {{"raises", exception}, {"reason", reason}});
    if (exception == "NoEswInstalledException") {
        noteOutcome("no ESW installed");
    } else if (exception == "EswInstallationFailedException") {
        noteOutcome("package rejected: " + reason);
    } else {
        noteOutcome(exception + ": " + reason);
    }
}

// The report is not owned: the caller must set another or null before it is destroyed. With null,
// procedures and outcomes are dropped.
void Simulation::setCurrentStep(StepReport* report) {
    const std::lock_guard<std::mutex> lock(mMutex);
    mCurrentStep = report;
}

void Simulation::noteProcedure(Procedure procedure) {
    const std::lock_guard<std::mutex> lock(mMutex);
    if (mCurrentStep != nullptr && mCurrentStep->procedure == Procedure::none) {
        mCurrentStep->procedure = procedure;
    }
}

void Simulation::noteOutcome(const std::string& outcome) {
    const std::lock_guard<std::mutex> lock(mMutex);
    // An empty outcome counts as not yet noted. A direct assignment to the report, as StepRunner
    // makes, replaces what was noted here.
    if (mCurrentStep != nullptr && mCurrentStep->outcome.empty()) {
        mCurrentStep->outcome = outcome;
    }
}

}  // namespace controller_sim
