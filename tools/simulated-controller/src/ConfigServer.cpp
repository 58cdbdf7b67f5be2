#include "simulated_controller/ConfigServer.h"

#include <string>
#include <type_traits>
#include <utility>

namespace simulated_controller {
namespace {

// A call that answers from the servers' state: entered first (it may raise
// a forced fault), then the state is read and the answer reported.
template <typename Read>
auto answer(SimulatedController& controller, Operation operation, Read read) {
    controller.enter(operation);
    auto value = controller.read(read);
    using Answer = std::decay_t<decltype(value)>;
    // Booleans and strings go into a Value as they are. Another answer, such as the std::uint32_t
    // of getInstallArgument, is widened with braces, which reject at compile time a type that
    // std::int64_t cannot hold in full.
    if constexpr (std::is_same_v<Answer, bool> || std::is_same_v<Answer, std::string>) {
        controller.observer().returned(operation, {}, {Value{value}, {}});
    } else {
        controller.observer().returned(operation, {}, {Value{std::int64_t{value}}, {}});
    }
    return value;
}

// A call that changes the servers' state.
template <typename Change>
void change(SimulatedController& controller, Operation operation, const Arguments& arguments,
            Change&& changeState) {
    controller.enter(operation, arguments);
    controller.change(std::forward<Change>(changeState));
    controller.observer().returned(operation, arguments, {});
}

}  // namespace

bool ConfigServer::isEswApplicationStarted() {
    return answer(mController, Operation::isEswApplicationStarted,
                  [](const ServerState& state) { return state.applicationStarted; });
}

void ConfigServer::reportBootUDError(int code) {
    // Codes are appended, so repeated reports of one code all stay, in call order.
    change(mController, Operation::reportBootUDError, {std::int64_t{code}},
           [code](ServerState& state) { state.bootUDErrors.push_back(code); });
}

bool ConfigServer::isEswInstallRequired() {
    return answer(mController, Operation::isEswInstallRequired,
                  [](const ServerState& state) { return state.installRequired; });
}

void ConfigServer::setEswInstallRequired(bool required) {
    change(mController, Operation::setEswInstallRequired, {required},
           [required](ServerState& state) { state.installRequired = required; });
}

std::uint32_t ConfigServer::getInstallArgument() {
    return answer(mController, Operation::getInstallArgument,
                  [](const ServerState& state) { return state.installArgument; });
}

void ConfigServer::notifySwDownloadDone() {
    change(mController, Operation::notifySwDownloadDone, {},
           [](ServerState& state) { ++state.downloadsDone; });
}

bool ConfigServer::refreshState() {
    // Only reads: the result is the value already in the state, and nothing is recomputed.
    return answer(mController, Operation::refreshState,
                  [](const ServerState& state) { return state.refreshResult; });
}

std::string ConfigServer::getSwdlDirectory() {
    return answer(mController, Operation::getSwdlDirectory,
                  [](const ServerState& state) { return state.swdlDirectory; });
}

}  // namespace simulated_controller
