#pragma once

// The simulator's view of the simulated controller: the run's files, the
// log and expectations that every call feeds, and the steps that the
// transition-action server runs on the plug-in.

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <typeinfo>
#include <vector>

#include "output/EventLog.h"
#include "scenario/Scenario.h"
#include "simulated_controller/SimulatedController.h"
#include "simulated_controller/TransitionActionServer.h"

namespace controller_sim {

/// The directories a run works in, made with mkdtemp and removed with
/// everything in them when the run ends: swdl/ (the package) and esw-slot/
/// (the installed ESW image, esw.bin).
class Workspace {
public:
    /// Raises std::runtime_error saying what could not be made.
    explicit Workspace(const Scenario& scenario);
    ~Workspace();
    Workspace(const Workspace&) = delete;
    Workspace& operator=(const Workspace&) = delete;
    Workspace(Workspace&&) = delete;
    Workspace& operator=(Workspace&&) = delete;

    const std::string& swdlDirectory() const { return mSwdlDirectory; }
    const std::string& slotDirectory() const { return mSlotDirectory; }
    std::string slotImage() const { return mSlotDirectory + "/esw.bin"; }
    std::string packageFile() const { return mSwdlDirectory + "/swdl.kpg"; }

    /// Makes swdl.kpg as `package` says (removes it for an absent one),
    /// replacing the one there; `namedIn` names where a package file was
    /// named, for errors. Raises std::runtime_error saying what failed.
    void placePackage(const PackageSource& package, const std::string& namedIn) const;

private:
    void removeRoot() noexcept;

    std::string mRoot;
    std::string mSwdlDirectory;
    std::string mSlotDirectory;
};

/// What one step of the run showed, as the summary table reports it.
struct StepReport {
    int index = 0;
    const Step* step = nullptr;
    std::optional<int> answer;
    std::string procedure = "-";
    std::string outcome;
    std::string completion = "-";
    bool executed = false;
    bool completionReported = false;
    bool completionTimedOut = false;
    std::optional<std::string> raised;  // what executeAction raised
    bool violated = false;              // a contract violation stopped the step
    int refusedTraceLevel = 0;          // the lowest trace level refused while it ran (0: none)
    // The step's own expected and absent calls, fed while it runs.
    std::optional<Sequence> calls;
    std::optional<Absence> absentCalls;
};

/// The simulated controller of one run, and what the run watches in it:
/// every call goes to the log, counts for the scenario's expected and absent
/// calls, and fills in the report of the step now running. Thread-safe.
class Simulation final : private Observer {
public:
    Simulation(EventLog& log, const Scenario& scenario, const Workspace& workspace);

    EventLog& log() { return mLog; }
    const Workspace& workspace() const { return mWorkspace; }
    SimulatedController& controller() { return mController; }

    /// How many of the scenario's expected calls (expect.calls) were made,
    /// in order; the calls themselves are not kept.
    std::size_t expectedCallsMade() const;
    /// The first call made of each of expect.absent_calls, if one was.
    std::vector<std::optional<std::string>> absentCallsMade() const;

    /// Makes the `call`-th call of the run, whatever its operation, raise
    /// as `fault` says (its operation and call are ignored).
    void failNthCall(int call, const FaultSpec& fault);
    /// How many calls were made so far, of every operation.
    int callsMade() const { return mController.callsMade(); }
    /// The call that failNthCall made raise, once it has.
    std::optional<std::string> nthCallFaulted() const;

    using State = ServerState;
    State state() const { return mController.state(); }
    template <typename Change>
    void change(Change&& change) {
        mController.change(std::forward<Change>(change));
    }
    bool eswInstalled() const { return mController.eswInstalled(); }

    /// The report of the step now running, for the servers to fill in.
    void setCurrentStep(StepReport* report);
    void noteProcedure(const std::string& procedure);
    void noteOutcome(const std::string& outcome);

private:
    void entered(Operation operation, const std::string& arguments, bool counted) override;
    void faulted(Operation operation, const std::string& arguments,
                 const ForcedFault& fault) override;
    void returned(Operation operation, const std::string& arguments,
                  const std::string& result) override;
    void refused(Operation operation, const std::string& arguments, const std::string& exception,
                 const std::string& reason) override;
    bool showsProgress() const override { return mLog.showsProgress(); }
    void progress(const std::string& file, std::uint64_t done, std::uint64_t total) override {
        mLog.progress(file, done, total);
    }
    void endProgress() override { mLog.endProgress(); }

    EventLog& mLog;
    const Workspace& mWorkspace;
    SimulatedController mController;
    mutable std::mutex mMutex;
    InOrder mExpectedCalls;
    std::vector<std::string> mAbsentCalls;
    std::vector<std::optional<std::string>> mAbsentCallsMade;
    std::optional<std::string> mNthCallFaulted;
    StepReport* mCurrentStep = nullptr;
};

/// A replace-package step could not make its package; the run ends as one
/// whose files could not be prepared.
struct PackageNotReplaced {
    std::string reason;
};

/// Runs the scenario's steps on the newest client of the transition-action
/// server, as the controller does.
class StepRunner {
public:
    StepRunner(Simulation& simulation, TransitionActionServer& server, int defaultTimeoutMs);
    ~StepRunner();
    StepRunner(const StepRunner&) = delete;
    StepRunner& operator=(const StepRunner&) = delete;
    StepRunner(StepRunner&&) = delete;
    StepRunner& operator=(StepRunner&&) = delete;

    /// Runs one step and says what it showed. A contract violation inside
    /// the action is passed on (as vorn::standin::lang::ContractViolation).
    void run(StepReport& report);

    /// Lets completion handlers that keep a worker busy go on at once.
    void releaseWorkers();
    std::size_t completionsReported() const;

private:
    struct Gate;
    struct Completion;

    void runTransition(const std::shared_ptr<vorn::quorl::zel::ITransitionActionClient>& client,
                       StepReport& report);
    void replacePackage(StepReport& report);

    Simulation& mSimulation;
    TransitionActionServer& mServer;
    const int mDefaultTimeoutMs;
    const std::shared_ptr<Gate> mGate;
    mutable std::mutex mMutex;
    std::vector<std::shared_ptr<Completion>> mCompletions;
};

/// Whether `call` ("operation(arguments)") is what an expectation names: an
/// operation alone, or an operation with its arguments.
bool callMatches(const std::string& call, const std::string& expected);

/// A type's name as written in C++.
std::string demangledTypeName(const std::type_info& type);

/// The exception being handled, described for a person: its type and text,
/// BootUDException with its code, a foreign type named as such.
std::string describeCurrentException();

}  // namespace controller_sim
