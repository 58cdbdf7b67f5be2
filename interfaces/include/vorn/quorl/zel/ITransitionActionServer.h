#pragma once

#include <memory>

#include "vorn/iface/IReference.h"
#include "vorn/quorl/zel/ITransitionActionClient.h"

namespace vorn::quorl::zel {

/// The controller's transition-action server: runs the registered actions at
/// each state transition.
struct VORN_PLATFORM_API ITransitionActionServer : iface::IReference {
    ~ITransitionActionServer() override;

    /// From now on the server calls `client` at each transition.
    virtual void registerClient(std::shared_ptr<ITransitionActionClient> client) = 0;
    /// The server stops calling `client` and drops what it kept of it.
    virtual void unregisterClient(std::shared_ptr<ITransitionActionClient> client) = 0;
};

}  // namespace vorn::quorl::zel
