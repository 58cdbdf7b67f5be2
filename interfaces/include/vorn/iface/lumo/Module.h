#pragma once

#include <string>

#include "vorn/iface/IReference.h"

namespace vorn::iface::lumo {

/// The framework's view of a module: the lifecycle callbacks it drives, one at
/// a time, in declaration order, and the name it knows the module by.
struct VORN_PLATFORM_API IModule : IReference {
    ~IModule() override;

    virtual void initModule() = 0;
    virtual void infraRegisterModule() = 0;
    virtual void registerModule() = 0;
    virtual void connectModule() = 0;
    virtual void recoverInternalModule() = 0;
    virtual void recoverSynchronizeModule() = 0;
    virtual void recoverCleanupModule() = 0;
    virtual void startupExternalModule() = 0;
    virtual void prepareModule() = 0;
    virtual void startModule() = 0;
    virtual void stopModule() = 0;
    virtual void infraStopModule() = 0;
    virtual void disconnectModule() = 0;
    virtual void terminateModule() = 0;

    virtual const std::string& moduleName() const = 0;
};

/// Base class of every module. Constructing one makes it known to the
/// framework under its name; destroying it makes it unknown again.
///
/// The four callbacks that need an acknowledgement (register, connect,
/// disconnect, terminate) confirm themselves here; a module that overrides one
/// of them calls the matching confirmation as its last step. The other ten do
/// nothing.
class VORN_PLATFORM_API Module : public IModule {
public:
    explicit Module(const std::string& name);
    ~Module() override;

    Module(const Module&) = delete;
    Module& operator=(const Module&) = delete;
    Module(Module&&) = delete;
    Module& operator=(Module&&) = delete;

    void initModule() override;
    void infraRegisterModule() override;
    void registerModule() override;
    void connectModule() override;
    void recoverInternalModule() override;
    void recoverSynchronizeModule() override;
    void recoverCleanupModule() override;
    void startupExternalModule() override;
    void prepareModule() override;
    void startModule() override;
    void stopModule() override;
    void infraStopModule() override;
    void disconnectModule() override;
    void terminateModule() override;

    const std::string& moduleName() const override;

    /// The module registered under `name`, or null when there is none.
    static IModule* GetModule(const std::string& name);

    void confirmRegisterModule();
    void confirmConnectModule();
    void confirmDisconnectModule();
    void confirmTerminateModule();

private:
    std::string mName;
};

}  // namespace vorn::iface::lumo
