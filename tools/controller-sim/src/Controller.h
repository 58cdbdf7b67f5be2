#pragma once

// The simulated controller: its configuration, boot-and-update,
// software-download and transition-action servers, with state, so that what
// a server answers follows from what happened before. Each server call is
// logged, counted, and raises when the scenario forces a fault at it.

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <typeinfo>
#include <vector>

#include "EventLog.h"
#include "Scenario.h"
#include "vorn/quorl/morv/ISwdlServer.h"
#include "vorn/quorl/zel/IBootAndUDServer.h"
#include "vorn/quorl/zel/IConfigServer.h"
#include "vorn/quorl/zel/ITransitionActionServer.h"

namespace controller_sim {

/// Error codes of the simulated boot-and-update server's BootUDException.
enum BootUDErrorCode : int {
    kSwdlDirectoryMissing = 2,  // the directory that installFile was given does not exist
    kPackageMissing = 3,        // no such file in it
    kPackageUnreadable = 4,     // it cannot be opened or read
    kSlotWriteFailed = 5,       // the ESW slot cannot be written
};

/// Thrown by a fault of kind "foreign": deliberately not a std::exception.
struct ForeignFault {
    const char* text;
};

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
};

/// What every simulated server shares: the log, the fault plan and the
/// controller's state. Thread-safe.
class Simulation {
public:
    Simulation(EventLog& log, const Scenario& scenario, const Workspace& workspace);

    EventLog& log() { return mLog; }
    const Workspace& workspace() const { return mWorkspace; }

    /// Counts a call of `operation`; raises when a fault is due, after
    /// logging it. A call that returns is logged by end(); one that only
    /// calls begin() (a connector accessor) shows in the log only when it raises.
    void begin(const std::string& operation, const std::string& arguments);
    /// Logs a call that returned, with its result ("" for none).
    void end(const std::string& operation, const std::string& arguments, const std::string& result);
    /// Logs a call that raises `exception` for a reason of its own.
    void raising(const std::string& operation, const std::string& arguments,
                 const std::string& exception, const std::string& reason);

    /// How many of the scenario's expected calls (expect.calls) were made,
    /// in order; the calls themselves are not kept.
    std::size_t expectedCallsMade() const;
    /// The first call made of each of expect.absent_calls, if one was.
    std::vector<std::optional<std::string>> absentCallsMade() const;

    /// Makes the `call`-th call of the run, whatever its operation, raise
    /// as `fault` says (its operation and call are ignored).
    void failNthCall(int call, Fault fault);
    /// How many calls were made so far, of every operation.
    int callsMade() const;
    /// The call that failNthCall made raise, once it has.
    std::optional<std::string> nthCallFaulted() const;

    // The controller's state.
    struct State {
        bool installRequired = true;
        bool applicationStarted = false;
        std::uint32_t installArgument = 0;
        std::string swdlDirectory;
        std::vector<int> bootUDErrors;
        int downloadsDone = 0;
    };
    State state() const;
    template <typename Change>
    void change(Change&& change) {
        const std::lock_guard<std::mutex> lock(mMutex);
        change(mState);
    }
    bool eswInstalled() const;
    std::uint64_t installBytesPerSecond() const { return mInstallBytesPerSecond; }

    /// The report of the step now running, for the servers to fill in.
    void setCurrentStep(StepReport* report);
    void noteProcedure(const std::string& procedure);
    void noteOutcome(const std::string& outcome);

private:
    EventLog& mLog;
    const Workspace& mWorkspace;
    const std::uint64_t mInstallBytesPerSecond;
    mutable std::mutex mMutex;
    std::vector<Fault> mFaults;
    std::map<std::string, int> mCallCounts;
    int mCallsMade = 0;
    InOrder mExpectedCalls;
    std::vector<std::string> mAbsentCalls;
    std::vector<std::optional<std::string>> mAbsentCallsMade;
    std::optional<Fault> mNthCallFault;
    std::optional<std::string> mNthCallFaulted;
    State mState;
    StepReport* mCurrentStep = nullptr;
};

class ConfigServer final : public vorn::quorl::zel::IConfigServer {
public:
    explicit ConfigServer(Simulation& simulation) : mSimulation(simulation) {}
    bool isEswApplicationStarted() override;
    void reportBootUDError(int code) override;
    bool isEswInstallRequired() override;
    void setEswInstallRequired(bool required) override;
    std::uint32_t getInstallArgument() override;
    void notifySwDownloadDone() override;
    bool refreshState() override;
    std::string getSwdlDirectory() override;

private:
    Simulation& mSimulation;
};

/// Installs the package for real: reads <directory>/<fileName>, checks it,
/// and writes its payload to the ESW slot under a temporary name that is
/// renamed into place only when the whole package has passed its check.
class BootAndUDServer final : public vorn::quorl::zel::IBootAndUDServer {
public:
    explicit BootAndUDServer(Simulation& simulation) : mSimulation(simulation) {}
    void startApplication() override;
    void installFile(const std::string& directory, const std::string& fileName,
                     std::uint32_t installArgument) override;

private:
    Simulation& mSimulation;
};

class SwdlServer final : public vorn::quorl::morv::ISwdlServer {
public:
    explicit SwdlServer(Simulation& simulation) : mSimulation(simulation) {}
    void setSwDownloadActive(bool active) override;

private:
    Simulation& mSimulation;
};

/// The transition-action server: keeps the clients that register and runs
/// the scenario's steps on them as the controller does.
class TransitionActionServer final : public vorn::quorl::zel::ITransitionActionServer {
public:
    TransitionActionServer(Simulation& simulation, int defaultTimeoutMs);
    ~TransitionActionServer() override;
    TransitionActionServer(const TransitionActionServer&) = delete;
    TransitionActionServer& operator=(const TransitionActionServer&) = delete;
    TransitionActionServer(TransitionActionServer&&) = delete;
    TransitionActionServer& operator=(TransitionActionServer&&) = delete;

    void registerClient(std::shared_ptr<vorn::quorl::zel::ITransitionActionClient> client) override;
    void unregisterClient(
        std::shared_ptr<vorn::quorl::zel::ITransitionActionClient> client) override;

    /// Runs one step and says what it showed. A contract violation inside
    /// the action is passed on (as vorn::standin::lang::ContractViolation).
    void run(StepReport& report);

    /// Lets completion handlers that keep a worker busy go on at once.
    void releaseWorkers();
    /// Forgets every client still registered (before the plug-in is
    /// unloaded, its objects must not outlive its code); returns how many.
    std::size_t dropClients();
    std::size_t completionsReported() const;

private:
    struct Gate;
    struct Completion;

    std::shared_ptr<vorn::quorl::zel::ITransitionActionClient> client() const;
    void runTransition(const std::shared_ptr<vorn::quorl::zel::ITransitionActionClient>& client,
                       StepReport& report);

    Simulation& mSimulation;
    const int mDefaultTimeoutMs;
    const std::shared_ptr<Gate> mGate;
    mutable std::mutex mMutex;
    std::vector<std::shared_ptr<vorn::quorl::zel::ITransitionActionClient>> mClients;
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
