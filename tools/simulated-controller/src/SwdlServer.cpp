/*
 * Passes the flag through enter, where an armed fault may throw, and otherwise reports the return.
 */
#include "simulated_controller/SwdlServer.h"

namespace simulated_controller {

void SwdlServer::setSwDownloadActive(bool active) {
    const Arguments arguments = {active};
    mController.enter(Operation::setSwDownloadActive, arguments);
    mController.observer().returned(Operation::setSwDownloadActive, arguments, {});
}

}  // namespace simulated_controller
