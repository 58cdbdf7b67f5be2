#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <memory>
#include <mutex>
#include <thread>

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
    // Shared by the active object and its worker, so that a worker whose
    // active object was destroyed on the worker itself can still finish.
    struct State {
        explicit State(std::shared_ptr<iface::ao::IService> service_);

        const std::shared_ptr<iface::ao::IService> service;
        std::mutex mutex;
        std::condition_variable wake;
        std::deque<std::shared_ptr<iface::ao::IAction>> queue;  // first in, first out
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
