#pragma once

#include <memory>

#include "vorn/iface/Visibility.h"
#include "vorn/quorl/morv/ISwdlServer.h"

namespace vorn::quorl::morv {

/// Access to the software-download server. Returns a usable handle or raises;
/// never an empty one.
class VORN_PLATFORM_API Connector {
public:
    static std::shared_ptr<ISwdlServer> getSwdlServer();
};

}  // namespace vorn::quorl::morv
