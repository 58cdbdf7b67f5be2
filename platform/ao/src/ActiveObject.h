#pragma once

#include <condition_variable>
#include <cstddef>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "vorn/iface/ao/IAction.h"
#include "vorn/iface/ao/IActiveObject.h"
#include "vorn/iface/ao/IService.h"

namespace vorn::standin::ao {

/// An active object: one worker thread that runs posted actions in FIFO order
/// and, while the queue is empty and the service is active, the service's
/// process(). Made by the object factory.
class ActiveObject final : public iface::ao::IActiveObject {
public:
    explicit ActiveObject(std::shared_ptr<iface::ao::IService> service);
    /// Lets the worker run what is still queued, then ends it; joins unless it
    /// runs on the worker itself.
    ~ActiveObject() override;

    ActiveObject(const ActiveObject&) = delete;
    ActiveObject& operator=(const ActiveObject&) = delete;
    ActiveObject(ActiveObject&&) = delete;
    ActiveObject& operator=(ActiveObject&&) = delete;

    std::shared_ptr<iface::ao::IService> getService() const override;
    bool isOwnThread() const override;
    void post(std::shared_ptr<iface::ao::IAction> action) override;

    /// Active objects alive, their worker threads included.
    static std::size_t count();

private:
    // The posted actions, first in first out, in a ring that grows by doubling
    // and keeps its storage: in steady state a post allocates nothing.
    class ActionQueue {
    public:
        bool empty() const noexcept { return mSize == 0; }
        void push(std::shared_ptr<iface::ao::IAction>&& action);
        std::shared_ptr<iface::ao::IAction> pop() noexcept;

    private:
        void grow();

        std::vector<std::shared_ptr<iface::ao::IAction>> mSlots;  // size 0 or a power of two
        std::size_t mHead = 0;
        std::size_t mSize = 0;
    };

    // Shared by the active object and its worker, so that a worker whose
    // active object was destroyed on the worker itself can still finish.
    struct State {
        explicit State(std::shared_ptr<iface::ao::IService> service_);

        const std::shared_ptr<iface::ao::IService> service;
        std::mutex mutex;
        std::condition_variable wake;
        ActionQueue queue;
        bool stopping = false;
        bool waiting = false;   // the worker is blocked on `wake`
        bool detached = false;  // the worker itself ends the active object's count
    };

    static void run(std::shared_ptr<State> state);
    static void runAction(iface::ao::IAction& action);
    static bool serviceIsActive(iface::ao::IService& service);

    const std::shared_ptr<State> mState;
    std::thread mThread;
};

}  // namespace vorn::standin::ao
