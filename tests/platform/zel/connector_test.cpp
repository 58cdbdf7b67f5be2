/*
 * Tests the connector that hands out three servers, and the exceptions a server may raise. Fakes
 * go in through the control functions and come back through the accessors; the checks common to
 * the servers are written once and run per row of a table, which hides each server's type behind
 * IReference. The transition-action server comes back wrapped, so it is checked by the calls that
 * reach the fake, not by its address. Servers and observer outlive a single test, so the fixture
 * clears both around each one. The last part throws through an installed fake to see which handler
 * catches.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>
#include <future>
#include <memory>
#include <ostream>
#include <stdexcept>
#include <string>
#include <thread>
#include <type_traits>
#include <vector>

#include <boost/function.hpp>

#include "standin/zel/Control.h"
#include "vorn/quorl/zel/Connector.h"
#include "vorn/quorl/zel/Exceptions.h"
#include "zel_test/CaseName.h"

namespace {

using ::testing::AllOf;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::ThrowsMessage;
using vorn::iface::IReference;
namespace zel = vorn::quorl::zel;
namespace zelControl = vorn::standin::zel;

// The connector only hands servers out, so inert fakes are all these tests
// need; the one that raises stands in for a failing server.
struct FakeTransitionActionServer : zel::ITransitionActionServer {
    void registerClient(std::shared_ptr<zel::ITransitionActionClient> client) override {
        calls.push_back(client ? "registerClient(client)" : "registerClient(null)");
    }
    void unregisterClient(std::shared_ptr<zel::ITransitionActionClient> client) override {
        calls.push_back(client ? "unregisterClient(client)" : "unregisterClient(null)");
    }
    std::vector<std::string> calls;
};

// Raises whatever `failure` raises, so that a caller's handlers can be tried.
struct FakeBootAndUDServer : zel::IBootAndUDServer {
    void startApplication() override { failure(); }
    void installFile(const std::string&, const std::string&, std::uint32_t) override { failure(); }

    // Does nothing by default, so both calls return normally. It must hold something callable, as
    // calling an empty std::function raises std::bad_function_call.
    std::function<void()> failure = [] {};
};

struct FakeConfigServer : zel::IConfigServer {
    bool isEswApplicationStarted() override { return false; }
    void reportBootUDError(int) override {}
    bool isEswInstallRequired() override { return false; }
    void setEswInstallRequired(bool) override {}
    std::uint32_t getInstallArgument() override { return 0; }
    void notifySwDownloadDone() override {}
    bool refreshState() override { return false; }
    std::string getSwdlDirectory() override { return {}; }
};

// Kept apart from the plain std::runtime_error that a missing server raises, so that an
// EXPECT_THROW on this type cannot be met by that error.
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
        zelControl::uninstallAll();
        zelControl::setAccessObserver(nullptr);
    }
};

// The three accessors

struct AccessorCase {
    // The functions below are type-erased so that rows for three server interfaces fit in one
    // array; IReference is the base to which all their handles convert.
    const char* name;
    std::function<std::shared_ptr<IReference>()> installFake;  // returns the fake it installed
    std::function<void()> uninstall;
    std::function<std::shared_ptr<IReference>()> access;
    const char* serverName;
    const char* installerName;
    // The connector hands out a server of its own that passes every call on
    // (and notes the clients lent to the host), not the installed one.
    bool passedOn = false;
};

void PrintTo(const AccessorCase& testCase, std::ostream* out) { *out << testCase.name; }

// One accessor's row: what the connector hands out, how a host installs it,
// and the names its error message gives.
template <typename Fake, typename Server>
AccessorCase accessor(const char* name, void (*install)(std::shared_ptr<Server>),
                      std::shared_ptr<Server> (*access)(), const char* serverName,
                      const char* installerName) {
    // The values follow the order of the fields. `Fake` cannot be deduced and is named by the
    // caller, while `Server` follows from the two function pointers. The last value is true just
    // when `Server` is ITransitionActionServer, so one of the three rows below is marked as passed
    // on.
    return {name,
            [install] {
                // Held as the concrete type first: it converts to `Server` for the installer and
                // to IReference for the caller, and both copies share one reference count, which
                // the use_count check relies on.
                auto fake = std::make_shared<Fake>();
                install(fake);
                return std::shared_ptr<IReference>(fake);
            },
            [install] { install(nullptr); },
            [access] { return std::shared_ptr<IReference>(access()); },
            serverName,
            installerName,
            std::is_same_v<Server, zel::ITransitionActionServer>};
}

const AccessorCase accessorCases[] = {
    accessor<FakeTransitionActionServer>(
        "transitionActionServer", zelControl::installTransitionActionServer,
        zel::Connector::getTransitionActionServer, "transition-action server",
        "vorn::standin::zel::installTransitionActionServer"),
    accessor<FakeBootAndUDServer>("bootAndUDServer", zelControl::installBootAndUDServer,
                                  zel::Connector::getBootAndUDServer, "boot-and-update server",
                                  "vorn::standin::zel::installBootAndUDServer"),
    accessor<FakeConfigServer>("configServer", zelControl::installConfigServer,
                               zel::Connector::getConfigServer, "configuration server",
                               "vorn::standin::zel::installConfigServer"),
};

class AccessorTest : public ConnectorTest, public ::testing::WithParamInterface<AccessorCase> {};

TEST_P(AccessorTest, WithNothingInstalledRaisesNamingTheServerAndTheRemedy) {
    const AccessorCase& accessor = GetParam();

    EXPECT_THAT(accessor.access, ThrowsMessage<std::runtime_error>(AllOf(
                                     HasSubstr("zel connector"), HasSubstr(accessor.serverName),
                                     HasSubstr(accessor.installerName))));
}

TEST_P(AccessorTest, ReturnsTheInstalledServer) {
    // The wrapper has an address of its own, so the pointer comparison below would fail for this
    // row.
    if (GetParam().passedOn) {
        GTEST_SKIP() << "handed out through a server that passes calls on; tested below";
    }
    const std::shared_ptr<IReference> installed = GetParam().installFake();

    const std::shared_ptr<IReference> handedOut = GetParam().access();

    EXPECT_EQ(handedOut.get(), installed.get());
}

TEST_P(AccessorTest, InstallingNullUninstalls) {
    const std::shared_ptr<IReference> installed = GetParam().installFake();

    GetParam().uninstall();

    EXPECT_THROW(GetParam().access(), std::runtime_error);
    // After the uninstall `installed` should be the last owner: the local handle inside
    // installFake is gone, so a count of 2 would mean that a copy was kept. The transition-action
    // row is not skipped here, so its wrapping must not keep the fake alive either.
    EXPECT_EQ(installed.use_count(), 1) << "the connector still holds the server";
}

TEST_P(AccessorTest, ConcurrentInstallsNeverHandOutAnEmptyHandle) {
    constexpr int rounds = 500;
    const AccessorCase& accessor = GetParam();
    std::promise<void> gate;
    const std::shared_future<void> opened = gate.get_future().share();
    int emptyHandles = 0;
    std::thread reader([&] {
        opened.wait();
        for (int i = 0; i < rounds; ++i) {
            try {
                // Adds 1 for a null handle. A std::runtime_error is accepted, but an exception of
                // another type would leave the thread function and end the program through
                // std::terminate.
                emptyHandles += accessor.access() == nullptr ? 1 : 0;
            } catch (const std::runtime_error&) {
                // uninstalled at this moment: the other allowed outcome
            }
        }
    });

    gate.set_value();
    for (int i = 0; i < rounds; ++i) {
        // The returned handle is dropped at once, so the fake lives on only through the connector
        // and whatever the reader has just fetched; the uninstall that follows may destroy it
        // while the reader is inside the accessor.
        accessor.installFake();
        accessor.uninstall();
    }
    reader.join();

    EXPECT_EQ(emptyHandles, 0);
}

INSTANTIATE_TEST_SUITE_P(Accessors, AccessorTest, ::testing::ValuesIn(accessorCases),
                         zel_test::CaseName());

// A client that does nothing, to be registered.
struct IdleClient final : zel::ITransitionActionClient {
    int evaluateState(int /*transition*/) override { return 0; }
    void executeAction(int /*transition*/, const boost::function<void()>& /*onDone*/) override {}
    void resetAction(int /*transition*/) override {}
};

