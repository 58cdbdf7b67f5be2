#include "simulated_controller/ConfigServer.h"

namespace controller_sim {

bool ConfigServer::isEswApplicationStarted() {
    mController.enter(Operation::isEswApplicationStarted);
    const bool started = mController.state().applicationStarted;
    mController.observer().returned(Operation::isEswApplicationStarted, {}, {started, {}});
    return started;
}

void ConfigServer::reportBootUDError(int code) {
    const Arguments arguments = {std::int64_t{code}};
    mController.enter(Operation::reportBootUDError, arguments);
    mController.change([code](ServerState& state) { state.bootUDErrors.push_back(code); });
    mController.observer().returned(Operation::reportBootUDError, arguments, {});
}

bool ConfigServer::isEswInstallRequired() {
    mController.enter(Operation::isEswInstallRequired);
    const bool required = mController.state().installRequired;
    mController.observer().returned(Operation::isEswInstallRequired, {}, {required, {}});
    return required;
}

void ConfigServer::setEswInstallRequired(bool required) {
    const Arguments arguments = {required};
    mController.enter(Operation::setEswInstallRequired, arguments);
    mController.change([required](ServerState& state) { state.installRequired = required; });
    mController.observer().returned(Operation::setEswInstallRequired, arguments, {});
}

std::uint32_t ConfigServer::getInstallArgument() {
    mController.enter(Operation::getInstallArgument);
    const std::uint32_t argument = mController.state().installArgument;
    mController.observer().returned(Operation::getInstallArgument, {},
                                    {std::int64_t{argument}, {}});
    return argument;
}

void ConfigServer::notifySwDownloadDone() {
    mController.enter(Operation::notifySwDownloadDone);
    mController.change([](ServerState& state) { ++state.downloadsDone; });
    mController.observer().returned(Operation::notifySwDownloadDone, {}, {});
}

bool ConfigServer::refreshState() {
    mController.enter(Operation::refreshState);
    const bool changed = mController.state().refreshResult;
    mController.observer().returned(Operation::refreshState, {}, {changed, {}});
    return changed;
}

std::string ConfigServer::getSwdlDirectory() {
    mController.enter(Operation::getSwdlDirectory);
    std::string directory = mController.state().swdlDirectory;
    mController.observer().returned(Operation::getSwdlDirectory, {}, {directory, {}});
    return directory;
}

}  // namespace controller_sim
