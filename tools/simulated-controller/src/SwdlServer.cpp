/*
 * Reports the download flag to the observer on entry and return; a fault thrown on entry skips the
 * return report.
 */
#include "simulated_controller/SwdlServer.h"

namespace controller_sim {

void SwdlServer::setSwDownloadActive(bool active) {
    const Arguments arguments = {active};
    mController.enter(Operation::setSwDownloadActive, arguments);
    mController.observer().returned(Operation::setSwDownloadActive, arguments, {});
}

}  // namespace controller_sim
