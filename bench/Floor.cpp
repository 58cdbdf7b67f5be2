#include "Floor.h"

#include <cstdio>
#include <cstdlib>
#include <string>

#include <boost/thread/lock_types.hpp>
#include <boost/thread/recursive_mutex.hpp>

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

// refreshState, then the one question the row needs, on one handle.
int FloorClient::evaluateState(int transition) {
    const std::shared_ptr<vorn::quorl::zel::IConfigServer> server = Connector::getConfigServer();
    server->refreshState();
    int result = 0;
    if (transition == 0) {
        result = server->isEswApplicationStarted() ? 0 : 1;
    } else {
        result = server->isEswInstallRequired() && (transition == 2 || transition == 5) ? 2 : 0;
    }
    if (trace_enabled(2) != 0) {
        floorTrace(kEvaluateStateName, "SwDownloadActionClient has %s",
                   result != 0 ? "SOMETHING_TO_DO" : "NOTHING_TO_DO");
    }
    return result;
}

// The question, the procedure's calls and its one service-diagnostic event,
// then the completion posted.
void FloorClient::executeAction(const boost::function<void()>& onDone) {
    const std::shared_ptr<vorn::quorl::zel::IConfigServer> server = Connector::getConfigServer();
    if (server->isEswInstallRequired()) {
        mSwdlServer->setSwDownloadActive(true);
        mBootAndUDServer->installFile(server->getSwdlDirectory(), kPackage,
                                      server->getInstallArgument());
        rilk_sds_log(kFile, __LINE__, kDoSwDownloadName, "ZEL", rilk_sds_event(5, ""));
        server->setEswInstallRequired(false);
        server->notifySwDownloadDone();
        mSwdlServer->setSwDownloadActive(false);
    } else {
        mBootAndUDServer->startApplication();
    }
    mActiveObject->post(std::make_shared<FloorAction>(onDone));
}

void partHandle() { static_cast<void>(Connector::getConfigServer()); }

void partLock() {
    static boost::recursive_mutex mutex;
    const Lock lock(mutex);
}

void partGuard() {
    static volatile bool held = true;
    FLOOR_CHECK(held);
}

}  // namespace zel_bench
