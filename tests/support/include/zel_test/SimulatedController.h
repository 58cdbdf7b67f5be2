#pragma once

// Test fixture for the software-download action: fake controller servers
// installed in the connector stand-ins, and one ordered event log of every
// server call, every trace and service-diagnostic record, every contract
// report and every post. Tests compare that log against the orders the
// action must keep.

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "standin/rilk/Control.h"
#include "vorn/quorl/morv/ISwdlServer.h"
#include "vorn/quorl/zel/IBootAndUDServer.h"
#include "vorn/quorl/zel/IConfigServer.h"
#include "vorn/quorl/zel/ITransitionActionServer.h"

namespace zel_test {

/// Every place where the action reaches outside itself.
enum class Call {
    getTransitionActionServer,
    getBootAndUDServer,
    getConfigServer,
    getSwdlServer,
    registerClient,
    unregisterClient,
    refreshState,
    isEswApplicationStarted,
    isEswInstallRequired,
    setEswInstallRequired,
    getInstallArgument,
    notifySwDownloadDone,
    reportBootUDError,
    getSwdlDirectory,
    startApplication,
    installFile,
    setSwDownloadActive,
    post,
};

const char* callName(Call call);

/// Raises an exception when called; what a fault injects.
using Thrower = std::function<void()>;

/// A type that derives from nothing, as a foreign library might throw.
struct ForeignFailure {
    int code = 0;
};

template <typename Exception, typename... Args>
Thrower raise(Args... args) {
    return [=] { throw Exception(args...); };
}

/// A fault for SimulatedController::failAt: `call` raises through `thrower`
/// on its `nth` use (1: the next).
struct Fault {
    Call call;
    Thrower thrower;
    int nth = 1;
};

/// Thread-safe, ordered list of what happened.
class EventLog {
public:
    void add(std::string event);
    std::vector<std::string> events() const;
    void clear();
    /// One event per line, for failure messages.
    std::string dump() const;

private:
    mutable std::mutex mMutex;
    std::vector<std::string> mEvents;
};

/// What the fake servers answer; the setters of the configuration server
/// change it as a real one would.
struct ControllerState {
    bool refreshResult = false;
    bool applicationStarted = false;
    bool installRequired = false;
    std::string swdlDirectory = "/var/swdl";
    std::uint32_t installArgument = 0x2a;
};

/// Installs the fakes and the observers for its lifetime and removes them
/// afterwards; prints its event log when it goes in a test that has failed.
/// One per test.
class SimulatedController {
public:
    SimulatedController();
    ~SimulatedController();

    SimulatedController(const SimulatedController&) = delete;
    SimulatedController& operator=(const SimulatedController&) = delete;
    SimulatedController(SimulatedController&&) = delete;
    SimulatedController& operator=(SimulatedController&&) = delete;

    /// `call` raises through `thrower` on its `nth` use by the action from
    /// now on (1: the next), after the call is logged; once. What a test posts
    /// to a worker itself (markers, gates) is never faulted and does not count
    /// towards `nth`.
    void failAt(Call call, Thrower thrower, int nth = 1);
    void failAt(const Fault& fault);
    /// Forgets every fault not yet raised.
    void clearFaults();
    /// Log the connector accessors too (off by default, they are noise).
    void logAccessors(bool on);

    /// Adds an event of the test's own to the log.
    void note(const std::string& event);

    /// Server calls, records, contract reports and posts, in order.
    std::vector<std::string> events() const;
    /// Only the events whose text starts with one of `prefixes`.
    std::vector<std::string> eventsStartingWith(const std::vector<std::string>& prefixes) const;
    /// Every call the fakes and observers saw, accessors included whether
    /// logged or not, in order; cleared with the events.
    std::vector<Call> calls() const;
    void clearEvents();
    std::string dump() const;

    /// How often a call reached the fakes while another was still in one:
    /// the client's lock makes this 0 for calls made under it.
    int overlappingCalls() const;

    /// Every record written while this fixture lived.
    std::vector<vorn::standin::rilk::Record> records() const;

    /// Clients that the transition-action server holds now (registered and
    /// not yet unregistered), oldest first.
    std::vector<std::shared_ptr<vorn::quorl::zel::ITransitionActionClient>> registeredClients()
        const;

    ControllerState state;

    // Called by the fakes and observers. `fromClient` is false for what a
    // test posts to a worker itself, which neither the faults nor the overlap
    // count touch.
    void onCall(Call call, const std::string& event, bool fromClient = true);

    std::shared_ptr<vorn::quorl::zel::IConfigServer> configServer;
    std::shared_ptr<vorn::quorl::zel::IBootAndUDServer> bootAndUDServer;
    std::shared_ptr<vorn::quorl::morv::ISwdlServer> swdlServer;
    std::shared_ptr<vorn::quorl::zel::ITransitionActionServer> transitionActionServer;

private:
    struct PendingFault {
        int remaining = 0;
        Thrower thrower;
    };

    mutable std::mutex mMutex;
    std::map<Call, PendingFault> mFaults;
    bool mLogAccessors = false;
    std::vector<Call> mCalls;
    std::atomic<int> mCallsInProgress{0};
    std::atomic<int> mOverlappingCalls{0};
    EventLog mLog;
    std::vector<vorn::standin::rilk::Record> mRecords;
    vorn::standin::rilk::SinkId mSink = 0;
    std::vector<std::shared_ptr<vorn::quorl::zel::ITransitionActionClient>> mRegistered;

    friend class FakeTransitionActionServer;
};

}  // namespace zel_test
