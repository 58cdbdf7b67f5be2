/*
 * Counts calls to the simulated services and makes chosen ones fail. A service method starts with
 * enter, which tells the observer, advances the counters and, when an armed fault falls due,
 * reports it and runs its thrower. One mutex guards the counters, the armed faults and the state.
 */
#include "simulated_controller/SimulatedController.h"

#include <filesystem>
#include <utility>

namespace simulated_controller {

SimulatedController::SimulatedController(Observer& observer, ServerState initial,
                                         std::optional<EswSlot> slot)
    : mObserver(observer), mSlot(std::move(slot)), mState(std::move(initial)) {}

void SimulatedController::armFault(Operation operation, int nth, ForcedFault fault) {
    const std::lock_guard<std::mutex> lock(mMutex);
    // nth counts on from the calls already made: with 2 counted so far and nth 1, the fault falls
    // due on the third.
    mFaults.emplace(operation, Armed{mCounts[operation] + nth, std::move(fault)});
}

void SimulatedController::armFaultAtCall(int call, ForcedFault fault) {
    const std::lock_guard<std::mutex> lock(mMutex);
    fault.anyOperation = true;
    // call is matched against the running total over all operations, not counted from now; arming
    // again replaces the earlier fault.
    mNthCall.emplace(call, std::move(fault));
}

void SimulatedController::clearFaults() {
    const std::lock_guard<std::mutex> lock(mMutex);
    mFaults.clear();
    mNthCall.reset();
}

void SimulatedController::clearFaultsOf(Operation operation) {
    const std::lock_guard<std::mutex> lock(mMutex);
    mFaults.erase(operation);
}

int SimulatedController::callsMade() const {
    const std::lock_guard<std::mutex> lock(mMutex);
    return mCallsMade;
}

void SimulatedController::enter(Operation operation, const Arguments& arguments, bool counted) {
    mObserver.entered(operation, arguments, counted);
    if (!counted) {
        return;
    }
    std::optional<ForcedFault> due;
    {
        const std::lock_guard<std::mutex> lock(mMutex);
        const int count = ++mCounts[operation];
        ++mCallsMade;
        const auto [first, last] = mFaults.equal_range(operation);
        for (auto armed = first; armed != last; ++armed) {
            if (armed->second.atCount == count) {
                due = std::move(armed->second.fault);
                mFaults.erase(armed);
                break;
            }
        }
        if (mNthCall && mNthCall->first == mCallsMade) {
            // When both kinds fall due on the same call, this one wins and both are used up.
            due = std::move(mNthCall->second);
            mNthCall.reset();
        }
    }
    // Runs with the lock released, so an observer or thrower that calls state() or callsMade()
    // does not deadlock.
    if (due) {
        mObserver.faulted(operation, arguments, *due);
        due->thrower();
    }
}

bool SimulatedController::eswInstalled() const {
    if (!mSlot) {
        return true;
    }
    std::error_code error;
    return std::filesystem::is_regular_file(mSlot->image, error);
}

ServerState SimulatedController::state() const {
    const std::lock_guard<std::mutex> lock(mMutex);
    return mState;
}

}  // namespace simulated_controller
