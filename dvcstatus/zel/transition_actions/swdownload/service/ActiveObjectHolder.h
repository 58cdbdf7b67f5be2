#pragma once

#include <memory>

#include "service/NullService.h"
#include "vorn/iface/ao/IActiveObject.h"

namespace vorn::service {

/// Owns the action's private active object, to which each execution posts
/// its completion report, and the service it was created with. The members
/// are destroyed in reverse order: the active object goes first.
class ActiveObjectHolder {
public:
    ActiveObjectHolder();
    ~ActiveObjectHolder();

    ActiveObjectHolder(const ActiveObjectHolder&) = delete;
    ActiveObjectHolder& operator=(const ActiveObjectHolder&) = delete;
    ActiveObjectHolder(ActiveObjectHolder&&) = delete;
    ActiveObjectHolder& operator=(ActiveObjectHolder&&) = delete;

    std::shared_ptr<NullService> mNullService;
    std::shared_ptr<iface::ao::IActiveObject> mActiveObject;
};

}  // namespace vorn::service
