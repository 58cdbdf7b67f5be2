/*
 * Gathers what a test provokes in the simulated controller into one list of event texts.
 * Controller calls arrive through entered and faulted, trace records through a sink, contract
 * failures through a fatal handler, and a test's own remarks through note; they end in mLog, which
 * has its own mutex. Raw calls and records are kept beside the texts under mMutex, and the two
 * locks are not held together. The constructor installs the handlers and the destructor withdraws
 * them.
 */
#include "zel_test/SimulatedController.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <sstream>
#include <thread>
#include <utility>

#include "standin/ao/Control.h"
#include "standin/lang/Control.h"
#include "standin/morv/Control.h"
#include "standin/rilk/Control.h"
#include "standin/zel/Control.h"
#include "zel_test/Worker.h"

namespace zel_test {

namespace zel = vorn::quorl::zel;
namespace rilk = vorn::standin::rilk;

// --------------------------------------------------------------------------

void EventLog::add(std::string event) {
    const std::lock_guard<std::mutex> lock(mMutex);
    mEvents.push_back(std::move(event));
}

std::vector<std::string> EventLog::events() const {
    const std::lock_guard<std::mutex> lock(mMutex);
    return mEvents;
}

void EventLog::clear() {
    const std::lock_guard<std::mutex> lock(mMutex);
    mEvents.clear();
}

std::string EventLog::dump() const {
    std::ostringstream out;
    // events() takes the lock and hands back a copy. Holding mMutex here as well would deadlock,
    // since std::mutex is not recursive.
    for (const std::string& event : events()) {
        out << "  " << event << '\n';
    }
    return out.str();
}

// --------------------------------------------------------------------------

namespace {

// Kind "trace", number 2 and text "done" give "trace/2 done". The blank is written even for an
// empty text, so such an event ends in a blank.
std::string recordEvent(const rilk::Record& record) {
    return std::string(rilk::kindName(record.kind)) + "/" + std::to_string(record.levelOrNumber) +
           " " + record.text;
}

}  // namespace

// The predicate is false for the actions that drain and WorkerGate post and true for any other,
// which tells a client's posts from the test's own.
SimulatedController::SimulatedController()
    : mController(*this),
      state(mController.unguardedState()),
      mInstallation(mController,
                    [](const vorn::iface::ao::IAction& action) { return !isTestAction(action); }),
      configServer(mInstallation.configServer),
      bootAndUDServer(mInstallation.bootAndUDServer),
      swdlServer(mInstallation.swdlServer),
      transitionActionServer(mInstallation.transitionActionServer) {
    vorn::standin::lang::setFatalHandler(
        [this](const vorn::standin::lang::ContractViolation& violation) {
            // Logged before the throw, so the event stays in the log even when the exception is
            // caught further up.
            mLog.add("contract " + violation.message);
            vorn::standin::lang::throwViolation(violation);
        });

    rilk::setStderrSink(false);
    rilk::setTraceThreshold(3);
    mSink = rilk::addSink([this](const rilk::Record& record) {
        mLog.add(recordEvent(record));
        const std::lock_guard<std::mutex> lock(mMutex);
        mRecords.push_back(record);
    });
}

SimulatedController::~SimulatedController() {
    // A failed test shows what led to it.
    if (testing::Test::HasFailure()) {
        std::printf("event log of the failed test:\n%s", mLog.dump().c_str());
    }
    // The sink and the fatal handler captured this, so both go before the members they write to
    // are destroyed.
    rilk::removeSink(mSink);
    rilk::setTraceThreshold(2);
    rilk::setStderrSink(true);
    vorn::standin::lang::setFatalHandler({});
    vorn::standin::lang::setContractChecks(true);
    // A client still registered may hold the servers that hold it.
    mInstallation.transitionActionServer->dropClients();
}

namespace {

// Counts the calls in progress; a call that finds another one in progress is
// an overlap. The yield widens the window in which a second call could come in.
class CallInProgress {
public:
    CallInProgress(std::atomic<int>& inProgress, std::atomic<int>& overlaps)
        : mInProgress(inProgress) {
        // fetch_add returns the count before the addition: 0 for a lone call, 1 for a call that
        // meets another. Three calls at once thus count two overlaps.
        if (mInProgress.fetch_add(1) != 0) {
            overlaps.fetch_add(1);
        }
        std::this_thread::yield();
    }
    ~CallInProgress() { mInProgress.fetch_sub(1); }

