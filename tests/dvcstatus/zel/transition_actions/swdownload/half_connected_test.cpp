// A half-connected client: connectModule failed after the client had
// registered and taken one of its two server handles. Each operation then
// behaves as on a connected client unless it needs the missing handle; one
// that needs it raises before it calls any server beyond its first question,
// and posts nothing.

#include <gtest/gtest.h>

#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "MemberAccess.h"
#include "src/swdownload_action.h"
#include "standin/lumo/Control.h"
#include "zel_test/CaseName.h"
#include "zel_test/ControllerFixture.h"
#include "zel_test/Worker.h"

namespace {

using vorn::quorl::zel::SwDownloadActionClient;
using vorn::quorl::zel::SwDownloadActionModule;
using vorn::standin::lumo::Confirmation;
using zel_test::Call;
using zel_test::Members;
using ModuleMembers = vorn::quorl::zel::SwDownloadActionModuleAccess;

// Runs an operation twice, on a fully connected client and on one that lacks a server handle, and
// compares what the two runs left behind. runOn builds a new module, brings it to the wanted
// connection state, fixes the flags and the controller's answers, performs the operation and packs
// the results into an Observed. An operation that needs the handle must fail with a logic_error
// after one question; otherwise the connected run supplies the expected values, so none are
// written out in the table.
enum class Missing { none, swdlServer, bootAndUDServer };

// Both execute operations call executeAction; what tells them apart is the simulated
// installRequired answer.
enum class Op { evaluateState, executeUpgrade, executeStart, resetAction, disconnect, terminate };

struct HalfConnectedCase {
    const char* name;
    Missing missing;
    Op op;
    bool needsTheMissingHandle;
};

void PrintTo(const HalfConnectedCase& c, std::ostream* out) { *out << c.name; }

// clang-format off
const std::vector<HalfConnectedCase> kCases = {
    //  name                            missing handle           operation           needs it
    {"noSwdl_evaluateState",            Missing::swdlServer,     Op::evaluateState,  false},
    {"noSwdl_executeUpgrade",           Missing::swdlServer,     Op::executeUpgrade, true},
    {"noSwdl_executeStart",             Missing::swdlServer,     Op::executeStart,   false},
    {"noSwdl_resetAction",              Missing::swdlServer,     Op::resetAction,    false},
    {"noSwdl_disconnect",               Missing::swdlServer,     Op::disconnect,     false},
    {"noSwdl_terminate",                Missing::swdlServer,     Op::terminate,      false},
    {"noBootAndUD_evaluateState",       Missing::bootAndUDServer, Op::evaluateState,  false},
    {"noBootAndUD_executeUpgrade",      Missing::bootAndUDServer, Op::executeUpgrade, true},
    {"noBootAndUD_executeStart",        Missing::bootAndUDServer, Op::executeStart,   true},
    {"noBootAndUD_resetAction",         Missing::bootAndUDServer, Op::resetAction,    false},
    {"noBootAndUD_disconnect",          Missing::bootAndUDServer, Op::disconnect,     false},
    {"noBootAndUD_terminate",           Missing::bootAndUDServer, Op::terminate,      false},
};
// clang-format on

// What one operation left behind, as the controller and a test can see it.
struct Observed {
    std::string outcome;
    std::vector<std::string> events;
    std::vector<std::string> completions;
    bool actionDone = false;
    bool restartRequired = false;
    bool holdsBootAndUD = false;
    bool holdsSwdl = false;
    std::size_t registered = 0;
    std::vector<Confirmation> confirmations;
    // When false, the flag and handle fields above keep their defaults, since there was no client
    // left to read.
    bool clientAlive = false;
};

class HalfConnected : public testing::TestWithParam<HalfConnectedCase> {
protected:
    // Registers, connects (leaving `missing` out) and runs the operation on a
    // module of its own, with one flag set so that a reset shows.
    Observed runOn(Missing missing) {
        const HalfConnectedCase& c = GetParam();
        // Both runs share one simulated controller, so a run counts the registrations it added,
        // not the total.
        const std::size_t registeredBefore = sim.registeredClients().size();
        SwDownloadActionModule module;
        module.registerModule();
        std::shared_ptr<SwDownloadActionClient> client = ModuleMembers::client(module);
        // Watches the client without keeping it alive, so that after terminate the test can tell
        // whether it was destroyed.
        std::weak_ptr<SwDownloadActionClient> watched = client;
        zel_test::CompletionLog completions(*Members::service(*client).mActiveObject);
        if (missing == Missing::swdlServer) {
            // The realistic way there: the last accessor of connect fails.
            sim.armFault(Call::getSwdlServer, zel_test::raise<std::runtime_error>("unavailable"));
        }
        // connectModule is expected to raise when the fault is armed. The outcome is caught and
        // dropped, because the half-connected client left behind is what the test needs.
        zel_test::runToOutcomeText([&] { module.connectModule(); });
        if (missing == Missing::bootAndUDServer) {
            // A failing accessor could not bring this about: the other handle is taken last, so it
            // would be missing too. The handle is therefore removed by hand after a full connect.
            Members::bootAndUDServer(*client).reset();
        }
        zel_test::setFlags(*client, false, false);
        sim.state.installRequired = c.op == Op::executeUpgrade;
        sim.state.applicationStarted = false;
        sim.clearEvents();
        // Connecting may already have confirmed something to the module; such entries are cut off
        // again below.
        const std::vector<Confirmation> confirmedBefore =
            vorn::standin::lumo::confirmationsOf(module);

        Observed seen;
        std::string answer;
        // answer stays empty if evaluateState raises, so the outcome is then the exception's text
        // alone.
        seen.outcome = zel_test::runToOutcomeText([&] {
            switch (c.op) {
                case Op::evaluateState:
                    answer = " " + std::to_string(client->evaluateState(0));
                    break;
                case Op::executeUpgrade:
                case Op::executeStart:
                    client->executeAction(0, completions.callback());
                    break;
                case Op::resetAction:
                    // Set here and not with the other start values, because the executions are to
                    // begin with clear flags while a reset needs one to clear.
                    zel_test::setFlags(*client, true, false);
                    client->resetAction(0);
                    break;
                case Op::disconnect:
                    module.disconnectModule();
                    break;
                case Op::terminate:
                    // The test's own reference has to go first, or it would keep the client alive
                    // past terminateModule and clientAlive would be true regardless.
                    client.reset();
                    module.terminateModule();
                    break;
            }
        });
        seen.outcome += answer;
        // Before the drain, whose marker the log shows as a post of its own.
        seen.events = sim.events();
        if (const auto alive = watched.lock()) {
            // Lets a posted callback finish before the completions are read below.
            EXPECT_TRUE(zel_test::drain(*Members::service(*alive).mActiveObject));
            EXPECT_TRUE(zel_test::lockIsFree(*alive));
            seen.actionDone = Members::actionDone(*alive);
            seen.restartRequired = Members::restartRequired(*alive);
            seen.holdsBootAndUD = Members::bootAndUDServer(*alive) != nullptr;
            seen.holdsSwdl = Members::swdlServer(*alive) != nullptr;
            seen.clientAlive = true;
        }
        seen.completions = completions.runs();
        seen.registered = sim.registeredClients().size() - registeredBefore;
        for (const Confirmation confirmation : vorn::standin::lumo::confirmationsOf(module)) {
            seen.confirmations.push_back(confirmation);
        }
        // Drops as many leading entries as there were before the operation: with one from
        // connecting and two in all, the second remains.
        seen.confirmations.erase(
            seen.confirmations.begin(),
            seen.confirmations.begin() + static_cast<std::ptrdiff_t>(confirmedBefore.size()));
        return seen;
    }

