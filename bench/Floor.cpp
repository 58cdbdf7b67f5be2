/*
 * Evaluates and carries out a software download step directly against the config, boot and
 * download servers. evaluateState turns the transition, two flags and the config server's answers
 * into 0, 1 or 2; executeAction installs or starts the application and then posts the caller's
 * callback to an active object. Each of the two paths sets one flag and checks on entry that both
 * are clear, so with checks enabled resetAction must run between two executeAction calls. One
 * recursive mutex guards the flags.
 */
#include "Floor.h"

#include <cstdio>
#include <cstdlib>
#include <string>

#include <boost/thread/lock_types.hpp>

#include "rilk/rilk.h"
#include "vorn/iface/ao/IAction.h"
#include "vorn/iface/ao/IObjectFactory.h"
#include "vorn/iface/ao/IService.h"
#include "vorn/lang/DbC.h"
#include "vorn/quorl/morv/Connector.h"
#include "vorn/quorl/zel/Connector.h"

namespace zel_bench {

namespace {

using Lock = boost::unique_lock<boost::recursive_mutex>;
using vorn::quorl::zel::Connector;

constexpr const char* kEvaluateStateName =
    "vorn::quorl::zel::SwDownloadActionClient::evaluateState";
constexpr const char* kDoSwDownloadName = "vorn::quorl::zel::SwDownloadActionClient::doSwDownload";
constexpr const char* kDoStartAplicationName =
    "vorn::quorl::zel::SwDownloadActionClient::doStartAplication";

const std::string kPackage = "swdl.kpg";

// The plug-in's records name its source file; the record library copies the
// name, and one that does not fit a short string costs an allocation there.
constexpr const char* kFile =
    "dvcstatus/zel/transition_actions/swdownload/src/swdownload_action.cpp";

// Has no work of its own; it is there because createActiveObject is given a service.
struct IdleService final : vorn::iface::ao::IService {
    bool isActive() override { return false; }
    void process() override {}
};

// Wraps the callback as a postable action. It keeps its own copy, so the caller's function object
// may be gone by the time execute() runs.
struct FloorAction final : vorn::iface::ao::IAction {
    explicit FloorAction(const boost::function<void()>& callback) : mCallback(callback) {}
    void execute() override { mCallback(); }
    boost::function<void()> mCallback;
};

// One contract check: a guard of its own, the condition only while checks are on.
#define FLOOR_CHECK(condition)                           \
    do {                                                 \
        const ::vorn::lang::DbC guard;                   \
        if (guard.enabled && !(condition)) {             \
            std::fputs("floor: check failed\n", stderr); \
            std::abort();                                \
        }                                                \
    } while (false)

// Tests the level first, so that nothing is formatted while tracing is off.
void trace(const char* function, const char* text) {
    if (trace_enabled(2) != 0) {
        floorTrace(function, "%s", text);
    }
}

}  // namespace

// Does not test the level itself; trace() and evaluateState do that before calling. The format may
// use at most one %s, and text beyond 8191 characters is cut off.
void floorTrace(const char* function, const char* format, const char* argument) {
    char buffer[8192];
    // The format is a site's literal, passed through as the plug-in does.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
    std::snprintf(buffer, sizeof buffer, format, argument);
#pragma GCC diagnostic pop
    rilk_trc_log(kFile, __LINE__, function, "ZEL", rilk_trc_msg("%s", buffer));
}

// These two servers are fetched once and kept, whereas the config server is asked for again at
// each use.
FloorClient::FloorClient()
    : mActiveObject(vorn::iface::ao::IObjectFactory::GetObjectFactory()->createActiveObject(
          std::make_shared<IdleService>())),
      mBootAndUDServer(Connector::getBootAndUDServer()),
      mSwdlServer(vorn::quorl::morv::Connector::getSwdlServer()) {}

// With both flags clear, transition 0 gives 1 if the application is not started. After a download
// it gives 2 until resetAction. Transition 2 or 5 gives 2 when an install is required and
// mActionDone is clear; otherwise the result is 0.
int FloorClient::evaluateState(int transition) {
    const Lock lock(mMutex);
    Connector::getConfigServer()->refreshState();
    int result = 0;
    // The flags are tested before the server call, so isEswApplicationStarted is asked only for
    // transition 0 with both flags clear.
    if (transition == 0 && !mActionDoneRestartRequired && !mActionDone &&
        !Connector::getConfigServer()->isEswApplicationStarted()) {
        result = 1;
    } else if (transition == 0 && mActionDoneRestartRequired) {
        result = 2;
    } else {
        // Asked before the transition is looked at, so the call is made even for transition 1,
        // where the answer cannot change the result.
        const bool installRequired = Connector::getConfigServer()->isEswInstallRequired();
        if (installRequired && !mActionDone && (transition == 2 || transition == 5)) {
            result = 2;
        }
    }
    if (trace_enabled(2) != 0) {
        floorTrace(kEvaluateStateName, "SwDownloadActionClient has %s",
                   result != 0 ? "SOMETHING_TO_DO" : "NOTHING_TO_DO");
    }
    return result;
}

// The lock is held through the server calls and the post, so the completion is queued only after
// the flag has been set.
void FloorClient::executeAction(const boost::function<void()>& onDone) {
    const Lock lock(mMutex);
    if (Connector::getConfigServer()->isEswInstallRequired()) {
        doSwDownload();
    } else {
        doStartAplication();
    }
    std::shared_ptr<vorn::iface::ao::IAction> completion = std::make_shared<FloorAction>(onDone);
    mActiveObject->post(std::move(completion));
}

// Without this, a repeated executeAction would fail the entry checks, and evaluateState would take
// another branch.
void FloorClient::resetAction() {
    const Lock lock(mMutex);
    mActionDone = false;
    mActionDoneRestartRequired = false;
}

void FloorClient::doSwDownload() {
    FLOOR_CHECK(!mActionDone);
    FLOOR_CHECK(!mActionDoneRestartRequired);
    mSwdlServer->setSwDownloadActive(true);
    trace(kDoSwDownloadName, "starting esw firmware upgrade");
    {
        const auto directoryServer = Connector::getConfigServer();
        const auto argumentServer = Connector::getConfigServer();
        const std::string directory = directoryServer->getSwdlDirectory();
        const std::uint32_t installArgument = argumentServer->getInstallArgument();
        mBootAndUDServer->installFile(directory, kPackage, installArgument);
    }
    // Set only once installFile has returned; if that throws, the flag stays clear.
    mActionDoneRestartRequired = true;
    rilk_sds_log(kFile, __LINE__, kDoSwDownloadName, "ZEL", rilk_sds_event(5, ""));
    Connector::getConfigServer()->setEswInstallRequired(false);
    Connector::getConfigServer()->notifySwDownloadDone();
    trace(kDoSwDownloadName, "esw firmware upgrade succesfull");
    mSwdlServer->setSwDownloadActive(false);
    // Exactly one flag must be set here; after a download it is mActionDoneRestartRequired.
    FLOOR_CHECK((mActionDoneRestartRequired && !mActionDone) ||
                (!mActionDoneRestartRequired && mActionDone));
}

void FloorClient::doStartAplication() {
    FLOOR_CHECK(!mActionDoneRestartRequired);
    FLOOR_CHECK(!mActionDone);
    mBootAndUDServer->startApplication();
    trace(kDoStartAplicationName, "Start application sent to ESW");
    mActionDone = true;
    // Looser than the check in doSwDownload: both flags clear would pass too, and only both set
    // fails.
    FLOOR_CHECK((mActionDoneRestartRequired && !mActionDone) ||
                (!mActionDoneRestartRequired && mActionDone) ||
                (!mActionDoneRestartRequired && !mActionDone));
}

}  // namespace zel_bench
