#include <dlfcn.h>

#include <cstdio>
#include <cstring>
#include <exception>
#include <stdexcept>
#include <string>
#include <vector>

#include "ModuleRegistry.h"
#include "standin/lumo/Control.h"

namespace vorn::standin::lumo {
namespace {

// The one entry point a plug-in exports, with C linkage.
constexpr const char* kEntryPoint = "GetLumoModule";
using EntryPoint = iface::lumo::IModule* (*)(const std::string& name);

using CallbackMember = void (iface::lumo::IModule::*)();

constexpr const char* kNoDlReason = "no reason given by the dynamic loader";

[[noreturn]] void throwNotACallback(Callback callback) {
    throw std::logic_error("lumo: no lifecycle callback has the value " +
                           std::to_string(static_cast<int>(callback)));
}

CallbackMember memberOf(Callback callback) {
    using iface::lumo::IModule;
    switch (callback) {
        case Callback::initModule:
            return &IModule::initModule;
        case Callback::infraRegisterModule:
            return &IModule::infraRegisterModule;
        case Callback::registerModule:
            return &IModule::registerModule;
        case Callback::connectModule:
            return &IModule::connectModule;
        case Callback::recoverInternalModule:
            return &IModule::recoverInternalModule;
        case Callback::recoverSynchronizeModule:
            return &IModule::recoverSynchronizeModule;
        case Callback::recoverCleanupModule:
            return &IModule::recoverCleanupModule;
        case Callback::startupExternalModule:
            return &IModule::startupExternalModule;
        case Callback::prepareModule:
            return &IModule::prepareModule;
        case Callback::startModule:
            return &IModule::startModule;
        case Callback::stopModule:
            return &IModule::stopModule;
        case Callback::infraStopModule:
            return &IModule::infraStopModule;
        case Callback::disconnectModule:
            return &IModule::disconnectModule;
        case Callback::terminateModule:
            return &IModule::terminateModule;
    }
    throwNotACallback(callback);
}

std::string lastDlError() {
    const char* text = dlerror();
    return text != nullptr ? text : kNoDlReason;
}

// Asks the plug-in for its module. What the entry point raises becomes a
// LoaderError here, while the library is still open: its exception may be of
// a type the library defines, whose code is gone once the loader closes it.
iface::lumo::IModule* askEntryPoint(EntryPoint entryPoint, const std::string& file,
                                    const std::string& moduleName) {
    const std::string failed = "lumo: plug-in '" + file + "': " + kEntryPoint +
                               " raised when asked for module '" + moduleName + "': ";
    const char* const remedy = ". An entry point returns the module, or null for an unknown name.";
    try {
        return entryPoint(moduleName);
    } catch (const std::exception& error) {
        throw LoaderError(failed + error.what() + remedy);
    } catch (...) {
        throw LoaderError(failed + "unknown exception" + remedy);
    }
}

std::string quotedList(const std::vector<std::string>& names) {
    if (names.empty()) {
        return "none";
    }
    std::string result;
    for (const std::string& name : names) {
        result += (result.empty() ? "'" : ", '") + name + "'";
    }
    return result;
}

std::size_t countOf(const std::vector<Confirmation>& sent, Confirmation confirmation) {
    std::size_t count = 0;
    for (const Confirmation each : sent) {
        count += each == confirmation ? 1U : 0U;
    }
    return count;
}

}  // namespace

const std::array<Callback, kCallbackCount>& lifecycleOrder() {
    static constexpr std::array<Callback, kCallbackCount> order = {
        Callback::initModule,
        Callback::infraRegisterModule,
        Callback::registerModule,
        Callback::connectModule,
        Callback::recoverInternalModule,
        Callback::recoverSynchronizeModule,
        Callback::recoverCleanupModule,
        Callback::startupExternalModule,
        Callback::prepareModule,
        Callback::startModule,
        Callback::stopModule,
        Callback::infraStopModule,
        Callback::disconnectModule,
        Callback::terminateModule,
    };
    return order;
}

const char* callbackName(Callback callback) {
    switch (callback) {
        case Callback::initModule:
            return "initModule";
        case Callback::infraRegisterModule:
            return "infraRegisterModule";
        case Callback::registerModule:
            return "registerModule";
        case Callback::connectModule:
            return "connectModule";
        case Callback::recoverInternalModule:
            return "recoverInternalModule";
        case Callback::recoverSynchronizeModule:
            return "recoverSynchronizeModule";
        case Callback::recoverCleanupModule:
            return "recoverCleanupModule";
        case Callback::startupExternalModule:
            return "startupExternalModule";
        case Callback::prepareModule:
            return "prepareModule";
        case Callback::startModule:
            return "startModule";
        case Callback::stopModule:
            return "stopModule";
        case Callback::infraStopModule:
            return "infraStopModule";
        case Callback::disconnectModule:
            return "disconnectModule";
        case Callback::terminateModule:
            return "terminateModule";
    }
    return "<not a lifecycle callback>";
}

const char* confirmationName(Confirmation confirmation) {
    switch (confirmation) {
        case Confirmation::registerModule:
            return "confirmRegisterModule";
        case Confirmation::connectModule:
            return "confirmConnectModule";
        case Confirmation::disconnectModule:
            return "confirmDisconnectModule";
        case Confirmation::terminateModule:
            return "confirmTerminateModule";
    }
    return "<not a confirmation>";
}

std::optional<Confirmation> confirmationFor(Callback callback) {
    switch (callback) {
        case Callback::registerModule:
            return Confirmation::registerModule;
        case Callback::connectModule:
            return Confirmation::connectModule;
        case Callback::disconnectModule:
            return Confirmation::disconnectModule;
        case Callback::terminateModule:
            return Confirmation::terminateModule;
        default:
            return std::nullopt;
    }
}

std::vector<Confirmation> confirmationsOf(const iface::lumo::IModule& module) {
    return detail::confirmations(module);
}

std::vector<std::string> registeredModules() { return detail::names(); }

LoaderError::~LoaderError() = default;

PluginLoader::PluginLoader(const std::string& file, const std::string& moduleName)
    : mFile(file), mModuleName(moduleName) {
    dlerror();  // forget an older failure, so the one reported below is ours
    mHandle = dlopen(mFile.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (mHandle == nullptr) {
        throw LoaderError("lumo: cannot load plug-in '" + mFile + "': " + lastDlError() +
                          ". Check the path and that every library it needs can be found.");
    }
    try {
        dlerror();
        void* const symbol = dlsym(mHandle, kEntryPoint);
        if (symbol == nullptr) {
            throw LoaderError("lumo: plug-in '" + mFile + "' has no export '" + kEntryPoint +
                              "' (" + lastDlError() +
                              "). A module library defines it as extern \"C\" "
                              "with default visibility.");
        }
        // POSIX guarantees that dlsym's object pointer converts to the function it names.
        EntryPoint entryPoint = nullptr;
        static_assert(sizeof entryPoint == sizeof symbol);
        std::memcpy(&entryPoint, &symbol, sizeof entryPoint);

        mModule = askEntryPoint(entryPoint, mFile, mModuleName);
        if (mModule == nullptr) {
            throw LoaderError("lumo: plug-in '" + mFile + "' has no module named '" + mModuleName +
                              "'; registered modules: " + quotedList(registeredModules()) + ".");
        }
    } catch (...) {
        unload();
        throw;
    }
}

PluginLoader::~PluginLoader() { unload(); }

iface::lumo::IModule& PluginLoader::module() const {
    if (mModule == nullptr) {
        throw std::logic_error("lumo: module '" + mModuleName + "' of plug-in '" + mFile +
                               "' is gone, the plug-in was unloaded");
    }
    return *mModule;
}

const std::string& PluginLoader::file() const { return mFile; }

std::optional<Callback> PluginLoader::nextCallback() const {
    if (mNext >= kCallbackCount) {
        return std::nullopt;
    }
    return lifecycleOrder()[mNext];
}

void PluginLoader::runNext() {
    const std::optional<Callback> next = nextCallback();
    if (!next) {
        throw std::logic_error("lumo: module '" + mModuleName +
                               "' has run all its lifecycle callbacks; nothing is next");
    }
    iface::lumo::IModule& target = module();
    const std::string prefix = "lumo: module '" + mModuleName + "': " + callbackName(*next) + " ";
    const std::optional<Confirmation> required = confirmationFor(*next);
    const std::size_t confirmedBefore = required ? countOf(confirmationsOf(target), *required) : 0U;

    // The original exception stays nested inside the LoaderError for hosts
    // that need its type (std::rethrow_if_nested).
    try {
        (target.*memberOf(*next))();
    } catch (const std::exception& error) {
        std::throw_with_nested(LoaderError(prefix + "failed: " + error.what()));
    } catch (...) {
        std::throw_with_nested(LoaderError(prefix + "failed: unknown exception"));
    }

    if (required && countOf(confirmationsOf(target), *required) == confirmedBefore) {
        throw LoaderError(prefix + "did not confirm (expected " + confirmationName(*required) +
                          " as its last step)");
    }
    ++mNext;
}

void PluginLoader::runThrough(Callback last) {
    const auto& order = lifecycleOrder();
    std::size_t lastIndex = 0;
    while (lastIndex < order.size() && order[lastIndex] != last) {
        ++lastIndex;
    }
    if (lastIndex == order.size()) {
        throwNotACallback(last);
    }
    if (lastIndex < mNext) {
        throw std::logic_error("lumo: module '" + mModuleName + "': " + callbackName(last) +
                               " has already run");
    }
    while (mNext <= lastIndex) {
        runNext();
    }
}

void PluginLoader::runToEnd() {
    while (nextCallback()) {
        runNext();
    }
}

void PluginLoader::unload() noexcept {
    if (mHandle == nullptr) {
        return;
    }
    mModule = nullptr;
    void* const handle = mHandle;
    mHandle = nullptr;
    if (dlclose(handle) != 0) {
        const char* reason = dlerror();
        std::fprintf(stderr, "lumo: closing plug-in '%s' failed: %s\n", mFile.c_str(),
                     reason != nullptr ? reason : kNoDlReason);
    }
}

bool PluginLoader::loaded() const { return mHandle != nullptr; }

}  // namespace vorn::standin::lumo
