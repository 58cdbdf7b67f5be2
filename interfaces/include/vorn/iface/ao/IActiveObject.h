#pragma once

#include <memory>

#include "vorn/iface/IReference.h"
#include "vorn/iface/ao/IAction.h"
#include "vorn/iface/ao/IService.h"

namespace vorn::iface::ao {

/// An object with its own thread that runs posted actions one after another,
/// in the order in which they were posted. Dropping the last reference runs
/// whatever is still queued, then ends the thread.
struct VORN_PLATFORM_API IActiveObject : IReference {
    ~IActiveObject() override;

    /// The service this active object was created with.
    virtual std::shared_ptr<IService> getService() const = 0;
    /// True when called from this active object's own thread.
    virtual bool isOwnThread() const = 0;
    /// Queues `action` and returns; the worker calls `execute()` later and then
    /// drops the action. An exception from `execute()` is reported and does
    /// not stop the worker.
    virtual void post(std::shared_ptr<IAction> action) = 0;
};

}  // namespace vorn::iface::ao
