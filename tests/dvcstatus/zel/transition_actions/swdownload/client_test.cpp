// The action object itself: construction, destruction, connect and
// disconnect, and what each of them tells the servers in which order.

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <future>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "MemberAccess.h"
#include "src/swdownload_action.h"
#include "standin/zel/Control.h"
#include "zel_test/CaseName.h"
#include "zel_test/ControllerFixture.h"
#include "zel_test/Worker.h"

namespace {

using vorn::quorl::zel::SwDownloadActionClient;
using zel_test::Call;
using zel_test::Members;

// Compared with the whole event log, so an extra call fails as surely as a missing or misplaced
// one. Registration comes first, then the two handles in this order.
const std::vector<std::string> kConnectOrder = {
    "Connector.getTransitionActionServer()", "TransitionActionServer.registerClient(client)",
    "Connector.getBootAndUDServer()", "Connector.getSwdlServer()"};
const std::vector<std::string> kDisconnectOrder = {
    "Connector.getTransitionActionServer()", "TransitionActionServer.unregisterClient(client)"};

// A boot-and-update server that says when it is destroyed: the test swaps
// servers while the client holds one, which the simulated controller never does.
class TrackedBootAndUDServer : public vorn::quorl::zel::IBootAndUDServer {
public:
    // Keeps only a reference to sim, which therefore has to outlive every handle to this server,
    // the one installed in the connector included.
    TrackedBootAndUDServer(zel_test::ControllerFixture& sim, std::string name)
        : mSim(sim), mName(std::move(name)) {}
    // The note goes into the same log as the server calls, so its position there shows at which
    // step the last handle was let go.
    ~TrackedBootAndUDServer() override {
        mSim.note("boot-and-update server " + mName + " destroyed");
    }
    // The tests only take, swap and drop this server and never execute an action on it, so both
    // operations can stay empty.
    void startApplication() override {}
    void installFile(const std::string&, const std::string&, std::uint32_t) override {}

private:
    zel_test::ControllerFixture& mSim;
    std::string mName;
};

class ClientTest : public testing::Test {
protected:
    // Puts the connector's accessor calls into the event log as well; kConnectOrder and
    // kDisconnectOrder list them next to the server calls.
    ClientTest() { sim.logAccessors(true); }

