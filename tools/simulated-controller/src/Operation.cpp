#include "simulated_controller/Operation.h"

#include <algorithm>
#include <cstring>
#include <iterator>

#include "simulated_controller/NamedValues.h"

namespace simulated_controller {

namespace {

// Both spellings are accepted as input, but operationName gives only the current one.
struct OperationRow {
    Operation operation;
    const char* name;
    const char* formerName;  // how scenario files spelled it before
};

// clang-format off
constexpr OperationRow kOperations[] = {
    // operation                             name                                        former name
    {Operation::getTransitionActionServer,   "Connector.getTransitionActionServer",       "connector.getTransitionActionServer"},
    {Operation::getBootAndUDServer,          "Connector.getBootAndUDServer",              "connector.getBootAndUDServer"},
    {Operation::getConfigServer,             "Connector.getConfigServer",                 "connector.getConfigServer"},
    {Operation::getSwdlServer,               "Connector.getSwdlServer",                   "connector.getSwdlServer"},
    {Operation::registerClient,              "TransitionActionServer.registerClient",     "tas.registerClient"},
    {Operation::unregisterClient,            "TransitionActionServer.unregisterClient",   "tas.unregisterClient"},
    {Operation::refreshState,                "ConfigServer.refreshState",                 "cfg.refreshState"},
    {Operation::isEswApplicationStarted,     "ConfigServer.isEswApplicationStarted",      "cfg.isEswApplicationStarted"},
    {Operation::isEswInstallRequired,        "ConfigServer.isEswInstallRequired",         "cfg.isEswInstallRequired"},
    {Operation::setEswInstallRequired,       "ConfigServer.setEswInstallRequired",        "cfg.setEswInstallRequired"},
    {Operation::getInstallArgument,          "ConfigServer.getInstallArgument",           "cfg.getInstallArgument"},
    {Operation::notifySwDownloadDone,        "ConfigServer.notifySwDownloadDone",         "cfg.notifySwDownloadDone"},
    {Operation::reportBootUDError,           "ConfigServer.reportBootUDError",            "cfg.reportBootUDError"},
    {Operation::getSwdlDirectory,            "ConfigServer.getSwdlDirectory",             "cfg.getSwdlDirectory"},
    {Operation::startApplication,            "BootAndUDServer.startApplication",          "bud.startApplication"},
    {Operation::installFile,                 "BootAndUDServer.installFile",               "bud.installFile"},
    {Operation::setSwDownloadActive,         "SwdlServer.setSwDownloadActive",            "swdl.setSwDownloadActive"},
    {Operation::post,                        "ActiveObject.post",                         "ao.post"},
};

struct AccessorRow {
    vorn::standin::zel::Accessor accessor;
    Operation operation;
};

constexpr AccessorRow kAccessors[] = {
    {vorn::standin::zel::Accessor::transitionActionServer, Operation::getTransitionActionServer},
    {vorn::standin::zel::Accessor::bootAndUDServer,        Operation::getBootAndUDServer},
    {vorn::standin::zel::Accessor::configServer,           Operation::getConfigServer},
};

// clang-format on

const OperationRow& rowOf(Operation operation) {
    return rowWhere(kOperations, &OperationRow::operation, operation);
}

}  // namespace

const char* operationName(Operation operation) { return rowOf(operation).name; }

const char* methodName(Operation operation) {
    const char* name = operationName(operation);
    // Cuts after the last dot, so "ConfigServer.refreshState" gives "refreshState". The result
    // points into the table's literal: it stays valid and must not be freed.
    const char* dot = std::strrchr(name, '.');
    return dot == nullptr ? name : dot + 1;
}

const std::vector<std::string>& operationNames() {
    // Collected once, on the first call; later calls return the same vector.
    static const std::vector<std::string> names = namesOf(kOperations);
    return names;
}

std::optional<Operation> operationFromName(const std::string& name) {
    for (const OperationRow& row : kOperations) {
        // These compare the text, with case: "cfg.refreshState" and "ConfigServer.refreshState"
        // both give Operation::refreshState, while "configserver.refreshState" matches no row.
        if (name == row.name || name == row.formerName) {
            return row.operation;
        }
    }
    return std::nullopt;
}

Operation operationOf(vorn::standin::zel::Accessor accessor) {
    for (const AccessorRow& row : kAccessors) {
        if (row.accessor == accessor) {
            return row.operation;
        }
    }
    // Reached only by an accessor without a row. A new one needs its row above, or its calls count
    // as getConfigServer.
    return Operation::getConfigServer;
}

// Lists the four Connector operations by hand. It is not derived from the names, so a new
// Connector operation has to be added here as well as in the table.
bool isAccessor(Operation operation) {
    return operation == Operation::getTransitionActionServer ||
           operation == Operation::getBootAndUDServer || operation == Operation::getConfigServer ||
           operation == Operation::getSwdlServer;
}

std::string callText(std::string_view name, const Arguments& arguments) {
    std::string text;
    // Room for the name and the two parentheses; arguments make the string grow as needed.
    text.reserve(name.size() + 2);
    text.append(name);
    text += '(';
    for (const Value& argument : arguments) {
        // Compares addresses, not values, to find the first argument, so two equal arguments still
        // get their comma, as in "f(1, 1)". Without arguments the loop body never runs, front() is
        // not called on an empty list, and the text is "f()".
        if (&argument != &arguments.front()) {
            text += ", ";
        }
        text += renderValue(argument);
    }
    text += ')';
    return text;
}

std::string callText(Operation operation, const Arguments& arguments) {
    return callText(operationName(operation), arguments);
}

}  // namespace simulated_controller