    zel_test::ControllerFixture sim;
};

TEST_P(HalfConnected, BehavesAsConnectedUnlessItNeedsTheMissingHandle) {
    const HalfConnectedCase& c = GetParam();
    const Observed connected = runOn(Missing::none);

    const Observed half = runOn(c.missing);

    if (c.needsTheMissingHandle) {
        EXPECT_EQ(
            half.outcome.rfind("std::logic_error: software-download action is not connected", 0),
            0U)
            << half.outcome;
        // The one question goes to the configuration server, whose handle is not among the two
        // that connecting takes. Its answer decides which handles are needed: a start does without
        // swdlServer, an upgrade needs both.
        EXPECT_EQ(half.events, std::vector<std::string>{"ConfigServer.isEswInstallRequired()"});
        EXPECT_TRUE(half.completions.empty());
        EXPECT_FALSE(half.actionDone);
        EXPECT_FALSE(half.restartRequired);
    } else {
        EXPECT_EQ(half.outcome, connected.outcome);
        EXPECT_EQ(half.events, connected.events);
        EXPECT_EQ(half.completions, connected.completions);
        EXPECT_EQ(half.actionDone, connected.actionDone);
        EXPECT_EQ(half.restartRequired, connected.restartRequired);
        EXPECT_EQ(half.confirmations, connected.confirmations);
        EXPECT_EQ(half.registered, connected.registered);
        EXPECT_EQ(half.clientAlive, connected.clientAlive);
    }
    // Nothing takes a handle that connect did not take.
    EXPECT_FALSE(half.holdsSwdl && c.missing == Missing::swdlServer);
    EXPECT_FALSE(half.holdsBootAndUD && c.missing == Missing::bootAndUDServer);
    if (c.op == Op::disconnect) {
        // Disconnecting must also give up the handle that was present, and undo the registration
        // that registerModule made.
        EXPECT_FALSE(half.holdsSwdl || half.holdsBootAndUD);
        EXPECT_EQ(half.registered, 0U);
    }
}

INSTANTIATE_TEST_SUITE_P(EachHandleAndOperation, HalfConnected, testing::ValuesIn(kCases),
                         zel_test::CaseName());

}  // namespace