TEST_F(ConnectorTest, TransitionActionServerHandedOutPassesEveryCallToTheInstalledOne) {
    const auto installed = std::make_shared<FakeTransitionActionServer>();
    zelControl::installTransitionActionServer(installed);
    const auto client = std::make_shared<IdleClient>();

    const std::shared_ptr<zel::ITransitionActionServer> sut =
        zel::Connector::getTransitionActionServer();
    sut->registerClient(client);
    sut->unregisterClient(client);

    // ElementsAre demands exactly these two entries in this order, so a call that is dropped,
    // doubled, swapped or passed on with a null client fails the test.
    EXPECT_THAT(installed->calls,
                ElementsAre("registerClient(client)", "unregisterClient(client)"));
}

TEST_F(ConnectorTest, UninstallAllRemovesEveryZelServer) {
    zelControl::installTransitionActionServer(std::make_shared<FakeTransitionActionServer>());
    zelControl::installBootAndUDServer(std::make_shared<FakeBootAndUDServer>());
    zelControl::installConfigServer(std::make_shared<FakeConfigServer>());

    zelControl::uninstallAll();

    EXPECT_THROW(zel::Connector::getTransitionActionServer(), std::runtime_error);
    EXPECT_THROW(zel::Connector::getBootAndUDServer(), std::runtime_error);
    EXPECT_THROW(zel::Connector::getConfigServer(), std::runtime_error);
}

// Access observers

