/*
 * Hands shared actions from a posting thread to a worker through one common post() call. AoQueue
 * forwards to an active object from the factory, while PlainQueue keeps a deque under a mutex and
 * runs the actions in posting order on its own thread.
 */
#pragma once

// The queues that the ao stand-in is compared with: the interface the
// benchmarks post through, and a plain mutex/condition-variable queue with
// one worker, the least a queue of actions does.

#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <thread>

#include "vorn/iface/ao/IAction.h"
#include "vorn/iface/ao/IActiveObject.h"
#include "vorn/iface/ao/IObjectFactory.h"
#include "vorn/iface/ao/IService.h"

namespace zel_bench {

// The virtual destructor matters: the hop benchmark owns its queues through this base, and
// PlainQueue must join its thread.
struct Queue {
    virtual ~Queue() = default;
    virtual void post(std::shared_ptr<vorn::iface::ao::IAction> action) = 0;
};

// The ao stand-in, through the platform's interface.
struct IdleService final : vorn::iface::ao::IService {
    bool isActive() override { return false; }
    void process() override {}
};

struct AoQueue final : Queue {
    std::shared_ptr<vorn::iface::ao::IActiveObject> object =
        vorn::iface::ao::IObjectFactory::GetObjectFactory()->createActiveObject(
            std::make_shared<IdleService>());
    void post(std::shared_ptr<vorn::iface::ao::IAction> action) override {
        object->post(std::move(action));
    }
};

struct PlainQueue final : Queue {
    std::mutex mutex;
    std::condition_variable wake;
    std::deque<std::shared_ptr<vorn::iface::ao::IAction>> queue;
    bool stopping = false;
    // Must stay the last member: the thread enters run() at once and uses all those above.
    std::thread worker{[this] { run(); }};

    ~PlainQueue() override {
        {
            const std::lock_guard<std::mutex> lock(mutex);
            stopping = true;
        }
        wake.notify_one();
        worker.join();
    }
    void post(std::shared_ptr<vorn::iface::ao::IAction> action) override {
        {
            const std::lock_guard<std::mutex> lock(mutex);
            queue.push_back(std::move(action));
        }
        wake.notify_one();
    }
    void run() {
        std::unique_lock<std::mutex> lock(mutex);
        for (;;) {
            wake.wait(lock, [this] { return stopping || !queue.empty(); });
            // Empty after the wait means stopping. Actions still queued at destruction are run
            // first.
            if (queue.empty()) {
                return;
            }
            std::shared_ptr<vorn::iface::ao::IAction> action = std::move(queue.front());
            queue.pop_front();
            // Unlocked while the action runs, so that posters need not wait for it.
            lock.unlock();
            action->execute();
            // Drops the reference before relocking, so an action's destructor does not run under
            // the mutex.
            action.reset();
            lock.lock();
        }
    }
};

}  // namespace zel_bench
