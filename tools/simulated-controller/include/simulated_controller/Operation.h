#pragma once

// The operations of the simulated controller: every place where the action
// reaches outside itself, named in the controller's own words
// ("ConfigServer.setEswInstallRequired"). The one table of these names and
// of the spellings scenario files used before them lives in Operation.cpp;
// record kinds are named by the rilk stand-in's kindName.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "simulated_controller/Value.h"
#include "standin/zel/Control.h"

namespace simulated_controller {

enum class Operation {
    getTransitionActionServer,
    getBootAndUDServer,
    getConfigServer,
    getSwdlServer,
    registerClient,
    unregisterClient,
    refreshState,
    isEswApplicationStarted,
    isEswInstallRequired,
    setEswInstallRequired,
    getInstallArgument,
    notifySwDownloadDone,
    reportBootUDError,
    getSwdlDirectory,
    startApplication,
    installFile,
    setSwDownloadActive,
    post,
};

/// "ConfigServer.setEswInstallRequired", "Connector.getSwdlServer", ...
const char* operationName(Operation operation);

/// The method alone: "setEswInstallRequired".
const char* methodName(Operation operation);

/// Every operation's name, in the order of Operation.
const std::vector<std::string>& operationNames();

/// The operation called `name`, by its name or by a former spelling
/// ("cfg.setEswInstallRequired", "connector.getSwdlServer", "ao.post").
std::optional<Operation> operationFromName(const std::string& name);

/// A connector accessor of the stand-ins is one of the operations.
Operation operationOf(vorn::standin::zel::Accessor accessor);

/// Whether `operation` is a connector accessor (noise in most logs).
bool isAccessor(Operation operation);

/// "operation(arguments)", the one way a call is written in every log.
std::string callText(Operation operation, const Arguments& arguments);
/// The same for a call that is no server's (evaluateState) or a method alone.
std::string callText(std::string_view name, const Arguments& arguments);

}  // namespace simulated_controller
