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

namespace controller_sim {

class Installation {
public:
    using CountsPost = std::function<bool(const vorn::iface::ao::IAction&)>;

    /// `countsPost` says whether a post is the action's own (counted, faultable);
    /// without it every post is.
    explicit Installation(SimulatedController& controller, CountsPost countsPost = {});

    /// The servers alone, with the accessors and posts left as the stand-ins
    /// make them: for a measurement of the plug-in, which no fault touches.
    struct ServersOnly {};
    Installation(SimulatedController& controller, ServersOnly /*only*/);
    ~Installation();

    Installation(const Installation&) = delete;
    Installation& operator=(const Installation&) = delete;
    Installation(Installation&&) = delete;
    Installation& operator=(Installation&&) = delete;

    const std::shared_ptr<ConfigServer> configServer;
    const std::shared_ptr<BootAndUDServer> bootAndUDServer;
    const std::shared_ptr<SwdlServer> swdlServer;
    const std::shared_ptr<TransitionActionServer> transitionActionServer;

private:
    bool mHooks;
};

}  // namespace controller_sim
