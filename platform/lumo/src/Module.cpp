/*
 * Supplies the default behaviour of a module: it enters the process-wide registry on construction,
 * leaves it on destruction, and answers the four callbacks that owe a confirmation by sending it.
 * The other callbacks do nothing. Confirmations are recorded in the registry, where the loader
 * counts them before and after such a callback.
 */
#include "vorn/iface/lumo/Module.h"

#include "ModuleRegistry.h"

namespace vorn::iface::lumo {

IModule::~IModule() = default;

// The entry is made before a derived class's constructor body runs, so GetModule can already
// return this address then.
Module::Module(const std::string& name) : mName(name) {
    standin::lumo::detail::registerModule(*this, mName);
}

Module::~Module() { standin::lumo::detail::unregisterModule(*this); }

void Module::initModule() {}
void Module::infraRegisterModule() {}
// An override has to confirm itself or call this default, or PluginLoader::runNext raises
// LoaderError.
void Module::registerModule() { confirmRegisterModule(); }
void Module::connectModule() { confirmConnectModule(); }
void Module::recoverInternalModule() {}
void Module::recoverSynchronizeModule() {}
void Module::recoverCleanupModule() {}
void Module::startupExternalModule() {}
void Module::prepareModule() {}
void Module::startModule() {}
void Module::stopModule() {}
void Module::infraStopModule() {}
void Module::disconnectModule() { confirmDisconnectModule(); }
void Module::terminateModule() { confirmTerminateModule(); }

const std::string& Module::moduleName() const { return mName; }

IModule* Module::GetModule(const std::string& name) {
    return standin::lumo::detail::findModule(name);
}

void Module::confirmRegisterModule() {
    standin::lumo::detail::recordConfirmation(*this, standin::lumo::Confirmation::registerModule);
}

void Module::confirmConnectModule() {
    standin::lumo::detail::recordConfirmation(*this, standin::lumo::Confirmation::connectModule);
}

void Module::confirmDisconnectModule() {
    standin::lumo::detail::recordConfirmation(*this, standin::lumo::Confirmation::disconnectModule);
}

void Module::confirmTerminateModule() {
    standin::lumo::detail::recordConfirmation(*this, standin::lumo::Confirmation::terminateModule);
}

}  // namespace vorn::iface::lumo
