#pragma once

// What the tests of the built plug-in share: where the plug-in is, the name
// of its module, and one execution through the client the plug-in
// registered, waited for through its completion.

#include <gtest/gtest.h>

#include <cstdlib>
#include <future>
#include <memory>
#include <string>

#include "vorn/quorl/zel/ITransitionActionClient.h"
#include "vorn/quorl/zel/SwDownloadModule.h"
#include "zel_test/Worker.h"

namespace zel_test {

/// The module the plug-in carries.
inline constexpr const char* kModuleName = vorn::quorl::zel::kSwDownloadModuleName;

/// The built plug-in, as CMake hands it to the test in ZEL_PLUGIN_FILE.
inline std::string pluginFile() {
    const char* file = std::getenv("ZEL_PLUGIN_FILE");
    return file != nullptr ? file : "ZEL.ta_swdownload.so";
}

/// Runs one execution on `client` and waits for its completion, within the
/// worker's time limit.
inline testing::AssertionResult executeAndWait(vorn::quorl::zel::ITransitionActionClient& client,
                                               int transition) {
    // Shared with the callback, so that a completion arriving after the time
    // limit finds it still alive.
    const auto done = std::make_shared<std::promise<void>>();
    std::future<void> ran = done->get_future();
    client.executeAction(transition, [done] { done->set_value(); });
    if (ran.wait_for(kWorkerTimeLimit) != std::future_status::ready) {
        return testing::AssertionFailure() << "the completion of executeAction(" << transition
                                           << ") did not come within the time limit";
    }
    return testing::AssertionSuccess();
}

}  // namespace zel_test
