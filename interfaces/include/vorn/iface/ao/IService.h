#pragma once

#include "vorn/iface/IReference.h"

namespace vorn::iface::ao {

/// The service an active object is created with. Whenever its worker has no
/// posted action to run, it asks `isActive()`; while that answers true it
/// calls `process()` between looks at its queue, so a service can do
/// background work on the active object's thread. A service that answers
/// false leaves the worker asleep until the next post.
struct VORN_PLATFORM_API IService : IReference {
    ~IService() override;
    virtual bool isActive() = 0;
    virtual void process() = 0;
};

}  // namespace vorn::iface::ao
