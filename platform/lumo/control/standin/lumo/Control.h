#pragma once

// Control side of the module-framework stand-in: what a host (the controller
// simulator, the demo, tests) uses to load a plug-in and drive its module.
// The plug-in itself never sees this header.

#include <array>
#include <cstddef>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "vorn/iface/IReference.h"
#include "vorn/iface/Visibility.h"
#include "vorn/iface/lumo/Module.h"

namespace vorn::standin::lumo {

/// The lifecycle callbacks, in the order in which the framework calls them.
enum class Callback {
    initModule,
    infraRegisterModule,
    registerModule,
    connectModule,
    recoverInternalModule,
    recoverSynchronizeModule,
    recoverCleanupModule,
    startupExternalModule,
    prepareModule,
    startModule,
    stopModule,
    infraStopModule,
    disconnectModule,
    terminateModule,
};

inline constexpr std::size_t kCallbackCount = 14;

VORN_PLATFORM_API const std::array<Callback, kCallbackCount>& lifecycleOrder();
VORN_PLATFORM_API const char* callbackName(Callback callback);

/// The acknowledgements a module sends; each belongs to one callback.
enum class Confirmation { registerModule, connectModule, disconnectModule, terminateModule };

VORN_PLATFORM_API const char* confirmationName(Confirmation confirmation);

/// The confirmation that `callback` has to send, if any.
VORN_PLATFORM_API std::optional<Confirmation> confirmationFor(Callback callback);

/// Confirmations that `module` has sent so far, oldest first.
VORN_PLATFORM_API std::vector<Confirmation> confirmationsOf(const iface::lumo::IModule& module);

/// Names of the modules registered now, in registration order.
VORN_PLATFORM_API std::vector<std::string> registeredModules();

/// What a plug-in lends a host through the platform: the zel connector notes
/// each client a plug-in registers with the host's transition-action server
/// (`where` names that), and takes it back when the plug-in unregisters it.
/// A loader that unloads the plug-in while an object it lent is still alive
/// names the object and keeps the plug-in loaded, since the object's code is
/// the plug-in's. Thread-safe; the ledger holds no object alive.
VORN_PLATFORM_API void noteLent(const std::shared_ptr<iface::IReference>& object,
                                const char* where);
VORN_PLATFORM_API void noteReturned(const std::shared_ptr<iface::IReference>& object);

/// A plug-in could not be loaded, or one of its callbacks failed. The text
/// names the file or the module and callback, and says what went wrong.
class VORN_PLATFORM_API LoaderError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
    ~LoaderError() override;
};

/// One plug-in library, opened with dlopen, and its module, driven through
/// the lifecycle one callback at a time in framework order. Destroying the
/// loader (or `unload`) closes the library, which destroys its module.
class VORN_PLATFORM_API PluginLoader {
public:
    /// Opens `file`, looks up its `GetLumoModule` export and asks it for
    /// `moduleName`. Raises LoaderError for a missing or unloadable file, a
    /// library without the export, an export that raises, or an unknown module
    /// name; the library is closed again then.
    PluginLoader(const std::string& file, const std::string& moduleName);
    /// The same, opening the library through `openPath` (such as
    /// "/proc/self/fd/N" of a descriptor the host has checked), so that what
    /// is loaded is the file the host holds open; messages name `file`.
    PluginLoader(const std::string& file, const std::string& moduleName,
                 const std::string& openPath);
    ~PluginLoader();

    PluginLoader(const PluginLoader&) = delete;
    PluginLoader& operator=(const PluginLoader&) = delete;
    PluginLoader(PluginLoader&&) = delete;
    PluginLoader& operator=(PluginLoader&&) = delete;

    /// The loaded module. Only valid until `unload`; raises std::logic_error
    /// afterwards.
    iface::lumo::IModule& module() const;
    const std::string& file() const;

    /// The callback `runNext` would call, or nothing once all fourteen ran.
    std::optional<Callback> nextCallback() const;

    /// Calls the next callback. Raises LoaderError, naming the module and the
    /// callback, when it raises (with its what(); the original exception is
    /// nested, see std::rethrow_if_nested; its type may be the plug-in's, so
    /// keep the plug-in loaded while the error lives) or does not send its
    /// confirmation; the failed callback stays the next one. Raises
    /// std::logic_error when all fourteen have run or the plug-in is unloaded.
    void runNext();
    /// Calls the next callbacks up to and including `last`; std::logic_error
    /// when `last` has already run.
    void runThrough(Callback last);
    /// Calls every remaining callback.
    void runToEnd();

    /// The objects this plug-in lent the host (noteLent) that are still
    /// alive, each as "<type> (<where it was lent>)".
    std::vector<std::string> heldObjects() const;

    /// Closes the library now; the module is gone afterwards. Idempotent.
    /// Never throws: a failing dlclose is reported on stderr. While the host
    /// still holds objects of the plug-in (heldObjects), the library is not
    /// closed, so that they stay usable; stderr names the module, the plug-in
    /// and every object held.
    void unload() noexcept;
    bool loaded() const;

private:
    std::string mFile;
    std::string mModuleName;
    void* mHandle = nullptr;
    const void* mBase = nullptr;  // where the library is mapped, to tell its types
    iface::lumo::IModule* mModule = nullptr;
    std::size_t mNext = 0;
};

}  // namespace vorn::standin::lumo