TEST_F(ConnectorTest, ObserverIsToldEachAccessorBeforeItHandsOut) {
    zelControl::installTransitionActionServer(std::make_shared<FakeTransitionActionServer>());
    zelControl::installBootAndUDServer(std::make_shared<FakeBootAndUDServer>());
    zelControl::installConfigServer(std::make_shared<FakeConfigServer>());
    std::vector<std::string> seen;
    zelControl::setAccessObserver([&seen](zelControl::Accessor accessor) {
        seen.emplace_back(zelControl::accessorName(accessor));
    });

    // The servers are asked for in another order than they were installed, so the expected list
    // can only come from the accessor calls.
    zel::Connector::getConfigServer();
    zel::Connector::getTransitionActionServer();
    zel::Connector::getBootAndUDServer();

    EXPECT_THAT(seen,
                ElementsAre("getConfigServer", "getTransitionActionServer", "getBootAndUDServer"));
}

TEST_F(ConnectorTest, ObserverExceptionLeavesTheAccessor) {
    zelControl::installConfigServer(std::make_shared<FakeConfigServer>());
    zelControl::setAccessObserver([](zelControl::Accessor accessor) {
        if (accessor == zelControl::Accessor::configServer) {
            throw TestException();
        }
    });

    // A server is installed, so the accessor would succeed were it not for the observer; the
    // exception shows that the observer runs before the handle is returned.
    EXPECT_THROW(zel::Connector::getConfigServer(), TestException);
}

TEST_F(ConnectorTest, SettingAnObserverReturnsThePreviousOne) {
    int firstCalls = 0;
    zelControl::setAccessObserver([&firstCalls](zelControl::Accessor) { ++firstCalls; });

    const zelControl::AccessObserver previous = zelControl::setAccessObserver(nullptr);

    // ASSERT rather than EXPECT, so that the test stops here instead of calling an empty observer.
    // The call is made by hand because the observer is no longer installed.
    ASSERT_TRUE(previous);
    previous(zelControl::Accessor::configServer);
    EXPECT_EQ(firstCalls, 1);
}

// Exceptions

struct ExceptionCase {
    const char* name;
    std::function<void()> raise;
    const char* what;
};

void PrintTo(const ExceptionCase& testCase, std::ostream* out) { *out << testCase.name; }

class ExceptionTest : public ::testing::TestWithParam<ExceptionCase> {};

TEST_P(ExceptionTest, IsCaughtAsStdExceptionWithItsText) {
    // Stays empty if nothing is thrown, which the comparison then reports, as each row expects a
    // non-empty text.
    std::string caught;

    try {
        GetParam().raise();
    } catch (const std::exception& error) {
        caught = error.what();
    }

    EXPECT_EQ(caught, GetParam().what);
}

// The text of BootUDException is fixed: the 17 is not part of it and has to be read through
// errorCode(), as outcomeOfInstallFile does.
INSTANTIATE_TEST_SUITE_P(
    Exceptions, ExceptionTest,
    ::testing::Values(
        ExceptionCase{"noEswInstalled", [] { throw zel::NoEswInstalledException(); },
                      "no ESW software installed"},
        ExceptionCase{"bootUD", [] { throw zel::BootUDException(17); },
                      "boot-and-update server failed (its code is in errorCode())"},
        ExceptionCase{"restartDownload", [] { throw zel::RestartDownloadException(); },
                      "firmware upgrade must be restarted"},
        ExceptionCase{"eswInstallationFailed", [] { throw zel::EswInstallationFailedException(); },
                      "ESW firmware package was downloaded but could not be installed"}),
    zel_test::CaseName());

// Raised by a server handed out by the connector and caught by type, in the
// order a caller of installFile tries them.
std::string outcomeOfInstallFile(const std::function<void()>& failure) {
    // Kept as the fake's own type because `failure` is not part of the server interface. Each call
    // installs a new fake in place of the previous one, so no outcome carries over within a test;
    // the last fake stays until TearDown.
    auto server = std::make_shared<FakeBootAndUDServer>();
    server->failure = failure;
    zelControl::installBootAndUDServer(server);
    try {
        // An exception type without a handler here leaves the function, which the
        // NoEswInstalledException case below depends on.
        zel::Connector::getBootAndUDServer()->installFile("dir", "swdl.kpg", 0);
    } catch (const zel::RestartDownloadException&) {
        return "restart";
    } catch (const zel::EswInstallationFailedException&) {
        return "installationFailed";
    } catch (const zel::BootUDException& error) {
        // A code of -1234 gives "bootUD -1234", so the test checks that the number survives the
        // throw as well as the type.
        return "bootUD " + std::to_string(error.errorCode());
    }
    return "done";
}

TEST_F(ConnectorTest, ServerExceptionsAreCaughtByTheirTypes) {
    constexpr int errorCode = -1234;

    EXPECT_EQ(outcomeOfInstallFile([] {}), "done");
    EXPECT_EQ(outcomeOfInstallFile([] { throw zel::RestartDownloadException(); }), "restart");
    EXPECT_EQ(outcomeOfInstallFile([] { throw zel::EswInstallationFailedException(); }),
              "installationFailed");
    EXPECT_EQ(outcomeOfInstallFile([] { throw zel::BootUDException(errorCode); }),
              "bootUD " + std::to_string(errorCode));
    EXPECT_THROW(outcomeOfInstallFile([] { throw zel::NoEswInstalledException(); }),
                 zel::NoEswInstalledException);
}

}  // namespace
