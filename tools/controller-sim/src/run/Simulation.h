#pragma once

// The simulated controller of one run, and what the run watches in it: every
// call goes to the log, to the expected and absent calls, and to the report
// of the step now running. Thread-safe.

#include <cstdint>
#include <mutex>
#include <optional>
#include <string>

#include "expect/Followers.h"
#include "output/EventLog.h"
#include "record/RunRecord.h"
#include "run/Workspace.h"
#include "scenario/Scenario.h"
#include "simulated_controller/SimulatedController.h"

namespace controller_sim {

using simulated_controller::Arguments;
using simulated_controller::CallResult;
using simulated_controller::ExceptionSpec;
using simulated_controller::ForcedFault;
using simulated_controller::Observer;
using simulated_controller::Operation;
using simulated_controller::ServerState;
using simulated_controller::SimulatedController;

class Simulation final : private Observer {
public:
    Simulation(EventLog& log, Followers& followers, const Scenario& scenario,
               const Workspace& workspace);

    EventLog& log() { return mLog; }
    const Workspace& workspace() const { return mWorkspace; }
    SimulatedController& controller() { return mController; }

    /// Makes the `call`-th call of the run, whatever its operation, raise `fault`.
    void armFaultAtCall(int call, const ExceptionSpec& fault);
    /// How many calls were made so far, of every operation.
    int callsMade() const { return mController.callsMade(); }
    /// The call that failNthCall made raise, once it has.
    std::optional<std::string> nthCallFaulted() const;

    ServerState state() const { return mController.state(); }
    template <typename Change>
    void change(Change&& change) {
        mController.change(std::forward<Change>(change));
    }
    bool eswInstalled() const { return mController.eswInstalled(); }

    /// Why the ESW slot in the run's directory could not be written, once
    /// that happened: the run's environment failed, whatever the plug-in did.
    std::optional<std::string> slotFailure() const;

    /// The report of the step now running, for the servers to fill in.
    void setCurrentStep(StepRecord* report);

private:
    void noteProcedure(ExecutedProcedure procedure);
    void noteOutcome(const std::string& outcome);

    void entered(Operation operation, const Arguments& arguments, bool counted) override;
    void faulted(Operation operation, const Arguments& arguments,
                 const ForcedFault& fault) override;
    void returned(Operation operation, const Arguments& arguments,
                  const CallResult& result) override;
    void refused(Operation operation, const Arguments& arguments, const ExceptionSpec& raised,
                 const std::string& reason) override;
    void installed(std::uint64_t imageBytes) override;
    void slotNotWritten(const std::string& reason) override;
    bool showsProgress() const override { return mLog.showsProgress(); }
    void progress(const std::string& file, std::uint64_t done, std::uint64_t total) override {
        mLog.progress(file, done, total);
    }
    void endProgress() override { mLog.endProgress(); }

    EventLog& mLog;
    Followers& mFollowers;
    const Workspace& mWorkspace;
    SimulatedController mController;
    mutable std::mutex mMutex;
    std::optional<std::string> mNthCallFaulted;
    std::optional<std::string> mSlotFailure;
    StepRecord* mCurrentStep = nullptr;
};

}  // namespace controller_sim
