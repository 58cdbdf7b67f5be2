#pragma once

// Direct access to the action's members, so that tests can set up and check
// the flags and handles without going through a whole transition.

#include <memory>

#include "src/swdownload_action.h"

namespace vorn::quorl::zel {

struct SwDownloadActionClientAccess {
    static bool& actionDone(SwDownloadActionClient& client) { return client.mActionDone; }
    static bool& restartRequired(SwDownloadActionClient& client) {
        return client.mActionDoneRestartRequired;
    }
    static std::shared_ptr<IBootAndUDServer>& bootAndUDServer(SwDownloadActionClient& client) {
        return client.mBootAndUDServer;
    }
    static std::shared_ptr<morv::ISwdlServer>& swdlServer(SwDownloadActionClient& client) {
        return client.mSwdlServer;
    }
    static boost::recursive_mutex& mutex(SwDownloadActionClient& client) { return client.mMutex; }
    static service::ActiveObjectHolder& service(SwDownloadActionClient& client) {
        return client.mService;
    }
};

struct SwDownloadActionModuleAccess {
    static std::shared_ptr<SwDownloadActionClient>& client(SwDownloadActionModule& module) {
        return module.mClient;
    }
};

}  // namespace vorn::quorl::zel

namespace zel_test {

using Members = vorn::quorl::zel::SwDownloadActionClientAccess;

/// Sets both flags of `client`.
inline void setFlags(vorn::quorl::zel::SwDownloadActionClient& client, bool actionDone,
                     bool restartRequired) {
    Members::actionDone(client) = actionDone;
    Members::restartRequired(client) = restartRequired;
}

/// True when another thread can take the client's lock now.
bool lockIsFree(vorn::quorl::zel::SwDownloadActionClient& client);

}  // namespace zel_test