    CallInProgress(const CallInProgress&) = delete;
    CallInProgress& operator=(const CallInProgress&) = delete;
    CallInProgress(CallInProgress&&) = delete;
    CallInProgress& operator=(CallInProgress&&) = delete;

private:
    std::atomic<int>& mInProgress;
};

}  // namespace

void SimulatedController::failAt(Call call, Thrower thrower, int nth) {
    // One armed fault per call: a new one takes the place of the one before.
    mController.clearFaultsOf(call);
    // The fault runs as part of the call, so it counts as a call in progress.
    Thrower inProgress = [this, thrower = std::move(thrower)] {
        // A thrower may also just block and return, as the overlap test does to keep one call
        // inside while a second arrives. The guard is released either way.
        const CallInProgress running(mCallsInProgress, mOverlappingCalls);
        thrower();
    };
    mController.failAt(call, nth,
                       controller_sim::ForcedFault{std::move(inProgress), {}, {}, {}, false});
}

void SimulatedController::failAt(const Fault& fault) {
    failAt(fault.call, fault.thrower, fault.nth);
}

void SimulatedController::clearFaults() { mController.clearFaults(); }

int SimulatedController::overlappingCalls() const { return mOverlappingCalls.load(); }

void SimulatedController::logAccessors(bool on) {
    const std::lock_guard<std::mutex> lock(mMutex);
    mLogAccessors = on;
}

void SimulatedController::entered(Call call, const controller_sim::Arguments& arguments,
                                  bool counted) {
    // A call that must not count runs through the same guard on these local counters, so it leaves
    // both members untouched. The guard ends with this function, so a fault that runs afterwards
    // does not overlap with its own call.
    std::atomic<int> notCounted{0};
    std::atomic<int> overlapsNotCounted{0};
    const CallInProgress inProgress(counted ? mCallsInProgress : notCounted,
                                    counted ? mOverlappingCalls : overlapsNotCounted);
    bool log = true;
    {
        const std::lock_guard<std::mutex> lock(mMutex);
        log = !controller_sim::isAccessor(call) || mLogAccessors;
        // Accessors are listed here even when their event text is suppressed.
        mCalls.push_back(call);
    }
    if (log) {
        // A post is shown by its name alone: the action's type is the stand-in's business.
        mLog.add(call == Call::post ? std::string(controller_sim::operationName(call))
                                    : controller_sim::callText(call, arguments));
    }
}

void SimulatedController::faulted(Call call, const controller_sim::Arguments& /*arguments*/,
                                  const controller_sim::ForcedFault& /*fault*/) {
    mLog.add(std::string("raise at ") + callName(call));
}

void SimulatedController::note(const std::string& event) { mLog.add(event); }

std::vector<std::string> SimulatedController::events() const { return mLog.events(); }

std::vector<std::string> SimulatedController::eventsStartingWith(
    const std::vector<std::string>& prefixes) const {
    std::vector<std::string> selected;
    for (const std::string& event : mLog.events()) {
        for (const std::string& prefix : prefixes) {
            // Searching backwards from position 0 compares just the start of the event. The break
            // keeps an event that matches two prefixes from being listed twice; an empty prefix
            // list selects nothing.
            if (event.rfind(prefix, 0) == 0) {
                selected.push_back(event);
                break;
            }
        }
    }
    return selected;
}

std::vector<Call> SimulatedController::calls() const {
    const std::lock_guard<std::mutex> lock(mMutex);
    return mCalls;
}

// Gives the step under test a fresh log. Records, armed faults and the overlap count stay as they
// are.
void SimulatedController::clearEvents() {
    mLog.clear();
    const std::lock_guard<std::mutex> lock(mMutex);
    mCalls.clear();
}

std::string SimulatedController::dump() const { return mLog.dump(); }

std::vector<rilk::Record> SimulatedController::records() const {
    const std::lock_guard<std::mutex> lock(mMutex);
    return mRecords;
}

std::vector<std::shared_ptr<zel::ITransitionActionClient>> SimulatedController::registeredClients()
    const {
    return mInstallation.transitionActionServer->clients();
}

}  // namespace zel_test
