#include "simulated_controller/SwdlServer.h"

namespace controller_sim {

void SwdlServer::setSwDownloadActive(bool active) {
    mController.enter(Operation::setSwDownloadActive, boolText(active));
    mController.observer().returned(Operation::setSwDownloadActive, boolText(active), "");
}

}  // namespace controller_sim
