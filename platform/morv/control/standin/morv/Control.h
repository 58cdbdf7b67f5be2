#pragma once

// Control side of the morv connector stand-in.

#include <functional>
#include <memory>

#include "vorn/iface/Visibility.h"
#include "vorn/quorl/morv/Connector.h"

namespace vorn::standin::morv {

/// Installs the software-download server (null uninstalls it). Thread-safe.
VORN_PLATFORM_API void installSwdlServer(std::shared_ptr<quorl::morv::ISwdlServer> server);

/// Called by getSwdlServer() before it hands out its server; an exception it
/// raises leaves the accessor (fault injection).
using AccessObserver = std::function<void()>;
VORN_PLATFORM_API AccessObserver setAccessObserver(AccessObserver observer);

}  // namespace vorn::standin::morv
