#pragma once

// The simulated controller: the state its servers answer from and change,
// the plan of faults they raise, and the observer that sees every call.
// The servers (one file each) and the connector stand-ins' hooks all go
// through enter(), so a call is counted, observed and faulted in one place.

#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "simulated_controller/ExceptionKind.h"
#include "simulated_controller/Operation.h"
#include "simulated_controller/Value.h"

namespace simulated_controller {

/// A fault the controller raises at a call.
struct ForcedFault {
    Thrower thrower;
    std::optional<ExceptionKind> kind;  // none: a thrower of a test's own
    std::string description;            // what it raises, e.g. "BootUDException(3)"
    std::string origin;                 // who forced it, e.g. "forced by the scenario, call 2"
    bool anyOperation = false;          // armed with atNthCall
};

/// What the servers answer; the setters change it as a real controller would.
struct ServerState {
    bool refreshResult = false;
    bool applicationStarted = false;
    bool installRequired = false;
    std::string swdlDirectory = "/var/swdl";
    std::uint32_t installArgument = 0x2a;
    std::vector<int> bootUDErrors;
    int downloadsDone = 0;
};

/// Where boot-and-update installs the ESW image. Without one the server
/// accepts every install and every start without touching a file.
struct EswSlot {
    std::string image;                 // the installed image, e.g. .../esw-slot/esw.bin
    std::uint64_t bytesPerSecond = 0;  // the simulated link to the ESW; 0: as fast as the disk
};

/// Sees every call; each hook runs on the calling thread.
class Observer {
public:
    virtual ~Observer() = default;
    Observer() = default;
    Observer(const Observer&) = delete;
    Observer& operator=(const Observer&) = delete;
    Observer(Observer&&) = delete;
    Observer& operator=(Observer&&) = delete;

    /// A call came in; `counted` is false for what a test posts itself,
    /// which no fault touches.
    virtual void entered(Operation /*operation*/, const Arguments& /*arguments*/,
                         bool /*counted*/) {}
    /// A forced fault raises at the call now.
    virtual void faulted(Operation /*operation*/, const Arguments& /*arguments*/,
                         const ForcedFault& /*fault*/) {}
    /// The call returned.
    virtual void returned(Operation /*operation*/, const Arguments& /*arguments*/,
                          const CallResult& /*result*/) {}
    /// The server raises `raised` for a reason of its own.
    virtual void refused(Operation /*operation*/, const Arguments& /*arguments*/,
                         const ExceptionSpec& /*raised*/, const std::string& /*reason*/) {}
    /// An install put an image of `imageBytes` bytes into the ESW slot; seen
    /// just before the installFile call returns.
    virtual void installed(std::uint64_t /*imageBytes*/) {}
    /// The ESW slot's file could not be written (a full disk, a file size
    /// limit): the host's own files failed, not the package; seen just
    /// before the server raises its BootUDException.
    virtual void slotNotWritten(const std::string& /*reason*/) {}
    /// Progress of a long install: `done` of `total` bytes of `file` are
    /// written; reported only where showsProgress(), about ten times a second.
    virtual bool showsProgress() const { return false; }
    virtual void progress(const std::string& /*file*/, std::uint64_t /*done*/,
                          std::uint64_t /*total*/) {}
    virtual void endProgress() {}
};

class SimulatedController {
public:
    explicit SimulatedController(Observer& observer, ServerState initial = {},
                                 std::optional<EswSlot> slot = std::nullopt);

    SimulatedController(const SimulatedController&) = delete;
    SimulatedController& operator=(const SimulatedController&) = delete;
    SimulatedController(SimulatedController&&) = delete;
    SimulatedController& operator=(SimulatedController&&) = delete;

    /// `operation` raises `fault` on its `nth` use from now (1: the next); once.
    void armFault(Operation operation, int nth, ForcedFault fault);
    /// The `call`-th call of the run, whatever its operation, raises `fault`
    /// in place of any fault armed for that same call.
    void armFaultAtCall(int call, ForcedFault fault);
    /// Forgets every fault not yet raised.
    void clearFaults();
    /// Forgets the faults armed for `operation`.
    void clearFaultsOf(Operation operation);
    /// Calls counted so far, of every operation.
    int callsMade() const;

    /// Every call starts here: observed, counted, and raised when a fault is due.
    void enter(Operation operation, const Arguments& arguments = {}, bool counted = true);

    Observer& observer() { return mObserver; }
    const std::optional<EswSlot>& slot() const { return mSlot; }
    /// Whether the ESW slot holds an image (always, without a slot).
    bool eswInstalled() const;

    ServerState state() const;
    /// What `read` takes from the state, under the lock, without a copy of it.
    template <typename Read>
    auto read(Read&& read) const {
        const std::lock_guard<std::mutex> lock(mMutex);
        return read(mState);
    }
    template <typename Change>
    void change(Change&& change) {
        const std::lock_guard<std::mutex> lock(mMutex);
        change(mState);
    }
    /// The state itself, for a test that sets it while the action is idle.
    ServerState& unguardedState() { return mState; }

private:
    struct Armed {
        int atCount = 0;
        ForcedFault fault;
    };

    Observer& mObserver;
    const std::optional<EswSlot> mSlot;
    mutable std::mutex mMutex;
    ServerState mState;
    std::map<Operation, int> mCounts;
    std::multimap<Operation, Armed> mFaults;
    std::optional<std::pair<int, ForcedFault>> mNthCall;
    int mCallsMade = 0;
};

}  // namespace simulated_controller
