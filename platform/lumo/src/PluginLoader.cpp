/*
 * Opens a plug-in library, gets a module from its entry point and drives that module through a
 * fixed table of callbacks. The constructor leaves the handle, the library's base address and the
 * module pointer; runNext takes the callback at mNext and moves on only on success, and runThrough
 * and runToEnd repeat it. Confirmations travel through the registry, which the module writes and
 * runNext counts. Before closing the library, unload looks among the lent objects for those of
 * this plug-in and keeps it open if it finds one. A loader has no lock, so calls on it must not
 * overlap.
 */
#include <cxxabi.h>
#include <dlfcn.h>

#include <algorithm>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <iterator>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <typeinfo>
#include <vector>

#include <boost/algorithm/string/join.hpp>

#include "Lent.h"
#include "ModuleRegistry.h"
#include "standin/lumo/Control.h"
#include "vorn/iface/lumo/EntryPoint.h"

namespace vorn::standin::lumo {
namespace {

constexpr const char* kEntryPoint = iface::lumo::kEntryPointName;
using iface::lumo::EntryPoint;

using CallbackMember = void (iface::lumo::IModule::*)();

// dlerror returns null when it has nothing to report, and neither std::string nor %s may be given
// null.
constexpr const char* kNoDlReason = "no reason given by the dynamic loader";

// The lifecycle: every callback in the order the framework calls it, with
// its name, the module's member it calls and the confirmation it must send.
struct LifecycleRow {
    Callback callback{};
    const char* name = nullptr;
    CallbackMember member = nullptr;
    std::optional<Confirmation> confirmation;
};

using iface::lumo::IModule;
// clang-format off
const LifecycleRow kLifecycle[] = {
    {Callback::initModule,               "initModule",               &IModule::initModule,               std::nullopt},
    {Callback::infraRegisterModule,      "infraRegisterModule",      &IModule::infraRegisterModule,      std::nullopt},
    {Callback::registerModule,           "registerModule",           &IModule::registerModule,           Confirmation::registerModule},
    {Callback::connectModule,            "connectModule",            &IModule::connectModule,            Confirmation::connectModule},
    {Callback::recoverInternalModule,    "recoverInternalModule",    &IModule::recoverInternalModule,    std::nullopt},
    {Callback::recoverSynchronizeModule, "recoverSynchronizeModule", &IModule::recoverSynchronizeModule, std::nullopt},
    {Callback::recoverCleanupModule,     "recoverCleanupModule",     &IModule::recoverCleanupModule,     std::nullopt},
    {Callback::startupExternalModule,    "startupExternalModule",    &IModule::startupExternalModule,    std::nullopt},
    {Callback::prepareModule,            "prepareModule",            &IModule::prepareModule,            std::nullopt},
    {Callback::startModule,              "startModule",              &IModule::startModule,              std::nullopt},
    {Callback::stopModule,               "stopModule",               &IModule::stopModule,               std::nullopt},
    {Callback::infraStopModule,          "infraStopModule",          &IModule::infraStopModule,          std::nullopt},
    {Callback::disconnectModule,         "disconnectModule",         &IModule::disconnectModule,         Confirmation::disconnectModule},
    {Callback::terminateModule,          "terminateModule",          &IModule::terminateModule,          Confirmation::terminateModule},
};
// clang-format on
static_assert(std::size(kLifecycle) == kCallbackCount, "every callback has one row");

// An enum value can be cast from an int, so a miss is possible: 14 matches no row and raises
// std::logic_error ending in "14".
const LifecycleRow& rowOf(Callback callback) {
    for (const LifecycleRow& row : kLifecycle) {
        if (row.callback == callback) {
            return row;
        }
    }
    throw std::logic_error("lumo: no lifecycle callback has the value " +
                           std::to_string(static_cast<int>(callback)));
}

CallbackMember memberOf(Callback callback) { return rowOf(callback).member; }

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
        // Only the text is carried over, with no nested exception as in runNext, because the
        // constructor closes the library next.
        throw LoaderError(failed + error.what() + remedy);
    } catch (...) {
        throw LoaderError(failed + "unknown exception" + remedy);
    }
}

