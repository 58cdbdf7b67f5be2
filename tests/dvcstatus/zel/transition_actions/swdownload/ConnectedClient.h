#pragma once

// Fixture of the execution tests: a client connected to the simulated
// controller, with the event log cleared and a log of its completions.

#include <gtest/gtest.h>

#include <memory>

#include "MemberAccess.h"
#include "src/swdownload_action.h"
#include "zel_test/SimulatedController.h"
#include "zel_test/Worker.h"

namespace zel_test {

// The worker is drained before the completion log goes, so that a callback
// still queued when a test ends early never runs into a destroyed log.
class ConnectedClient : public testing::Test {
protected:
    ConnectedClient() {
        sut->connect();
        sim.clearEvents();
    }
    ~ConnectedClient() override { drain(worker()); }

    vorn::iface::ao::IActiveObject& worker() { return *Members::service(*sut).mActiveObject; }

    SimulatedController sim;
    std::shared_ptr<vorn::quorl::zel::SwDownloadActionClient> sut =
        std::make_shared<vorn::quorl::zel::SwDownloadActionClient>();
    CompletionLog completions{worker()};
};

}  // namespace zel_test
