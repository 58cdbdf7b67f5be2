/*
 * Checks how the software-download server is handed out: a test installs a fake through the
 * control functions, then asks the connector's accessor for it and compares the two. Server and
 * observer outlive a single test, so the fixture clears both before and after. The cases cover an
 * accessor with nothing installed, removal by null, installs racing with reads on a second thread,
 * and an observer that runs inside the accessor call and may throw out of it.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <future>
#include <memory>
#include <stdexcept>
#include <thread>

#include "standin/morv/Control.h"
#include "vorn/quorl/morv/Connector.h"

namespace {

using ::testing::AllOf;
using ::testing::HasSubstr;
using ::testing::ThrowsMessage;
namespace morv = vorn::quorl::morv;
namespace morvControl = vorn::standin::morv;

// The connector only hands the server out, so an inert fake is all it needs.
struct FakeSwdlServer : morv::ISwdlServer {
    void setSwDownloadActive(bool) override {}
};

// A type of its own, because the connector raises std::runtime_error when no server is installed;
// catching this one proves that the throw came from the observer.
struct TestException : std::runtime_error {
    TestException() : std::runtime_error("fault injected by the test") {}
};

// Every test starts and ends with no server installed and no observer.
class ConnectorTest : public ::testing::Test {
protected:
    void SetUp() override { reset(); }
    void TearDown() override { reset(); }

private:
    static void reset() {
        morvControl::installSwdlServer(nullptr);
        morvControl::setAccessObserver(nullptr);
    }
};

TEST_F(ConnectorTest, WithNothingInstalledRaisesNamingTheServerAndTheRemedy) {
    EXPECT_THAT([] { morv::Connector::getSwdlServer(); },
                ThrowsMessage<std::runtime_error>(
                    AllOf(HasSubstr("morv connector"), HasSubstr("software-download server"),
                          HasSubstr("vorn::standin::morv::installSwdlServer"))));
}

TEST_F(ConnectorTest, ReturnsTheInstalledServer) {
    const auto installed = std::make_shared<FakeSwdlServer>();
    morvControl::installSwdlServer(installed);

    const std::shared_ptr<morv::ISwdlServer> handedOut = morv::Connector::getSwdlServer();

    EXPECT_EQ(handedOut.get(), installed.get());
}

TEST_F(ConnectorTest, InstallingNullUninstalls) {
    const auto installed = std::make_shared<FakeSwdlServer>();
    morvControl::installSwdlServer(installed);

    morvControl::installSwdlServer(nullptr);

    EXPECT_THROW(morv::Connector::getSwdlServer(), std::runtime_error);
    // A count of 1 means that `installed` is the last owner; a copy kept by the connector would
    // make it 2.
    EXPECT_EQ(installed.use_count(), 1) << "the connector still holds the server";
}

TEST_F(ConnectorTest, ConcurrentInstallsNeverHandOutAnEmptyHandle) {
    constexpr int rounds = 500;
    std::promise<void> gate;
    const std::shared_future<void> opened = gate.get_future().share();
    // A plain int is enough: the reader thread alone writes it, and the main thread reads it after
    // the join.
    int emptyHandles = 0;
    std::thread reader([&] {
        // Holds the reader back until the main thread is about to loop, which makes it likelier
        // that the two loops overlap.
        opened.wait();
        for (int i = 0; i < rounds; ++i) {
            try {
                emptyHandles += morv::Connector::getSwdlServer() == nullptr ? 1 : 0;
            } catch (const std::runtime_error&) {
                // uninstalled at this moment: the other allowed outcome
            }
        }
    });

    gate.set_value();
    for (int i = 0; i < rounds; ++i) {
        morvControl::installSwdlServer(std::make_shared<FakeSwdlServer>());
        morvControl::installSwdlServer(nullptr);
    }
    reader.join();

    EXPECT_EQ(emptyHandles, 0);
}

TEST_F(ConnectorTest, ObserverIsCalledAndItsExceptionLeavesTheAccessor) {
    morvControl::installSwdlServer(std::make_shared<FakeSwdlServer>());
    int calls = 0;
    morvControl::setAccessObserver([&calls] {
        ++calls;
        throw TestException();
    });

    EXPECT_THROW(morv::Connector::getSwdlServer(), TestException);
    EXPECT_EQ(calls, 1);
}

TEST_F(ConnectorTest, SettingAnObserverReturnsThePreviousOne) {
    int firstCalls = 0;
    morvControl::setAccessObserver([&firstCalls] { ++firstCalls; });

    const morvControl::AccessObserver previous = morvControl::setAccessObserver(nullptr);

    ASSERT_TRUE(previous);
    previous();
    EXPECT_EQ(firstCalls, 1);
}

}  // namespace
