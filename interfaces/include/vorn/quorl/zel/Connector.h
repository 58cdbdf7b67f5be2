#pragma once

#include <memory>

#include "vorn/iface/Visibility.h"
#include "vorn/quorl/zel/IBootAndUDServer.h"
#include "vorn/quorl/zel/IConfigServer.h"
#include "vorn/quorl/zel/ITransitionActionServer.h"

namespace vorn::quorl::zel {

/// Access to the controller's servers. Each accessor returns a usable handle
/// or raises; it never returns an empty one.
class VORN_PLATFORM_API Connector {
public:
    static std::shared_ptr<ITransitionActionServer> getTransitionActionServer();
    static std::shared_ptr<IBootAndUDServer> getBootAndUDServer();
    static std::shared_ptr<IConfigServer> getConfigServer();
};

}  // namespace vorn::quorl::zel