    zel_test::ControllerFixture sim;
};

TEST_F(ClientTest, NewClientIsEmptyAndTracesItsConstructionOnce) {
    const auto sut = std::make_shared<SwDownloadActionClient>();

    EXPECT_FALSE(Members::actionDone(*sut));
    EXPECT_FALSE(Members::restartRequired(*sut));
    EXPECT_EQ(Members::bootAndUDServer(*sut), nullptr);
    EXPECT_EQ(Members::swdlServer(*sut), nullptr);
    // The comparison covers the full log, so a second trace or a server call made during
    // construction would fail here.
    EXPECT_EQ(sim.events(), std::vector<std::string>{"trace/3 SwDownloadActionClient constructor"});
    const auto records = sim.records();
    ASSERT_EQ(records.size(), 1U);
    EXPECT_EQ(records[0].function,
              "vorn::quorl::zel::SwDownloadActionClient::SwDownloadActionClient");
}

TEST_F(ClientTest, DestructionTracesOnceAndCallsNoServer) {
    auto sut = std::make_shared<SwDownloadActionClient>();
    sut->connect();
    // Unregistering makes the server give up its reference. Without this step sut.reset() would
    // not drop the last one and the destructor would not run.
    sut->disconnect();
    sim.clearEvents();

    sut.reset();

    EXPECT_EQ(sim.events(), std::vector<std::string>{"trace/3 SwDownloadActionClient destructor"});
    EXPECT_EQ(sim.records().back().function,
              "vorn::quorl::zel::SwDownloadActionClient::~SwDownloadActionClient");
}

TEST_F(ClientTest, DestructionTracesBeforeItReleasesTheHandles) {
    auto sut = std::make_shared<SwDownloadActionClient>();
    // The handle is set directly and the test keeps no copy, so the client is the sole owner of A.
    // The destructor body runs before the members are destroyed, which puts the trace ahead of A's
    // own note.
    Members::bootAndUDServer(*sut) = std::make_shared<TrackedBootAndUDServer>(sim, "A");
    sim.clearEvents();

    sut.reset();

    EXPECT_EQ(sim.events(), (std::vector<std::string>{"trace/3 SwDownloadActionClient destructor",
                                                      "boot-and-update server A destroyed"}));
}

TEST_F(ClientTest, ConnectRegistersBeforeTakingTheHandles) {
    const auto sut = std::make_shared<SwDownloadActionClient>();
    sim.clearEvents();

    sut->connect();

    EXPECT_EQ(sim.events(), kConnectOrder);
    ASSERT_EQ(sim.registeredClients().size(), 1U);
    // Compares addresses: the server has to receive this very object, not a copy or a wrapper
    // around it.
    EXPECT_EQ(sim.registeredClients()[0].get(), sut.get());
    EXPECT_EQ(Members::bootAndUDServer(*sut), sim.bootAndUDServer);
    EXPECT_EQ(Members::swdlServer(*sut), sim.swdlServer);
}

TEST_F(ClientTest, RegisterClientHandsOverTheOnlyExtraReference) {
    const auto sut = std::make_shared<SwDownloadActionClient>();

    sut->connect();

    // The test's reference and the server's: nothing else is left behind.
    EXPECT_EQ(sut.use_count(), 2);
}

TEST_F(ClientTest, DisconnectDropsTheHandlesBeforeUnregistering) {
    const auto sut = std::make_shared<SwDownloadActionClient>();
    sut->connect();
    sim.clearEvents();
    std::shared_ptr<vorn::quorl::zel::IBootAndUDServer> seenBoot;
    std::shared_ptr<vorn::quorl::morv::ISwdlServer> seenSwdl;
    sim.armFault(Call::unregisterClient, [&] {
        seenBoot = Members::bootAndUDServer(*sut);
        seenSwdl = Members::swdlServer(*sut);
    });

    sut->disconnect();

    EXPECT_EQ(sim.eventsStartingWith({"Connector.", "Connector.", "TransitionActionServer."}),
              kDisconnectOrder);
    EXPECT_EQ(seenBoot, nullptr);
    EXPECT_EQ(seenSwdl, nullptr);
    EXPECT_TRUE(sim.registeredClients().empty());
}

TEST_F(ClientTest, ConnectTwiceRegistersTwiceAndReleasesThePreviousHandle) {
    const auto sut = std::make_shared<SwDownloadActionClient>();
    // The test keeps no handle to A. Once B replaces it in the connector, the client is its last
    // owner, so A lives exactly until the client lets go of it.
    vorn::standin::zel::installBootAndUDServer(std::make_shared<TrackedBootAndUDServer>(sim, "A"));
    sut->connect();
    const auto second = std::make_shared<TrackedBootAndUDServer>(sim, "B");
    vorn::standin::zel::installBootAndUDServer(second);
    sim.clearEvents();

    sut->connect();

    // A goes after the accessor has returned B and before the next accessor is called: the new
    // handle is fetched first and then replaces the old one in the member.
    EXPECT_EQ(sim.events(),
              (std::vector<std::string>{
                  "Connector.getTransitionActionServer()",
                  "TransitionActionServer.registerClient(client)", "Connector.getBootAndUDServer()",
                  "boot-and-update server A destroyed", "Connector.getSwdlServer()"}));
    EXPECT_EQ(Members::bootAndUDServer(*sut), second);
    // Registrations are not merged: the same client now stands in the list twice, since connect
    // does not check whether it is already registered.
    EXPECT_EQ(sim.registeredClients().size(), 2U);
}

TEST_F(ClientTest, DisconnectWithoutConnectStillUnregisters) {
    const auto sut = std::make_shared<SwDownloadActionClient>();
    sim.clearEvents();

    sut->disconnect();

    // The sequence equals that of a connected client, so disconnect does not look at whether a
    // registration exists before it calls the server.
    EXPECT_EQ(sim.events(), kDisconnectOrder);
}

TEST_F(ClientTest, ReconnectTakesFreshHandlesAndKeepsTheFlags) {
    const auto sut = std::make_shared<SwDownloadActionClient>();
    // A new client starts with both flags false, so setting the first to true makes a reconnect
    // that cleared the flags visible.
    zel_test::setFlags(*sut, true, false);
    sut->connect();
    sut->disconnect();
    sim.clearEvents();

    sut->connect();

    EXPECT_EQ(sim.events(), kConnectOrder);
    EXPECT_EQ(Members::bootAndUDServer(*sut), sim.bootAndUDServer);
    EXPECT_TRUE(Members::actionDone(*sut));
    EXPECT_FALSE(Members::restartRequired(*sut));
}

TEST_F(ClientTest, ConnectWithoutSharedOwnerRegistersNothing) {
    // Lives on the stack with no shared_ptr owning it, so the client cannot produce the shared
    // handle that registerClient needs, and the standard library raises bad_weak_ptr.
    SwDownloadActionClient sut;
    sim.clearEvents();

    EXPECT_THROW(sut.connect(), std::bad_weak_ptr);

    EXPECT_TRUE(sim.registeredClients().empty());
    // Looks only at calls on the server itself; whether the accessor was asked before the
    // exception is left open.
    EXPECT_EQ(sim.eventsStartingWith({"TransitionActionServer."}), std::vector<std::string>{});
    EXPECT_TRUE(zel_test::lockIsFree(sut));
}

// One step of connect that fails, with the state it leaves behind: whether the client is
// registered and whether it already holds the boot-and-update server.
struct ConnectFault {
    const char* name;
    Call call;
    bool registered;
    bool holdsBootAndUD;
};

// GoogleTest finds this overload by argument-dependent lookup and prints the case's name in
// failure messages instead of its raw bytes.
void PrintTo(const ConnectFault& c, std::ostream* out) { *out << c.name; }

class ConnectFailure : public testing::TestWithParam<ConnectFault> {};

TEST_P(ConnectFailure, KeepsWhatWasDoneAndFreesTheLock) {
    zel_test::ControllerFixture sim;
    const auto sut = std::make_shared<SwDownloadActionClient>();
    sim.armFault(GetParam().call, zel_test::raise<std::runtime_error>("server unavailable"));

    EXPECT_THROW(sut->connect(), std::runtime_error);

    EXPECT_EQ(sim.registeredClients().size(), GetParam().registered ? 1U : 0U);
    EXPECT_EQ(Members::bootAndUDServer(*sut) != nullptr, GetParam().holdsBootAndUD);
    EXPECT_EQ(Members::swdlServer(*sut), nullptr);
    EXPECT_TRUE(zel_test::lockIsFree(*sut));
}

// The rows follow the order of connect's calls; a column turns true from the first row in which
// its step was completed before the fault.
INSTANTIATE_TEST_SUITE_P(
    EachCall, ConnectFailure,
    testing::Values(ConnectFault{"transitionActionServer", Call::getTransitionActionServer, false,
                                 false},
                    ConnectFault{"registerClient", Call::registerClient, false, false},
                    ConnectFault{"bootAndUDServer", Call::getBootAndUDServer, true, false},
                    ConnectFault{"swdlServer", Call::getSwdlServer, true, true}),
    zel_test::CaseName());

TEST_F(ClientTest, DisconnectFailingToUnregisterHasAlreadyDroppedTheHandles) {
    const auto sut = std::make_shared<SwDownloadActionClient>();
    sut->connect();
    sim.armFault(Call::getTransitionActionServer, zel_test::raise<std::runtime_error>("gone"));

    EXPECT_THROW(sut->disconnect(), std::runtime_error);

    EXPECT_EQ(Members::bootAndUDServer(*sut), nullptr);
    EXPECT_EQ(Members::swdlServer(*sut), nullptr);
    EXPECT_EQ(sim.registeredClients().size(), 1U);
    EXPECT_TRUE(zel_test::lockIsFree(*sut));
}

// Each operation with the server calls it makes in one run from a given
// state; from inside every one of them, another thread finds the lock taken.
struct LockedCallsCase {
    const char* name;
    bool connected;
    // This flag and the next choose the path: executeAction upgrades when an installation is
    // required, and in the row without one it starts the application.
    bool installRequired;
    bool applicationStarted;
    std::function<void(SwDownloadActionClient&)> operation;
    std::vector<Call> calls;
};

void PrintTo(const LockedCallsCase& c, std::ostream* out) { *out << c.name; }

class LockedServerCalls : public testing::TestWithParam<LockedCallsCase> {};

TEST_P(LockedServerCalls, AnotherThreadFindsTheLockTakenInsideEachServerCall) {
    zel_test::ControllerFixture sim;
    const auto sut = std::make_shared<SwDownloadActionClient>();
    if (GetParam().connected) {
        sut->connect();
    }
    sim.state.installRequired = GetParam().installRequired;
    sim.state.applicationStarted = GetParam().applicationStarted;
    std::vector<Call> reached;
    std::vector<Call> reachedUnlocked;
    for (const Call call : GetParam().calls) {
        sim.armFault(call, [&, call] {
            reached.push_back(call);
            if (zel_test::lockIsFree(*sut)) {
                reachedUnlocked.push_back(call);
            }
        });
    }

    GetParam().operation(*sut);

    EXPECT_EQ(reached.size(), GetParam().calls.size()) << "a listed call was not made\n";
    EXPECT_EQ(reachedUnlocked, std::vector<Call>{}) << "server called without the lock\n";
    EXPECT_TRUE(zel_test::lockIsFree(*sut));
    zel_test::drain(*Members::service(*sut).mActiveObject);
}

void connectClient(SwDownloadActionClient& client) { client.connect(); }
void disconnectClient(SwDownloadActionClient& client) { client.disconnect(); }
void evaluateAtStart(SwDownloadActionClient& client) { client.evaluateState(0); }
// The callback is empty in effect but not null, so a completion is still posted; both execution
// rows list Call::post for it.
void executeWithoutCallback(SwDownloadActionClient& client) {
    client.executeAction(0, [] {});
}

// clang-format off
INSTANTIATE_TEST_SUITE_P(EachOperation, LockedServerCalls, testing::Values(
    //             name                         connected install started operation
    LockedCallsCase{"connect",                  false,    false,  false,  connectClient,
        {Call::getTransitionActionServer, Call::registerClient, Call::getBootAndUDServer,
         Call::getSwdlServer}},
    LockedCallsCase{"disconnect",               true,     false,  false,  disconnectClient,
        {Call::getTransitionActionServer, Call::unregisterClient}},
    LockedCallsCase{"evaluateState",            true,     false,  true,   evaluateAtStart,
        {Call::getConfigServer, Call::refreshState, Call::isEswApplicationStarted,
         Call::isEswInstallRequired}},
    LockedCallsCase{"executeActionUpgrade",     true,     true,   false,  executeWithoutCallback,
        {Call::getConfigServer, Call::isEswInstallRequired, Call::setSwDownloadActive,
         Call::getSwdlDirectory, Call::getInstallArgument, Call::installFile,
         Call::setEswInstallRequired, Call::notifySwDownloadDone, Call::post}},
    LockedCallsCase{"executeActionStart",       true,     false,  false,  executeWithoutCallback,
        {Call::getConfigServer, Call::isEswInstallRequired, Call::startApplication, Call::post}}),
    zel_test::CaseName());
// clang-format on

// resetAction calls no server, so its lock shows from outside: a reset from
// a second thread waits while another operation is inside a server call.
TEST(LockedReset, WaitsUntilAnOperationInsideAServerCallHasReturned) {
    zel_test::ControllerFixture sim;
    const auto sut = std::make_shared<SwDownloadActionClient>();
    zel_test::setFlags(*sut, true, false);
    constexpr auto kStillWaiting = std::chrono::milliseconds(100);
    std::future<void> reset;
    bool returnedDuringTheCall = false;
    sim.armFault(Call::refreshState, [&] {
        reset = std::async(std::launch::async, [&sut] { sut->resetAction(0); });
        returnedDuringTheCall = reset.wait_for(kStillWaiting) == std::future_status::ready;
    });

    // With the flag still set, transition 0 has nothing to do; a reset run
    // in between would make it 1.
    const int result = sut->evaluateState(0);

    EXPECT_FALSE(returnedDuringTheCall) << "resetAction ran while evaluateState held the lock";
    EXPECT_EQ(result, 0);
    ASSERT_TRUE(reset.valid());
    ASSERT_EQ(reset.wait_for(zel_test::kWorkerTimeLimit), std::future_status::ready);
    EXPECT_FALSE(Members::actionDone(*sut));
}

}  // namespace
