#include "simulated_controller/ConfigServer.h"

namespace controller_sim {

bool ConfigServer::isEswApplicationStarted() {
    mController.enter(Operation::isEswApplicationStarted, "");
    const bool started = mController.state().applicationStarted;
    mController.observer().returned(Operation::isEswApplicationStarted, "", boolText(started));
    return started;
}

void ConfigServer::reportBootUDError(int code) {
    const std::string arguments = std::to_string(code);
    mController.enter(Operation::reportBootUDError, arguments);
    mController.change([code](ServerState& state) { state.bootUDErrors.push_back(code); });
    mController.observer().returned(Operation::reportBootUDError, arguments, "");
}

bool ConfigServer::isEswInstallRequired() {
    mController.enter(Operation::isEswInstallRequired, "");
    const bool required = mController.state().installRequired;
    mController.observer().returned(Operation::isEswInstallRequired, "", boolText(required));
    return required;
}

void ConfigServer::setEswInstallRequired(bool required) {
    mController.enter(Operation::setEswInstallRequired, boolText(required));
    mController.change([required](ServerState& state) { state.installRequired = required; });
    mController.observer().returned(Operation::setEswInstallRequired, boolText(required), "");
}

std::uint32_t ConfigServer::getInstallArgument() {
    mController.enter(Operation::getInstallArgument, "");
    const std::uint32_t argument = mController.state().installArgument;
    mController.observer().returned(Operation::getInstallArgument, "", std::to_string(argument));
    return argument;
}

void ConfigServer::notifySwDownloadDone() {
    mController.enter(Operation::notifySwDownloadDone, "");
    mController.change([](ServerState& state) { ++state.downloadsDone; });
    mController.observer().returned(Operation::notifySwDownloadDone, "", "");
}

bool ConfigServer::refreshState() {
    mController.enter(Operation::refreshState, "");
    const bool changed = mController.state().refreshResult;
    mController.observer().returned(Operation::refreshState, "", boolText(changed));
    return changed;
}

std::string ConfigServer::getSwdlDirectory() {
    mController.enter(Operation::getSwdlDirectory, "");
    std::string directory = mController.state().swdlDirectory;
    mController.observer().returned(Operation::getSwdlDirectory, "", quoted(directory));
    return directory;
}

}  // namespace controller_sim
