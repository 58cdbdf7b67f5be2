#pragma once

// The software-download transition action and the module that carries it.
//
// At each state transition the controller's transition-action server asks
// the action whether it has work (evaluateState) and runs it
// (executeAction): either the boot-and-update server downloads and installs
// the ESW firmware package, or the ESW is told to start its application.
// Completion is reported asynchronously on the action's own active object.

#include <memory>
#include <string>

#include <boost/function.hpp>
#include <boost/thread/recursive_mutex.hpp>

#include "service/ActiveObjectHolder.h"
#include "vorn/iface/lumo/Module.h"
#include "vorn/quorl/morv/ISwdlServer.h"
#include "vorn/quorl/zel/IBootAndUDServer.h"
#include "vorn/quorl/zel/ITransitionActionClient.h"
#include "vorn/quorl/zel/SwDownloadModule.h"

namespace vorn::quorl::zel {

/// Name under which the module is known to the framework.
inline constexpr const char* kModuleName = kSwDownloadModuleName;

/// File name of the ESW firmware package that the upgrade installs.
extern const std::string kPackageFileName;

/// The software-download transition action. Every operation below runs under
/// the recursive lock `mMutex`, server calls included, so at most one runs at
/// a time whichever thread calls it.
class SwDownloadActionClient : public ITransitionActionClient,
                               public std::enable_shared_from_this<SwDownloadActionClient> {
public:
    SwDownloadActionClient();
    ~SwDownloadActionClient() override;

    SwDownloadActionClient(const SwDownloadActionClient&) = delete;
    SwDownloadActionClient& operator=(const SwDownloadActionClient&) = delete;
    SwDownloadActionClient(SwDownloadActionClient&&) = delete;
    SwDownloadActionClient& operator=(SwDownloadActionClient&&) = delete;

    /// 0: nothing to do; 1 or 2: something to do (see the decision in the
    /// definition).
    int evaluateState(int transition) override;
    /// Runs the firmware upgrade or the start of the application, as the
    /// configuration server requires, then posts a copy of `onDone` to the
    /// action's active object.
    void executeAction(int transition, const boost::function<void()>& onDone) override;
    /// Clears both flags so that the action can be carried out again.
    void resetAction(int transition) override;

    /// Registers with the transition-action server, then takes the
    /// boot-and-update and software-download server handles.
    void connect();
    /// Drops both handles, then unregisters.
    void disconnect();

private:
    void doSwDownload();
    void doStartAplication();

    boost::recursive_mutex mMutex;
    service::ActiveObjectHolder mService;
    std::shared_ptr<IBootAndUDServer> mBootAndUDServer;
    bool mActionDone = false;
    bool mActionDoneRestartRequired = false;
    std::shared_ptr<morv::ISwdlServer> mSwdlServer;

    // Tests look at the flags and handles without going through the servers.
    friend struct SwDownloadActionClientAccess;
};

/// The plug-in's one module: creates the action on register, connects and
/// disconnects it, and releases it on terminate.
class SwDownloadActionModule : public iface::lumo::Module {
public:
    SwDownloadActionModule();
    ~SwDownloadActionModule() override;

    SwDownloadActionModule(const SwDownloadActionModule&) = delete;
    SwDownloadActionModule& operator=(const SwDownloadActionModule&) = delete;
    SwDownloadActionModule(SwDownloadActionModule&&) = delete;
    SwDownloadActionModule& operator=(SwDownloadActionModule&&) = delete;

    void registerModule() override;
    void connectModule() override;
    void disconnectModule() override;
    void terminateModule() override;

private:
    std::shared_ptr<SwDownloadActionClient> mClient;

    friend struct SwDownloadActionModuleAccess;
};

}  // namespace vorn::quorl::zel
