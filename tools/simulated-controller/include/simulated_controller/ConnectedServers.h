#pragma once

// The four servers of a simulated controller, installed in the connector
// stand-ins for the installation's lifetime, with the accessors and the
// active objects' posts counted and faulted as calls of the controller.

#include <functional>
#include <memory>

#include "simulated_controller/BootAndUDServer.h"
#include "simulated_controller/ConfigServer.h"
#include "simulated_controller/SwdlServer.h"
#include "simulated_controller/TransitionActionServer.h"
#include "vorn/iface/ao/IAction.h"

namespace simulated_controller {

class ConnectedServers {
public:
    using CountsPost = std::function<bool(const vorn::iface::ao::IAction&)>;

    /// `countsPost` says whether a post is the action's own (counted, faultable);
    /// without it every post is.
    explicit ConnectedServers(SimulatedController& controller, CountsPost countsPost = {});

    /// The servers alone, with the accessors and posts left as the stand-ins
    /// make them: for a measurement of the plug-in, which no fault touches.
    struct ServersOnly {};
    ConnectedServers(SimulatedController& controller, ServersOnly /*only*/);
    ~ConnectedServers();

    ConnectedServers(const ConnectedServers&) = delete;
    ConnectedServers& operator=(const ConnectedServers&) = delete;
    ConnectedServers(ConnectedServers&&) = delete;
    ConnectedServers& operator=(ConnectedServers&&) = delete;

    const std::shared_ptr<ConfigServer> configServer;
    const std::shared_ptr<BootAndUDServer> bootAndUDServer;
    const std::shared_ptr<SwdlServer> swdlServer;
    const std::shared_ptr<TransitionActionServer> transitionActionServer;

private:
    bool mHooks;
};

}  // namespace simulated_controller
