#pragma once

// Fixture of the execution tests: a client connected to the simulated
// controller, with the event log cleared and a log of its completions.

#include <gtest/gtest.h>

#include <memory>

#include <boost/function.hpp>

#include "MemberAccess.h"
#include "procedures_model/Procedures.h"
#include "src/swdownload_action.h"
#include "zel_test/ControllerFixture.h"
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

    ControllerFixture sim;
    std::shared_ptr<vorn::quorl::zel::SwDownloadActionClient> sut =
        std::make_shared<vorn::quorl::zel::SwDownloadActionClient>();
    CompletionLog completions{worker()};
};

/// Runs the client operation that `operation` names on transition 0;
/// executeAction hands over `onDone`.
inline void drive(procedures_model::ClientOperation operation,
                  vorn::quorl::zel::SwDownloadActionClient& client,
                  const boost::function<void()>& onDone) {
    switch (operation) {
        case procedures_model::ClientOperation::executeAction:
            client.executeAction(0, onDone);
            break;
        case procedures_model::ClientOperation::connect:
            client.connect();
            break;
        case procedures_model::ClientOperation::disconnect:
            client.disconnect();
            break;
        case procedures_model::ClientOperation::evaluateState:
            client.evaluateState(0);
            break;
    }
}

/// The client's flags as the model has them.
inline procedures_model::Flags flagsOf(vorn::quorl::zel::SwDownloadActionClient& client) {
    return {Members::actionDone(client), Members::restartRequired(client)};
}

}  // namespace zel_test
