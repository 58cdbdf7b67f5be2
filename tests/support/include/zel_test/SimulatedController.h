#pragma once

// Test fixture for the software-download action: the simulated controller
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

#include "simulated_controller/Installation.h"
#include "simulated_controller/SimulatedController.h"
#include "standin/rilk/Control.h"
#include "vorn/quorl/morv/ISwdlServer.h"
#include "vorn/quorl/zel/IBootAndUDServer.h"
#include "vorn/quorl/zel/IConfigServer.h"
#include "vorn/quorl/zel/ITransitionActionServer.h"

namespace zel_test {

/// Every place where the action reaches outside itself.
using Call = controller_sim::Operation;

/// The method's name alone ("installFile"), as test names and "raise at" use it.
inline const char* callName(Call call) { return controller_sim::methodName(call); }

using controller_sim::ForeignFailure;
using controller_sim::raise;
using controller_sim::Thrower;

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

using ControllerState = controller_sim::ServerState;

/// The library's simulated controller, installed for its lifetime, with one
/// event per call ("ConfigServer.setEswInstallRequired(false)"), record,
/// contract report and post; prints its event log when it goes in a test
/// that has failed. One per test.
class SimulatedController : private controller_sim::Observer {
public:
    SimulatedController();
    ~SimulatedController() override;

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

private:
    // Declared first, so that they outlive the installation: a server the
    // stand-ins release when it goes may still add to the log.
    mutable std::mutex mMutex;
    bool mLogAccessors = false;
    std::vector<Call> mCalls;
    std::atomic<int> mCallsInProgress{0};
    std::atomic<int> mOverlappingCalls{0};
    EventLog mLog;
    std::vector<vorn::standin::rilk::Record> mRecords;
    vorn::standin::rilk::SinkId mSink = 0;
    controller_sim::SimulatedController mController;

public:
    /// What the servers answer; set it while the action is idle.
    ControllerState& state;

private:
    controller_sim::Installation mInstallation;

public:
    const std::shared_ptr<vorn::quorl::zel::IConfigServer> configServer;
    const std::shared_ptr<vorn::quorl::zel::IBootAndUDServer> bootAndUDServer;
    const std::shared_ptr<vorn::quorl::morv::ISwdlServer> swdlServer;
    const std::shared_ptr<vorn::quorl::zel::ITransitionActionServer> transitionActionServer;

private:
    void entered(Call call, const controller_sim::Arguments& arguments, bool counted) override;
    void faulted(Call call, const controller_sim::Arguments& arguments,
                 const controller_sim::ForcedFault& fault) override;
};

}  // namespace zel_test
