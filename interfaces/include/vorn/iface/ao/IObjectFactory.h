#pragma once

#include <cstddef>
#include <memory>

#include "vorn/iface/IReference.h"
#include "vorn/iface/ao/IActiveObject.h"
#include "vorn/iface/ao/IService.h"

namespace vorn::iface::ao {

/// The active-object library's source of active objects.
struct VORN_PLATFORM_API IObjectFactory : IReference {
    ~IObjectFactory() override;

    /// How many active objects made by this factory are alive (their threads
    /// included).
    virtual std::size_t getActiveObjectCount() const = 0;
    /// A new active object with its own thread, bound to `service`.
    virtual std::shared_ptr<IActiveObject> createActiveObject(
        std::shared_ptr<IService> service) = 0;

    /// The process's factory; never empty.
    static std::shared_ptr<IObjectFactory> GetObjectFactory();
};

}  // namespace vorn::iface::ao
