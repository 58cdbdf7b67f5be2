/*
 * Supplies the expected log of a module lifecycle and a helper for building the actual one, so
 * that in-process and plug-in tests compare against one list. A caller notes how many
 * confirmations a module has sent, runs one callback, logs its name and then appends the newer
 * confirmations. This order matters, because the expected list puts a confirmation right after its
 * callback.
 */
#pragma once

// What a module's lifecycle looks like when every callback runs in framework
// order: each callback, followed by the confirmation it sent within its call.

#include <cstddef>
#include <string>
#include <vector>

#include "standin/lumo/Control.h"
#include "vorn/iface/lumo/Module.h"

namespace lumo_test {

// Fourteen callbacks and four confirmations, 18 entries. The list is a function-local static,
// built on the first call, so the returned reference stays valid for later callers.
inline const std::vector<std::string>& lifecycleWithConfirmations() {
    static const std::vector<std::string> expected = {"initModule",
                                                      "infraRegisterModule",
                                                      "registerModule",
                                                      "confirmRegisterModule",
                                                      "connectModule",
                                                      "confirmConnectModule",
                                                      "recoverInternalModule",
                                                      "recoverSynchronizeModule",
                                                      "recoverCleanupModule",
                                                      "startupExternalModule",
                                                      "prepareModule",
                                                      "startModule",
                                                      "stopModule",
                                                      "infraStopModule",
                                                      "disconnectModule",
                                                      "confirmDisconnectModule",
                                                      "terminateModule",
                                                      "confirmTerminateModule"};
    return expected;
}

/// Appends to `log` the confirmations `module` sent after its first `sentBefore`.
inline void appendConfirmationsSince(std::vector<std::string>& log,
                                     const vorn::iface::lumo::IModule& module,
                                     std::size_t sentBefore) {
    const auto sent = vorn::standin::lumo::confirmationsOf(module);
    // With sentBefore 1 and two confirmations sent, only index 1 is appended; with nothing new the
    // loop does not run.
    for (std::size_t index = sentBefore; index < sent.size(); ++index) {
        log.emplace_back(vorn::standin::lumo::confirmationName(sent[index]));
    }
}

}  // namespace lumo_test
