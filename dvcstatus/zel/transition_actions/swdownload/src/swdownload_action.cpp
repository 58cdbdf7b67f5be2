#include "src/swdownload_action.h"

#include <stdexcept>
#include <utility>

#include <boost/thread/lock_types.hpp>

#include "diagnostics/Diagnostics.h"
#include "service/LoggingAction.h"
#include "vorn/quorl/morv/Connector.h"
#include "vorn/quorl/zel/Connector.h"
#include "vorn/quorl/zel/Exceptions.h"

namespace vorn::quorl::zel {

const std::string kPackageFileName = "swdl.kpg";

namespace {

using Lock = boost::unique_lock<boost::recursive_mutex>;

// Qualified names of the emitting operations, as records carry them. Every
// record and check macro stands on one line: compilers disagree on the line
// of a macro call that spans several.
constexpr const char* kConstructorName =
    "vorn::quorl::zel::SwDownloadActionClient::SwDownloadActionClient";
constexpr const char* kDestructorName =
    "vorn::quorl::zel::SwDownloadActionClient::~SwDownloadActionClient";
constexpr const char* kEvaluateStateName =
    "vorn::quorl::zel::SwDownloadActionClient::evaluateState";
constexpr const char* kDoSwDownloadName = "vorn::quorl::zel::SwDownloadActionClient::doSwDownload";
constexpr const char* kDoStartAplicationName =
    "vorn::quorl::zel::SwDownloadActionClient::doStartAplication";

constexpr int kLifetimeTraceLevel = 3;
constexpr int kTraceLevel = 2;

constexpr int kUnableToInstallFileMessage = 11964;
constexpr int kFirmwareUpgradeDoneEvent = 5;

// Calling through an empty server handle would crash the controller; this
// is raised instead, of a type that no procedure handles.
[[noreturn]] void raiseNotConnected() {
    throw std::logic_error(
        "software-download action is not connected: its server handles are empty (the module "
        "connects it on connectModule)");
}

}  // namespace

// ---------------------------------------------------------------------------
// Construction and connection

SwDownloadActionClient::SwDownloadActionClient() {
    ZEL_TRACE(kLifetimeTraceLevel, kConstructorName, "SwDownloadActionClient constructor");
}

SwDownloadActionClient::~SwDownloadActionClient() {
    ZEL_TRACE(kLifetimeTraceLevel, kDestructorName, "SwDownloadActionClient destructor");
}

void SwDownloadActionClient::connect() {
    const Lock lock(mMutex);
    std::shared_ptr<ITransitionActionServer> server = Connector::getTransitionActionServer();
    std::shared_ptr<ITransitionActionClient> self = shared_from_this();
    server->registerClient(std::move(self));
    mBootAndUDServer = Connector::getBootAndUDServer();
    mSwdlServer = morv::Connector::getSwdlServer();
}

void SwDownloadActionClient::disconnect() {
    const Lock lock(mMutex);
    mSwdlServer.reset();
    mBootAndUDServer.reset();
    std::shared_ptr<ITransitionActionServer> server = Connector::getTransitionActionServer();
    std::shared_ptr<ITransitionActionClient> self = shared_from_this();
    server->unregisterClient(std::move(self));
}

// ---------------------------------------------------------------------------
// State evaluation

int SwDownloadActionClient::evaluateState(int transition) {
    const Lock lock(mMutex);

    // Every configuration-server call gets a handle of its own, released
    // right after the call.
    Connector::getConfigServer()->refreshState();

    int result = 0;
    if (transition == 0 && !mActionDoneRestartRequired && !mActionDone &&
        !Connector::getConfigServer()->isEswApplicationStarted()) {
        result = 1;
    } else if (transition == 0 && mActionDoneRestartRequired) {
        result = 2;
    } else {
        const bool installRequired = Connector::getConfigServer()->isEswInstallRequired();
        if (installRequired && !mActionDone && (transition == 2 || transition == 5)) {
            result = 2;
        }
    }

    const char* const verdict = result != 0 ? "SOMETHING_TO_DO" : "NOTHING_TO_DO";
    ZEL_TRACE(kTraceLevel, kEvaluateStateName, "SwDownloadActionClient has %s", verdict);
    return result;
}

// ---------------------------------------------------------------------------
// Execution and completion

void SwDownloadActionClient::executeAction(int /*transition*/,
                                           const boost::function<void()>& onDone) {
    const Lock lock(mMutex);

    if (Connector::getConfigServer()->isEswInstallRequired()) {
        doSwDownload();
    } else {
        doStartAplication();
    }

    // The completion runs later on the active object's thread, without the
    // lock; it may run before this call has returned.
    std::shared_ptr<iface::ao::IAction> completion =
        std::make_shared<service::LoggingAction>(onDone);
    mService.mActiveObject->post(std::move(completion));
}

void SwDownloadActionClient::resetAction(int /*transition*/) {
    const Lock lock(mMutex);
    mActionDone = false;
    mActionDoneRestartRequired = false;
}

// Each handler takes the server's exception by value, as a copy of its own
// that ends with the handler.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wcatch-value"
#endif

// ---------------------------------------------------------------------------
// Firmware upgrade

void SwDownloadActionClient::doSwDownload() {
    ZEL_PRECONDITION(kDoSwDownloadName, !mActionDone);
    ZEL_PRECONDITION(kDoSwDownloadName, !mActionDoneRestartRequired);
    if (!mSwdlServer || !mBootAndUDServer) {
        raiseNotConnected();
    }

    mSwdlServer->setSwDownloadActive(true);
    // The controller's exceptions are caught by value (the NOLINTs below), in this order.
    try {
        ZEL_TRACE(kTraceLevel, kDoSwDownloadName, "starting esw firmware upgrade");
        {
            const std::shared_ptr<IConfigServer> directoryServer = Connector::getConfigServer();
            const std::shared_ptr<IConfigServer> argumentServer = Connector::getConfigServer();
            const std::string directory = directoryServer->getSwdlDirectory();
            const std::uint32_t installArgument = argumentServer->getInstallArgument();
            mBootAndUDServer->installFile(directory, kPackageFileName, installArgument);
        }
        mActionDoneRestartRequired = true;
        ZEL_SDS_EVENT(kDoSwDownloadName, kFirmwareUpgradeDoneEvent, "");
        Connector::getConfigServer()->setEswInstallRequired(false);
        Connector::getConfigServer()->notifySwDownloadDone();
        ZEL_TRACE(kTraceLevel, kDoSwDownloadName, "esw firmware upgrade succesfull");
    } catch (RestartDownloadException) {  // NOLINT(misc-throw-by-value-catch-by-reference)
        ZEL_TRACE(kTraceLevel, kDoSwDownloadName, "esw firmware upgrade needs to be restarted");
        mActionDoneRestartRequired = true;
    } catch (EswInstallationFailedException) {  // NOLINT(misc-throw-by-value-catch-by-reference)
        ZEL_SDS_MESSAGE(kDoSwDownloadName, kUnableToInstallFileMessage, "Unable to install file");
        mActionDoneRestartRequired = true;
        Connector::getConfigServer()->setEswInstallRequired(false);
        Connector::getConfigServer()->notifySwDownloadDone();
        // clang-format off
        ZEL_TRACE(kTraceLevel, kDoSwDownloadName, "esw software download successful but firmware upgrade failed");
        // clang-format on
    } catch (BootUDException failure) {  // NOLINT(misc-throw-by-value-catch-by-reference)
        ZEL_SDS_MESSAGE(kDoSwDownloadName, kUnableToInstallFileMessage, "Unable to install file");
        Connector::getConfigServer()->reportBootUDError(failure.errorCode());
        mActionDone = true;
        ZEL_TRACE(kTraceLevel, kDoSwDownloadName, "esw firmware upgrade failed");
    }
    mSwdlServer->setSwDownloadActive(false);

    // clang-format off
    ZEL_POSTCONDITION(kDoSwDownloadName, (mActionDoneRestartRequired && !mActionDone) || (!mActionDoneRestartRequired && mActionDone));
    // clang-format on
}

// ---------------------------------------------------------------------------
// Start of the application

void SwDownloadActionClient::doStartAplication() {
    ZEL_PRECONDITION(kDoStartAplicationName, !mActionDoneRestartRequired);
    ZEL_PRECONDITION(kDoStartAplicationName, !mActionDone);
    if (!mBootAndUDServer) {
        raiseNotConnected();
    }

    // The controller's exceptions are caught by value (the NOLINTs below), in this order.
    try {
        mBootAndUDServer->startApplication();
        ZEL_TRACE(kTraceLevel, kDoStartAplicationName, "Start application sent to ESW");
        mActionDone = true;
    } catch (NoEswInstalledException) {  // NOLINT(misc-throw-by-value-catch-by-reference)
        // clang-format off
        ZEL_TRACE(kTraceLevel, kDoStartAplicationName, "Start application indicates ESW install required");
        // clang-format on
        Connector::getConfigServer()->setEswInstallRequired(true);
        mActionDone = mActionDoneRestartRequired = false;
    } catch (BootUDException failure) {  // NOLINT(misc-throw-by-value-catch-by-reference)
        ZEL_TRACE(kTraceLevel, kDoStartAplicationName, "Unable to send start application");
        Connector::getConfigServer()->reportBootUDError(failure.errorCode());
        mActionDone = true;
    }

    // clang-format off
    ZEL_POSTCONDITION(kDoStartAplicationName, (mActionDoneRestartRequired && !mActionDone) || (!mActionDoneRestartRequired && mActionDone) || (!mActionDoneRestartRequired && !mActionDone));
    // clang-format on
}

#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic pop
#endif

// ---------------------------------------------------------------------------
// Module

SwDownloadActionModule::SwDownloadActionModule() : Module(kModuleName) {}

SwDownloadActionModule::~SwDownloadActionModule() { mClient.reset(); }

void SwDownloadActionModule::registerModule() {
    // If making the client fails, mClient keeps what it held; a previous
    // client is released only once the new one is stored.
    std::shared_ptr<SwDownloadActionClient> client = std::make_shared<SwDownloadActionClient>();
    mClient.swap(client);
    client.reset();
    confirmRegisterModule();
}

void SwDownloadActionModule::connectModule() {
    if (!mClient) {
        throw std::logic_error(std::string(kModuleName) +
                               ": connectModule called before registerModule");
    }
    mClient->connect();
    confirmConnectModule();
}

void SwDownloadActionModule::disconnectModule() {
    if (!mClient) {
        throw std::logic_error(std::string(kModuleName) +
                               ": disconnectModule called without a registered client");
    }
    mClient->disconnect();
    confirmDisconnectModule();
}

void SwDownloadActionModule::terminateModule() {
    mClient.reset();
    confirmTerminateModule();
}

}  // namespace vorn::quorl::zel