std::string demangled(const char* name) {
    int status = 0;
    // The demangler allocates with malloc, so its result is released with free; a name it rejects
    // is returned as it was.
    const std::unique_ptr<char, void (*)(void*)> readable(
        abi::__cxa_demangle(name, nullptr, nullptr, &status), std::free);
    return status == 0 && readable ? readable.get() : name;
}

std::string quotedList(const std::vector<std::string>& names) {
    if (names.empty()) {
        return "none";
    }
    return "'" + boost::algorithm::join(names, "', '") + "'";
}

}  // namespace

// Built from the table once, so a position in this array is also the row in the table, and what
// mNext counts.
const std::array<Callback, kCallbackCount>& lifecycleOrder() {
    static const std::array<Callback, kCallbackCount> order = [] {
        std::array<Callback, kCallbackCount> callbacks{};
        for (std::size_t i = 0; i < kCallbackCount; ++i) {
            callbacks[i] = kLifecycle[i].callback;
        }
        return callbacks;
    }();
    return order;
}

// Does not throw as rowOf does, since the loader puts the name into its messages; an unlisted
// value gets a placeholder.
const char* callbackName(Callback callback) {
    for (const LifecycleRow& row : kLifecycle) {
        if (row.callback == callback) {
            return row.name;
        }
    }
    return "<not a lifecycle callback>";
}

// There is no default label, so that compilers can warn when a new enumerator has no case; a value
// cast from elsewhere reaches the placeholder.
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
    return rowOf(callback).confirmation;
}

std::vector<Confirmation> confirmationsOf(const iface::lumo::IModule& module) {
    return detail::confirmations(module);
}

std::vector<std::string> registeredModules() { return detail::names(); }

LoaderError::~LoaderError() = default;

PluginLoader::PluginLoader(const std::string& file, const std::string& moduleName)
    : PluginLoader(file, moduleName, file) {}

