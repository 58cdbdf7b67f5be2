#include "zel_test/SimulatedController.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <sstream>
#include <thread>
#include <utility>

#include "standin/ao/Control.h"
#include "standin/lang/Control.h"
#include "standin/morv/Control.h"
#include "standin/zel/Control.h"
#include "zel_test/Worker.h"

namespace zel_test {

namespace zel = vorn::quorl::zel;
namespace morv = vorn::quorl::morv;
namespace rilk = vorn::standin::rilk;

const char* callName(Call call) {
    switch (call) {
        case Call::getTransitionActionServer:
            return "getTransitionActionServer";
        case Call::getBootAndUDServer:
            return "getBootAndUDServer";
        case Call::getConfigServer:
            return "getConfigServer";
        case Call::getSwdlServer:
            return "getSwdlServer";
        case Call::registerClient:
            return "registerClient";
        case Call::unregisterClient:
            return "unregisterClient";
        case Call::refreshState:
            return "refreshState";
        case Call::isEswApplicationStarted:
            return "isEswApplicationStarted";
        case Call::isEswInstallRequired:
            return "isEswInstallRequired";
        case Call::setEswInstallRequired:
            return "setEswInstallRequired";
        case Call::getInstallArgument:
            return "getInstallArgument";
        case Call::notifySwDownloadDone:
            return "notifySwDownloadDone";
        case Call::reportBootUDError:
            return "reportBootUDError";
        case Call::getSwdlDirectory:
            return "getSwdlDirectory";
        case Call::startApplication:
            return "startApplication";
        case Call::installFile:
            return "installFile";
        case Call::setSwDownloadActive:
            return "setSwDownloadActive";
        case Call::post:
            return "post";
    }
    return "?";
}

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
    for (const std::string& event : events()) {
        out << "  " << event << '\n';
    }
    return out.str();
}

// --------------------------------------------------------------------------
// The fakes: each logs its call, then raises if a fault is due, then answers
// from the shared state.

namespace {

const char* text(bool value) { return value ? "true" : "false"; }

class FakeConfigServer : public zel::IConfigServer {
public:
    explicit FakeConfigServer(SimulatedController& controller) : mController(controller) {}

    bool isEswApplicationStarted() override {
        mController.onCall(Call::isEswApplicationStarted, "cfg.isEswApplicationStarted");
        return mController.state.applicationStarted;
    }
    void reportBootUDError(int code) override {
        mController.onCall(Call::reportBootUDError,
                           "cfg.reportBootUDError(" + std::to_string(code) + ")");
    }
    bool isEswInstallRequired() override {
        mController.onCall(Call::isEswInstallRequired, "cfg.isEswInstallRequired");
        return mController.state.installRequired;
    }
    void setEswInstallRequired(bool required) override {
        mController.onCall(Call::setEswInstallRequired,
                           std::string("cfg.setEswInstallRequired(") + text(required) + ")");
        mController.state.installRequired = required;
    }
    std::uint32_t getInstallArgument() override {
        mController.onCall(Call::getInstallArgument, "cfg.getInstallArgument");
        return mController.state.installArgument;
    }
    void notifySwDownloadDone() override {
        mController.onCall(Call::notifySwDownloadDone, "cfg.notifySwDownloadDone");
    }
    bool refreshState() override {
        mController.onCall(Call::refreshState, "cfg.refreshState");
        return mController.state.refreshResult;
    }
    std::string getSwdlDirectory() override {
        mController.onCall(Call::getSwdlDirectory, "cfg.getSwdlDirectory");
        return mController.state.swdlDirectory;
    }

private:
    SimulatedController& mController;
};

class FakeBootAndUDServer : public zel::IBootAndUDServer {
public:
    explicit FakeBootAndUDServer(SimulatedController& controller) : mController(controller) {}

    void startApplication() override {
        mController.onCall(Call::startApplication, "bud.startApplication");
    }
    void installFile(const std::string& directory, const std::string& fileName,
                     std::uint32_t installArgument) override {
        mController.onCall(Call::installFile, "bud.installFile(" + directory + ", " + fileName +
                                                  ", " + std::to_string(installArgument) + ")");
    }

private:
    SimulatedController& mController;
};

class FakeSwdlServer : public morv::ISwdlServer {
public:
    explicit FakeSwdlServer(SimulatedController& controller) : mController(controller) {}

    void setSwDownloadActive(bool active) override {
        mController.onCall(Call::setSwDownloadActive,
                           std::string("swdl.setSwDownloadActive(") + text(active) + ")");
    }

private:
    SimulatedController& mController;
};

Call callOf(vorn::standin::zel::Accessor accessor) {
    switch (accessor) {
        case vorn::standin::zel::Accessor::transitionActionServer:
            return Call::getTransitionActionServer;
        case vorn::standin::zel::Accessor::bootAndUDServer:
            return Call::getBootAndUDServer;
        case vorn::standin::zel::Accessor::configServer:
            return Call::getConfigServer;
    }
    return Call::getConfigServer;
}

std::string recordEvent(const rilk::Record& record) {
    switch (record.kind) {
        case rilk::RecordKind::trace:
            return "trace/" + std::to_string(record.levelOrNumber) + " " + record.text;
        case rilk::RecordKind::serviceMessage:
            return "sds-msg/" + std::to_string(record.levelOrNumber) + " " + record.text;
        case rilk::RecordKind::serviceEvent:
            return "sds-event/" + std::to_string(record.levelOrNumber) + " " + record.text;
    }
    return "record?";
}

}  // namespace

class FakeTransitionActionServer : public zel::ITransitionActionServer {
public:
    explicit FakeTransitionActionServer(SimulatedController& controller)
        : mController(controller) {}

