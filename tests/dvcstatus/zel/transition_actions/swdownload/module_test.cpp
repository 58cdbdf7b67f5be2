// The module: what each lifecycle callback does with the client and that it
// confirms itself only when its work succeeded.

#include <gtest/gtest.h>

#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "MemberAccess.h"
#include "src/swdownload_action.h"
#include "standin/lumo/Control.h"
#include "zel_test/ControllerFixture.h"

namespace {

using vorn::quorl::zel::SwDownloadActionClient;
using vorn::quorl::zel::SwDownloadActionModule;
using vorn::standin::lumo::Confirmation;
using ModuleMembers = vorn::quorl::zel::SwDownloadActionModuleAccess;

// Members are destroyed in reverse order of declaration, so the simulation is there before the
// module is built and is still there while the module releases its client.
class ModuleTest : public testing::Test {
protected:
    // Returns a reference to the module's own pointer, not a copy, so a call adds no owner. The
    // expiry checks below depend on that; a test that copies the result becomes an owner itself.
    std::shared_ptr<SwDownloadActionClient>& client() { return ModuleMembers::client(sut); }
    std::vector<Confirmation> confirmations() const {
        return vorn::standin::lumo::confirmationsOf(sut);
    }

    zel_test::ControllerFixture sim;
    SwDownloadActionModule sut;
};

TEST_F(ModuleTest, IsKnownToTheFrameworkByItsNameAndStartsWithoutClient) {
    EXPECT_EQ(sut.moduleName(), "ZEL_TA_SWDOWNLOAD Module");
    EXPECT_EQ(vorn::iface::lumo::Module::GetModule("ZEL_TA_SWDOWNLOAD Module"), &sut);
    // Construction alone makes no client; registerModule does that.
    EXPECT_EQ(client(), nullptr);
}

TEST_F(ModuleTest, WholeLifecycleCreatesConnectsDisconnectsAndReleasesTheClient) {
    sut.registerModule();
    // A weak pointer watches the client without owning it. A shared one would keep the client
    // alive past terminateModule, and expired() would then be false.
    std::weak_ptr<SwDownloadActionClient> created = client();
    sut.connectModule();
    // Sampled between connect and disconnect, because unregistering empties the evidence before
    // the checks run.
    const bool registeredWhileConnected = sim.registeredClients().size() == 1;
    sut.disconnectModule();
    sut.terminateModule();

    EXPECT_TRUE(registeredWhileConnected);
    EXPECT_TRUE(created.expired());
    EXPECT_EQ(client(), nullptr);
    EXPECT_EQ(confirmations(), (std::vector<Confirmation>{
                                   Confirmation::registerModule, Confirmation::connectModule,
                                   Confirmation::disconnectModule, Confirmation::terminateModule}));
    // The filter keeps events that begin with one of the given prefixes, in the order they
    // happened. The list therefore also proves that the client is unregistered before it is
    // destroyed.
    EXPECT_EQ(sim.eventsStartingWith({"trace/3", "TransitionActionServer."}),
              (std::vector<std::string>{"trace/3 SwDownloadActionClient constructor",
                                        "TransitionActionServer.registerClient(client)",
                                        "TransitionActionServer.unregisterClient(client)",
                                        "trace/3 SwDownloadActionClient destructor"}));
}

TEST_F(ModuleTest, SecondRegisterReplacesTheClientAndReleasesThePreviousOne) {
    sut.registerModule();
    std::weak_ptr<SwDownloadActionClient> first = client();
    std::shared_ptr<SwDownloadActionClient> otherOwner;
    sut.registerModule();
    std::weak_ptr<SwDownloadActionClient> second = client();
    // This copy makes the test a second owner, so the third registerModule only drops the module's
    // share and the second client lives on.
    otherOwner = client();
    sut.registerModule();

    EXPECT_TRUE(first.expired());
    EXPECT_FALSE(second.expired()) << "another owner still holds the second client";
    EXPECT_NE(client(), otherOwner);
    // Three registrations give three constructor lines but a single destructor line, that of the
    // first client. It stands after the second constructor line, which shows the order of creation
    // and release.
    EXPECT_EQ(sim.eventsStartingWith({"trace/3"}),
              (std::vector<std::string>{"trace/3 SwDownloadActionClient constructor",
                                        "trace/3 SwDownloadActionClient constructor",
                                        "trace/3 SwDownloadActionClient destructor",
                                        "trace/3 SwDownloadActionClient constructor"}))
        << "the new client exists before the previous one goes";
}

TEST_F(ModuleTest, TerminateWithoutClientOnlyConfirms) {
    sut.terminateModule();

    EXPECT_EQ(confirmations(), std::vector<Confirmation>{Confirmation::terminateModule});
    // Not even a trace line is expected, since no client is there to be destroyed.
    EXPECT_TRUE(sim.events().empty());
}

TEST_F(ModuleTest, FailedConnectIsNotConfirmed) {
    sut.registerModule();
    sim.armFault(zel_test::Call::registerClient, zel_test::raise<std::runtime_error>("refused"));

    EXPECT_THROW(sut.connectModule(), std::runtime_error);

    EXPECT_EQ(confirmations(), std::vector<Confirmation>{Confirmation::registerModule});
}

TEST_F(ModuleTest, FailedDisconnectIsNotConfirmed) {
    sut.registerModule();
    sut.connectModule();
    sim.armFault(zel_test::Call::unregisterClient, zel_test::raise<std::runtime_error>("refused"));

    EXPECT_THROW(sut.disconnectModule(), std::runtime_error);

    EXPECT_EQ(confirmations(), (std::vector<Confirmation>{Confirmation::registerModule,
                                                          Confirmation::connectModule}));
}

TEST_F(ModuleTest, ConnectOrDisconnectWithoutClientRaisesInsteadOfCrashing) {
    // Neither call follows a registerModule, so the client pointer is null. A logic_error sets
    // this misuse apart from the runtime_error that the tests above use for a refusing server.
    EXPECT_THROW(sut.connectModule(), std::logic_error);
    EXPECT_THROW(sut.disconnectModule(), std::logic_error);

    EXPECT_TRUE(confirmations().empty());
    EXPECT_TRUE(sim.events().empty());
}

TEST_F(ModuleTest, InheritedCallbacksCreateConnectAndReleaseNothing) {
    sut.initModule();
    sut.infraRegisterModule();
    sut.registerModule();
    // Holding a copy keeps this client alive, so a replacement could not reuse its address and
    // pass the comparison below unnoticed.
    const auto registered = client();
    sut.recoverInternalModule();
    sut.recoverSynchronizeModule();
    sut.recoverCleanupModule();
    sut.startupExternalModule();
    sut.prepareModule();
    sut.startModule();
    sut.stopModule();
    sut.infraStopModule();

    EXPECT_EQ(client(), registered);
    // Trace lines are left out of the filter because registerModule itself logs the client's
    // constructor.
    EXPECT_TRUE(sim.eventsStartingWith({"TransitionActionServer.", "ConfigServer.",
                                        "BootAndUDServer.", "SwdlServer."})
                    .empty());
    // The ten other callbacks confirm nothing, so the one entry comes from registerModule.
    EXPECT_EQ(confirmations(), std::vector<Confirmation>{Confirmation::registerModule});
}

// Written without the fixture because the module has to be destroyed inside the test body, where
// the result can still be checked.
TEST(ModuleDestruction, ReleasesTheClientItStillHolds) {
    zel_test::ControllerFixture sim;
    std::weak_ptr<SwDownloadActionClient> held;
    {
        SwDownloadActionModule sut;
        sut.registerModule();
        held = ModuleMembers::client(sut);
    }

    // The inner scope has ended without terminateModule, so the module's destructor alone dropped
    // the client and removed the name from the lookup.
    EXPECT_TRUE(held.expired());
    EXPECT_EQ(vorn::iface::lumo::Module::GetModule("ZEL_TA_SWDOWNLOAD Module"), nullptr);
}

}  // namespace
