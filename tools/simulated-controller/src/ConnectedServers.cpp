#include "simulated_controller/ConnectedServers.h"

#include <typeinfo>
#include <utility>

#include <boost/core/demangle.hpp>

#include "standin/ao/Control.h"
#include "standin/morv/Control.h"
#include "standin/zel/Control.h"

namespace simulated_controller {

ConnectedServers::ConnectedServers(SimulatedController& controller, ServersOnly /*only*/)
    : configServer(std::make_shared<ConfigServer>(controller)),
      bootAndUDServer(std::make_shared<BootAndUDServer>(controller)),
      swdlServer(std::make_shared<SwdlServer>(controller)),
      transitionActionServer(std::make_shared<TransitionActionServer>(controller)),
      mHooks(false) {
    vorn::standin::zel::installConfigServer(configServer);
    vorn::standin::zel::installBootAndUDServer(bootAndUDServer);
    vorn::standin::zel::installTransitionActionServer(transitionActionServer);
    vorn::standin::morv::installSwdlServer(swdlServer);
}

// The delegated constructor has finished before this body runs, so the destructor cleans up even
// if setting an observer throws. The observers hold a plain pointer, so the controller must
// outlive this object.
ConnectedServers::ConnectedServers(SimulatedController& controller, CountsPost countsPost)
    : ConnectedServers(controller, ServersOnly{}) {
    mHooks = true;
    SimulatedController* const sim = &controller;
    vorn::standin::zel::setAccessObserver(
        [sim](vorn::standin::zel::Accessor accessor) { sim->enter(operationOf(accessor)); });
    vorn::standin::morv::setAccessObserver([sim] { sim->enter(Operation::getSwdlServer); });
    vorn::standin::ao::setPostObserver(
        [sim, counts = std::move(countsPost)](const vorn::iface::ao::IAction& action) {
            const Arguments posted = {Object{boost::core::demangle(typeid(action).name())}};
            // An empty countsPost passes true for each action. An exception from enter skips the
            // report of the return.
            sim->enter(Operation::post, posted, !counts || counts(action));
            sim->observer().returned(Operation::post, posted, {});
        });
}

ConnectedServers::~ConnectedServers() {
    // An object built with ServersOnly set no observers and leaves those in place alone.
    if (mHooks) {
        vorn::standin::ao::setPostObserver({});
        vorn::standin::morv::setAccessObserver({});
        vorn::standin::zel::setAccessObserver({});
    }
    vorn::standin::morv::installSwdlServer(nullptr);
    vorn::standin::zel::uninstallAll();
}

}  // namespace simulated_controller