PluginLoader::PluginLoader(const std::string& file, const std::string& moduleName,
                           const std::string& openPath)
    : mFile(file), mModuleName(moduleName) {
    dlerror();  // forget an older failure, so the one reported below is ours
    // RTLD_NOW makes an unresolved function fail here and not in the middle of a callback.
    // RTLD_LOCAL keeps the plug-in's symbols out of look-ups by libraries loaded later, so equally
    // named exports of several plug-ins do not mix.
    mHandle = dlopen(openPath.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (mHandle == nullptr) {
        throw LoaderError("lumo: cannot load plug-in '" + mFile + "': " + lastDlError() +
                          ". Check the path and that every library it needs can be found.");
    }
    // An exception that leaves this constructor skips the destructor, so the catch block below has
    // to close the library.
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
        Dl_info library{};
        // Recorded before the entry point runs, so that unload can already recognise the plug-in's
        // objects if that call fails. The base stays null when dladdr finds nothing.
        if (dladdr(symbol, &library) != 0) {
            mBase = library.dli_fbase;
        }

        mModule = askEntryPoint(entryPoint, mFile, mModuleName);
        if (mModule == nullptr) {
            // The list is taken while the library is open, so it includes modules the library has
            // registered; it also covers those of other plug-ins, as the registry is process-wide.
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

// Answers from mNext alone, so it can still name a callback after unload; runNext then raises from
// module().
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
    const auto confirmed = [&target, required] {
        const std::vector<Confirmation> sent = confirmationsOf(target);
        return std::count(sent.begin(), sent.end(), *required);
    };
    // Confirmations from earlier runs stay in the registry, so the count before the call is the
    // baseline. If connectModule confirmed once and then threw, a retry starts at 1 and has to
    // reach 2; merely finding a confirmation would not prove that this run sent it.
    const std::ptrdiff_t confirmedBefore = required ? confirmed() : 0;

    // The original exception stays nested inside the LoaderError for hosts
    // that need its type (std::rethrow_if_nested).
    try {
        (target.*memberOf(*next))();
    } catch (const std::exception& error) {
        std::throw_with_nested(LoaderError(prefix + "failed: " + error.what()));
    } catch (...) {
        std::throw_with_nested(LoaderError(prefix + "failed: unknown exception"));
    }

    if (required && confirmed() == confirmedBefore) {
        throw LoaderError(prefix + "did not confirm (expected " + confirmationName(*required) +
                          " as its last step)");
    }
    // Reached only when the callback returned and a confirmation it owed has come, so the next
    // runNext tries a failed callback again.
    ++mNext;
}

void PluginLoader::runThrough(Callback last) {
    const auto& order = lifecycleOrder();
    const auto found = std::find(order.begin(), order.end(), last);
    if (found == order.end()) {
        throw std::logic_error("lumo: no lifecycle callback has the value " +
                               std::to_string(static_cast<int>(last)));
    }
    const auto lastIndex = static_cast<std::size_t>(found - order.begin());
    if (lastIndex < mNext) {
        throw std::logic_error("lumo: module '" + mModuleName + "': " + callbackName(last) +
                               " has already run");
    }
    // With mNext at 2, asking for startModule (index 9) runs eight callbacks, 2 to 9, and leaves
    // mNext at 10; asking for it again then raises above. A failure ends the loop with mNext at
    // the failed callback.
    while (mNext <= lastIndex) {
        runNext();
    }
}

void PluginLoader::runToEnd() {
    while (nextCallback()) {
        runNext();
    }
}

std::vector<std::string> PluginLoader::heldObjects() const {
    std::vector<std::string> held;
    // Without the base address no object can be matched to this library, so the list is empty.
    if (mHandle == nullptr || mBase == nullptr) {
        return held;
    }
    // An object is the plug-in's when its dynamic type is: the type's
    // typeinfo lies in the library.
    for (const detail::LentObject& lent : detail::lentObjects()) {
        // The list being walked owns a reference to each object, so none can be destroyed while
        // its type is read.
        const iface::IReference& object = *lent.object;
        const std::type_info& type = typeid(object);
        Dl_info owner{};
        if (dladdr(&type, &owner) != 0 && owner.dli_fbase == mBase) {
            held.push_back(demangled(type.name()) + " (" + lent.where + ")");
        }
    }
    return held;
}

void PluginLoader::unload() noexcept {
    if (mHandle == nullptr) {
        return;
    }
    // Cleared first, so that module() raises from now on even when the library is kept open.
    mModule = nullptr;
    void* const handle = mHandle;
    std::string held;
    try {
        // Asked while mHandle and mBase are still set, since heldObjects finds nothing without
        // them. The references it took are released before the library can be closed.
        held = boost::algorithm::join(heldObjects(), "; ");
    } catch (const std::exception& error) {
        std::fprintf(stderr, "lumo: cannot tell what the host holds of plug-in '%s': %s\n",
                     mFile.c_str(), error.what());
    }
    // Forgotten before either outcome, so a second unload or the destructor returns at once, and
    // loaded() is false even if the library stays open.
    mHandle = nullptr;
    mBase = nullptr;
    if (!held.empty()) {
        std::fprintf(stderr,
                     "lumo: module '%s' of plug-in '%s' is unloaded while the host still holds "
                     "objects of it: %s. The plug-in stays loaded, so that they stay usable; a "
                     "host drops every client of a module (the server forgets it, or is "
                     "destroyed) before unloading the module.\n",
                     mModuleName.c_str(), mFile.c_str(), held.c_str());
        return;
    }
    // dlclose can run the library's static destructors, which unregister its modules and so take
    // the registry's mutex; no lock is held here.
    if (dlclose(handle) != 0) {
        const char* reason = dlerror();
        std::fprintf(stderr, "lumo: closing plug-in '%s' failed: %s\n", mFile.c_str(),
                     reason != nullptr ? reason : kNoDlReason);
    }
}

bool PluginLoader::loaded() const { return mHandle != nullptr; }

}  // namespace vorn::standin::lumo
