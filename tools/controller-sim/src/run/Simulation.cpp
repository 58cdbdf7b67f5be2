#include "run/Simulation.h"

#include <algorithm>
#include <iterator>
#include <stdexcept>
#include <utility>

namespace controller_sim {

using simulated_controller::Arguments;
using simulated_controller::CallResult;
using simulated_controller::callText;
using simulated_controller::describeException;
using simulated_controller::EswSlot;
using simulated_controller::ExceptionKind;
using simulated_controller::exceptionKindName;
using simulated_controller::ExceptionSpec;
using simulated_controller::ForcedFault;
using simulated_controller::Operation;
using simulated_controller::operationName;
using simulated_controller::ServerState;
using simulated_controller::throwerOf;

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
ForcedFault forced(const ExceptionSpec& fault, std::string origin) {
    return ForcedFault{throwerOf(fault), fault.kind, describeException(fault), std::move(origin),
                       false};
}  // NOLINT(clang-analyzer-cplusplus.NewDeleteLeaks)

}  // namespace

Simulation::Simulation(EventLog& log, Followers& followers, const Scenario& scenario,
                       const Workspace& workspace)
    : mLog(log),
      mFollowers(followers),
      mWorkspace(workspace),
      mController(*this, initialState(scenario, workspace),
                  EswSlot{workspace.slotImage(), scenario.controller.installBytesPerSecond}) {
    for (const Fault& fault : scenario.faults) {
        mController.armFault(
            fault.operation, fault.call,
            forced(fault.raises, "forced by the scenario, call " + std::to_string(fault.call)));
    }
}

void Simulation::armFaultAtCall(int call, const ExceptionSpec& fault) {
    mController.armFaultAtCall(call,
                               forced(fault, "forced by --fail-nth-call " + std::to_string(call)));
}

std::optional<std::string> Simulation::nthCallFaulted() const {
    const std::lock_guard<std::mutex> lock(mMutex);
    return mNthCallFaulted;
}

void Simulation::entered(Operation operation, const Arguments& arguments, bool /*counted*/) {
    if (operation == Operation::setSwDownloadActive && arguments == Arguments{true}) {
        noteProcedure(ExecutedProcedure::firmwareUpgrade);
    } else if (operation == Operation::startApplication) {
        noteProcedure(ExecutedProcedure::startApplication);
    }
    if (operation == Operation::installFile) {
        mLog.flush();  // the copy may take long
    }
    int step = 0;
    {
        const std::lock_guard<std::mutex> lock(mMutex);
        step = mCurrentStep != nullptr ? mCurrentStep->index : 0;
    }
    mFollowers.offerCall(step, MadeCall{operation, arguments});
}

void Simulation::faulted(Operation operation, const Arguments& arguments,
                         const ForcedFault& fault) {
    const std::string call = callText(operation, arguments);
    if (fault.anyOperation) {
        const std::lock_guard<std::mutex> lock(mMutex);
        mNthCallFaulted = call;
    }
    mLog.emit(
        ServerCallEvent{operation, &arguments, nullptr,
                        RaisedException{fault.kind, fault.description, true, fault.origin, {}}});
    noteOutcome(std::string(operationName(operation)) + " raised " +
                (fault.kind ? exceptionKindName(*fault.kind) : fault.description.c_str()) +
                " (forced)");
}

void Simulation::returned(Operation operation, const Arguments& arguments,
                          const CallResult& result) {
    mLog.emit(ServerCallEvent{operation, &arguments, &result, std::nullopt});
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
                         const ExceptionSpec& raised, const std::string& reason) {
    const std::string exception = describeException(raised);
    mLog.emit(ServerCallEvent{operation, &arguments, nullptr,
                              RaisedException{raised.kind, exception, false, {}, reason}});
    switch (raised.kind) {
        case ExceptionKind::noEswInstalled:
            noteOutcome("no ESW installed");
            break;
        case ExceptionKind::installationFailed:
            noteOutcome("package rejected: " + reason);
            break;
        default:
            noteOutcome(exception + ": " + reason);
            break;
    }
}

void Simulation::setCurrentStep(StepRecord* report) {
    const std::lock_guard<std::mutex> lock(mMutex);
    mCurrentStep = report;
}

void Simulation::noteProcedure(ExecutedProcedure procedure) {
    const std::lock_guard<std::mutex> lock(mMutex);
    if (mCurrentStep != nullptr && mCurrentStep->procedure == ExecutedProcedure::none) {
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
