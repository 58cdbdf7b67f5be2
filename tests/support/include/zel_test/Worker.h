#pragma once

// Control over the action's active object from a test: run a marker through
// it to know that everything posted before has run, hold it on a gate, count
// the completion callbacks it runs, and name what an execution let out.

#include <chrono>
#include <functional>
#include <future>
#include <mutex>
#include <string>
#include <vector>

#include <boost/function.hpp>

#include "vorn/iface/ao/IActiveObject.h"

namespace zel_test {

/// How long a test waits for the worker before it gives up.
inline constexpr std::chrono::seconds kWorkerTimeLimit{5};

/// True for the markers and gates that the helpers below post.
bool isTestAction(const vorn::iface::ao::IAction& action);

/// Posts a marker and waits until the worker has run it, so every action
/// posted before has run too. False when the time limit passed first.
bool drain(vorn::iface::ao::IActiveObject& activeObject);

/// Holds the worker of `activeObject` in an action of its own until open()
/// (or the destructor, or the time limit) lets it go; what is posted
/// meanwhile queues up behind it.
class WorkerGate {
public:
    explicit WorkerGate(vorn::iface::ao::IActiveObject& activeObject);
    ~WorkerGate();

    WorkerGate(const WorkerGate&) = delete;
    WorkerGate& operator=(const WorkerGate&) = delete;
    WorkerGate(WorkerGate&&) = delete;
    WorkerGate& operator=(WorkerGate&&) = delete;

    /// True once the worker is held; false when the time limit passed first.
    bool waitUntilHeld();
    void open();

private:
    std::promise<void> mOpen;
    std::shared_future<void> mOpened;
    std::future<void> mHeld;
    bool mIsOpen = false;
};

/// The completion callbacks a test hands to executeAction: each records its
/// label when it runs, and whether it ran on the active object's own thread.
class CompletionLog {
public:
    /// `worker` is asked isOwnThread() when the callback runs; it must outlive it.
    explicit CompletionLog(const vorn::iface::ao::IActiveObject& worker);

    boost::function<void()> callback(std::string label = "done");

    /// Labels of the callbacks that ran, in the order in which they ran.
    std::vector<std::string> runs() const;
    /// True when every run was on the active object's own thread.
    bool allOnWorker() const;

private:
    const vorn::iface::ao::IActiveObject& mWorker;
    mutable std::mutex mMutex;
    std::vector<std::string> mRuns;
    bool mAllOnWorker = true;
};

/// Runs `act` and names how it ended: "returned", or the exception that left
/// it ("BootUDException(3)", "std::exception", "ForeignFailure",
/// "ContractViolation: <message>", "std::logic_error: <what>",
/// "std::runtime_error: <what>", "std::bad_alloc", ...).
std::string outcomeOf(const std::function<void()>& act);

}  // namespace zel_test
