// The simulated controller's overlap count: two calls made outside the
// client's lock at the same time are seen.

#include <gtest/gtest.h>

#include <future>
#include <memory>

#include "src/swdownload_action.h"
#include "zel_test/ControllerFixture.h"
#include "zel_test/Worker.h"

namespace {

TEST(OverlapCount, SeesCallsThatOverlap) {
    zel_test::ControllerFixture sim;
    const auto sut = std::make_shared<vorn::quorl::zel::SwDownloadActionClient>();
    std::promise<void> inside;
    std::promise<void> letGo;
    std::shared_future<void> letGoFuture = letGo.get_future().share();
    // The first refreshState stays in the fake until the second has arrived.
    sim.armFault(zel_test::Call::refreshState, [&] {
        inside.set_value();
        letGoFuture.wait_for(zel_test::kWorkerTimeLimit);
    });
    auto first = std::async(std::launch::async, [&] { sut->evaluateState(0); });
    ASSERT_EQ(inside.get_future().wait_for(zel_test::kWorkerTimeLimit), std::future_status::ready);

    // The client's lock is held by the first evaluation; a call straight into
    // the fake bypasses it.
    sim.configServer->refreshState();
    letGo.set_value();
    first.get();

    EXPECT_EQ(sim.overlappingCalls(), 1);
}

}  // namespace