    void registerClient(std::shared_ptr<zel::ITransitionActionClient> client) override {
        mController.onCall(Call::registerClient, "tas.registerClient");
        const std::lock_guard<std::mutex> lock(mController.mMutex);
        mController.mRegistered.push_back(std::move(client));
    }
    void unregisterClient(std::shared_ptr<zel::ITransitionActionClient> client) override {
        mController.onCall(Call::unregisterClient, "tas.unregisterClient");
        std::vector<std::shared_ptr<zel::ITransitionActionClient>> dropped;
        {
            const std::lock_guard<std::mutex> lock(mController.mMutex);
            auto& registered = mController.mRegistered;
            for (auto it = registered.begin(); it != registered.end();) {
                if (*it == client) {
                    dropped.push_back(std::move(*it));
                    it = registered.erase(it);
                } else {
                    ++it;
                }
            }
        }
        // `dropped` goes here, outside the lock; `client` is still held by the caller.
    }

private:
    SimulatedController& mController;
};

// --------------------------------------------------------------------------

SimulatedController::SimulatedController()
    : configServer(std::make_shared<FakeConfigServer>(*this)),
      bootAndUDServer(std::make_shared<FakeBootAndUDServer>(*this)),
      swdlServer(std::make_shared<FakeSwdlServer>(*this)),
      transitionActionServer(std::make_shared<FakeTransitionActionServer>(*this)) {
    vorn::standin::zel::installConfigServer(configServer);
    vorn::standin::zel::installBootAndUDServer(bootAndUDServer);
    vorn::standin::zel::installTransitionActionServer(transitionActionServer);
    vorn::standin::morv::installSwdlServer(swdlServer);

    vorn::standin::zel::setAccessObserver([this](vorn::standin::zel::Accessor accessor) {
        const Call call = callOf(accessor);
        onCall(call, std::string("zel.") + callName(call));
    });
    vorn::standin::morv::setAccessObserver(
        [this] { onCall(Call::getSwdlServer, "morv.getSwdlServer"); });
    vorn::standin::ao::setPostObserver([this](const vorn::iface::ao::IAction& action) {
        onCall(Call::post, "post", !isTestAction(action));
    });
    vorn::standin::lang::setFatalHandler(
        [this](const vorn::standin::lang::ContractViolation& violation) {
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
    rilk::removeSink(mSink);
    rilk::setTraceThreshold(2);
    rilk::setStderrSink(true);
    vorn::standin::lang::setFatalHandler({});
    vorn::standin::lang::setContractChecks(true);
    vorn::standin::ao::setPostObserver({});
    vorn::standin::morv::setAccessObserver({});
    vorn::standin::zel::setAccessObserver({});
    vorn::standin::morv::installSwdlServer(nullptr);
    vorn::standin::zel::uninstallAll();

    // Clients still registered go outside the lock: a client's destructor
    // may call back into the fakes.
    std::vector<std::shared_ptr<zel::ITransitionActionClient>> registered;
    {
        const std::lock_guard<std::mutex> lock(mMutex);
        registered.swap(mRegistered);
    }
}

void SimulatedController::failAt(Call call, Thrower thrower, int nth) {
    const std::lock_guard<std::mutex> lock(mMutex);
    mFaults[call] = PendingFault{nth, std::move(thrower)};
}

void SimulatedController::failAt(const Fault& fault) {
    failAt(fault.call, fault.thrower, fault.nth);
}

void SimulatedController::clearFaults() {
    const std::lock_guard<std::mutex> lock(mMutex);
    mFaults.clear();
}

int SimulatedController::overlappingCalls() const { return mOverlappingCalls.load(); }

void SimulatedController::logAccessors(bool on) {
    const std::lock_guard<std::mutex> lock(mMutex);
    mLogAccessors = on;
}

namespace {

// Counts the calls in progress; a call that finds another one in progress is
// an overlap. The yield widens the window in which a second call could come in.
class CallInProgress {
public:
    CallInProgress(std::atomic<int>& inProgress, std::atomic<int>& overlaps)
        : mInProgress(inProgress) {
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

void SimulatedController::onCall(Call call, const std::string& event, bool fromClient) {
    std::atomic<int> notCounted{0};
    std::atomic<int> overlapsNotCounted{0};
    const CallInProgress inProgress(fromClient ? mCallsInProgress : notCounted,
                                    fromClient ? mOverlappingCalls : overlapsNotCounted);
    Thrower thrower;
    bool log = true;
    {
        const std::lock_guard<std::mutex> lock(mMutex);
        const bool accessor = call == Call::getTransitionActionServer ||
                              call == Call::getBootAndUDServer || call == Call::getConfigServer ||
                              call == Call::getSwdlServer;
        log = !accessor || mLogAccessors;
        mCalls.push_back(call);
        // A fault left armed at the end of a test must not hit its own drain.
        const auto fault = fromClient ? mFaults.find(call) : mFaults.end();
        if (fault != mFaults.end() && --fault->second.remaining == 0) {
            thrower = std::move(fault->second.thrower);
            mFaults.erase(fault);
        }
    }
    if (log) {
        mLog.add(event);
    }
    if (thrower) {
        mLog.add(std::string("raise at ") + callName(call));
        thrower();
    }
}

void SimulatedController::note(const std::string& event) { mLog.add(event); }

std::vector<std::string> SimulatedController::events() const { return mLog.events(); }

std::vector<std::string> SimulatedController::eventsStartingWith(
    const std::vector<std::string>& prefixes) const {
    std::vector<std::string> selected;
    for (const std::string& event : mLog.events()) {
        for (const std::string& prefix : prefixes) {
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
    const std::lock_guard<std::mutex> lock(mMutex);
    return mRegistered;
}

}  // namespace zel_test
