#pragma once

#include "vorn/iface/IReference.h"

namespace vorn::iface::ao {

/// A unit of work that an active object runs on its own thread.
struct VORN_PLATFORM_API IAction : IReference {
    ~IAction() override;
    virtual void execute() = 0;
};

}  // namespace vorn::iface::ao
