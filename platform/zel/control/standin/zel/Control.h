#pragma once

// Control side of the zel connector stand-in: hosts and tests install the
// servers that the connector's accessors hand out.

#include <functional>
#include <memory>

#include "vorn/iface/Visibility.h"
#include "vorn/quorl/zel/Connector.h"

namespace vorn::standin::zel {

/// Installs a server (null uninstalls it). Thread-safe.
VORN_PLATFORM_API void installTransitionActionServer(
    std::shared_ptr<quorl::zel::ITransitionActionServer> server);
VORN_PLATFORM_API void installBootAndUDServer(std::shared_ptr<quorl::zel::IBootAndUDServer> server);
VORN_PLATFORM_API void installConfigServer(std::shared_ptr<quorl::zel::IConfigServer> server);
VORN_PLATFORM_API void uninstallAll();

enum class Accessor { transitionActionServer, bootAndUDServer, configServer };

VORN_PLATFORM_API const char* accessorName(Accessor accessor);

/// Called by every accessor on the calling thread before it hands out its
/// server; an exception it raises leaves the accessor (fault injection).
using AccessObserver = std::function<void(Accessor accessor)>;
VORN_PLATFORM_API AccessObserver setAccessObserver(AccessObserver observer);

}  // namespace vorn::standin::zel
