#include "ActiveObject.h"

#include <atomic>
#include <cstdio>
#include <exception>
#include <stdexcept>
#include <string>
#include <utility>

#include "Hooks.h"

namespace vorn::standin::ao {

namespace {

// Trivially destructible, so a detached worker may still count down at exit.
std::atomic<std::size_t> gActiveObjects{0};

}  // namespace

ActiveObject::State::State(std::shared_ptr<iface::ao::IService> service_)
    : service(std::move(service_)) {}

ActiveObject::ActiveObject(std::shared_ptr<iface::ao::IService> service)
    : mState(std::make_shared<State>(std::move(service))) {
    if (!mState->service) {
        throw std::invalid_argument(
            "ao: createActiveObject() was given an empty service; pass a service that answers "
            "isActive() with false if the active object has no background work");
    }
    mThread = std::thread(&ActiveObject::run, mState);
    gActiveObjects.fetch_add(1, std::memory_order_release);
}

ActiveObject::~ActiveObject() {
    const bool onWorker = isOwnThread();
    {
        const std::lock_guard<std::mutex> lock(mState->mutex);
        mState->stopping = true;
        mState->detached = onWorker;
    }
    mState->wake.notify_one();
    if (onWorker) {
        // An action or the service dropped the last reference: the worker
        // drains the queue once this returns and counts itself out.
        mThread.detach();
        return;
    }
    mThread.join();
    gActiveObjects.fetch_sub(1, std::memory_order_release);
}

std::shared_ptr<iface::ao::IService> ActiveObject::getService() const { return mState->service; }

bool ActiveObject::isOwnThread() const { return mThread.get_id() == std::this_thread::get_id(); }

void ActiveObject::post(std::shared_ptr<iface::ao::IAction> action) {
    if (!action) {
        throw std::invalid_argument("ao: post() was given an empty action; post an action object");
    }
    observePost(*action);

    bool workerWaits = false;
    {
        const std::lock_guard<std::mutex> lock(mState->mutex);
        mState->queue.push_back(std::move(action));
        workerWaits = mState->waiting;
    }
    if (workerWaits) {
        mState->wake.notify_one();
    }
}

std::size_t ActiveObject::count() { return gActiveObjects.load(std::memory_order_acquire); }

void ActiveObject::run(std::shared_ptr<State> state) {
    std::unique_lock<std::mutex> lock(state->mutex);
    for (;;) {
        if (!state->queue.empty()) {
            std::shared_ptr<iface::ao::IAction> action = std::move(state->queue.front());
            state->queue.pop_front();
            lock.unlock();
            runAction(*action);
            // Dropped here, on the worker, before the next action runs.
            action.reset();
            lock.lock();
            continue;
        }
        if (state->stopping) {
            break;
        }

        lock.unlock();
        const bool active = serviceIsActive(*state->service);
        lock.lock();
        if (active || !state->queue.empty() || state->stopping) {
            continue;
        }
        state->waiting = true;
        state->wake.wait(lock);
        state->waiting = false;
    }
    const bool countMyself = state->detached;
    lock.unlock();
    state.reset();
    if (countMyself) {
        gActiveObjects.fetch_sub(1, std::memory_order_release);
    }
}

void ActiveObject::runAction(iface::ao::IAction& action) {
    try {
        action.execute();
    } catch (const std::exception& e) {
        reportActionException(e.what());
    } catch (...) {
        reportActionException("unknown exception");
    }
}

// Asks the service and, while it is active, lets it do one step of its work.
// What it raises cannot leave the worker; it is reported and the service is
// taken as idle until the next post.
bool ActiveObject::serviceIsActive(iface::ao::IService& service) {
    try {
        if (!service.isActive()) {
            return false;
        }
        service.process();
        return true;
    } catch (const std::exception& e) {
        std::fprintf(stderr,
                     "ao: the service of an active object raised an exception on its thread, "
                     "it is left idle until the next post: %s\n",
                     e.what());
    } catch (...) {
        std::fprintf(stderr,
                     "ao: the service of an active object raised an unknown exception on its "
                     "thread, it is left idle until the next post\n");
    }
    return false;
}

}  // namespace vorn::standin::ao
