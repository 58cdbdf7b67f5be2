#pragma once

// Runs the scenario's steps on the newest client of the transition-action
// server, as the controller does: a transition (evaluateState, then
// executeAction when there is something to do, waiting for its completion),
// a resetAction, a restart, or a new package.

#include <cstddef>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "record/RunRecord.h"
#include "run/Simulation.h"
#include "simulated_controller/TransitionActionServer.h"

namespace controller_sim {

using simulated_controller::Arguments;
using simulated_controller::TransitionActionServer;

/// A replace-package step could not make its package; the run ends as one
/// whose files could not be prepared.
struct PackageNotReplaced {
    std::string reason;
};

class StepRunner {
public:
    StepRunner(Simulation& simulation, TransitionActionServer& server, int defaultTimeoutMs);
    ~StepRunner();
    StepRunner(const StepRunner&) = delete;
    StepRunner& operator=(const StepRunner&) = delete;
    StepRunner(StepRunner&&) = delete;
    StepRunner& operator=(StepRunner&&) = delete;

    /// Runs one step and says what it showed. A contract violation inside
    /// the action is passed on (as vorn::standin::lang::ContractViolation);
    /// a package that cannot be made, as PackageNotReplaced.
    void run(StepRecord& report);

    /// Lets completion handlers that keep a worker busy go on at once.
    void releaseWorkers();
    std::size_t completionsReported() const;

private:
    struct Gate;
    struct Completion;
    class CompletionHandler;

    // A transition, phase by phase: evaluateState (whether there is something
    // to do), executeAction with its completion handler, and the wait for it.
    void runTransition(const std::shared_ptr<vorn::quorl::zel::ITransitionActionClient>& client,
                       StepRecord& report);
    bool askEvaluateState(vorn::quorl::zel::ITransitionActionClient& client, StepRecord& report);
    std::shared_ptr<Completion> newCompletion();
    bool postExecuteAction(vorn::quorl::zel::ITransitionActionClient& client, StepRecord& report,
                           CompletionHandler handler);
    void awaitCompletion(StepRecord& report, Completion& completion,
                         const std::weak_ptr<char>& anyCopyLeft);
    void replacePackage(StepRecord& report);
    void logControllerCall(ControllerCall call, Arguments arguments);

    Simulation& mSimulation;
    TransitionActionServer& mServer;
    const int mDefaultTimeoutMs;
    const std::shared_ptr<Gate> mGate;
    mutable std::mutex mMutex;
    std::vector<std::shared_ptr<Completion>> mCompletions;
};

}  // namespace controller_sim
