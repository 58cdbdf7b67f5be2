// Contention: an operation that arrives while another thread holds the
// client's lock waits for it. It never skips its work, answers early or
// raises because of the other thread: what the controller sees is exactly
// what it would see had the two run one after the other.

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <future>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "MemberAccess.h"
#include "src/swdownload_action.h"
#include "standin/lang/Control.h"
#include "zel_test/CaseName.h"
#include "zel_test/ControllerFixture.h"
#include "zel_test/Worker.h"

namespace {

using vorn::quorl::zel::SwDownloadActionClient;
using zel_test::Call;
using zel_test::Members;

// Long enough for a caller that does not wait to have returned.
constexpr auto kStillWaiting = std::chrono::milliseconds(50);

enum class Op { evaluateState, executeAction, resetAction, connect, disconnect };

void run(Op op, SwDownloadActionClient& client) {
    switch (op) {
        case Op::evaluateState:
            client.evaluateState(0);
            break;
        case Op::executeAction:
            client.executeAction(0, [] {});
            break;
        case Op::resetAction:
            client.resetAction(0);
            break;
        case Op::connect:
            client.connect();
            break;
        case Op::disconnect:
            client.disconnect();
            break;
    }
}

// What holds the lock while the contender arrives: an operation stopped
// inside one of its server calls, or (no operation) the lock itself, which
// stands for any operation between two server calls, resetAction's included.
struct Holder {
    const char* name;
    std::optional<Op> op;
    Call insideCall;
    bool connectedBefore;
    bool installRequired;
};

struct Contender {
    const char* name;
    Op op;
};

// clang-format off
const std::vector<Holder> kHolders = {
    //  name                 operation          held inside                      connected install
    {"lockHeld",             std::nullopt,      Call::post,                      true,     false},
    {"evaluateState",        Op::evaluateState, Call::refreshState,              true,     false},
    {"executeUpgrade",       Op::executeAction, Call::installFile,               true,     true},
    {"executeStart",         Op::executeAction, Call::startApplication,          true,     false},
    {"executeBeforePost",    Op::executeAction, Call::notifySwDownloadDone,      true,     true},
    {"connectRegistering",   Op::connect,       Call::registerClient,            false,    false},
    {"connectTakingHandles", Op::connect,       Call::getBootAndUDServer,        false,    true},
    {"disconnect",           Op::disconnect,    Call::unregisterClient,          true,     true},
};

const std::vector<Contender> kContenders = {
    {"evaluateState", Op::evaluateState},
    {"executeAction", Op::executeAction},
    {"resetAction",   Op::resetAction},
    {"connect",       Op::connect},
    {"disconnect",    Op::disconnect},
};
// clang-format on

void PrintTo(const Holder& h, std::ostream* out) { *out << h.name; }
void PrintTo(const Contender& c, std::ostream* out) { *out << c.name; }

struct SeenRun {
    std::vector<std::string> events;
    std::string contenderOutcome;
};

class Contention : public testing::TestWithParam<std::tuple<Holder, Contender>> {
protected:
    Contention() {
        // Every execution runs its procedure whatever the flags: a contract
        // violation would end the contender before the behaviour shows.
        vorn::standin::lang::setContractChecks(false);
    }

    std::shared_ptr<SwDownloadActionClient> prepared() {
        const Holder& holder = std::get<0>(GetParam());
        auto client = std::make_shared<SwDownloadActionClient>();
        if (holder.connectedBefore) {
            client->connect();
        }
        sim.state.installRequired = holder.installRequired;
        sim.state.applicationStarted = true;
        sim.clearEvents();
        return client;
    }

    // The holder's work, then the contender's, on one thread.
    SeenRun oneAfterTheOther() {
        const auto client = prepared();
        const Holder& holder = std::get<0>(GetParam());
        if (holder.op) {
            run(*holder.op, *client);
        }
        SeenRun result;
        result.contenderOutcome =
            zel_test::runToOutcomeText([&] { run(std::get<1>(GetParam()).op, *client); });
        EXPECT_TRUE(zel_test::drain(*Members::service(*client).mActiveObject));
        result.events = sim.events();
        return result;
    }

    SwDownloadActionClient* concurrent = nullptr;
    std::future<std::string> contender;
    bool returnedWhileHeld = false;

    void startContenderAndWatchIt() {
        contender = std::async(std::launch::async, [this] {
            return zel_test::runToOutcomeText(
                [this] { run(std::get<1>(GetParam()).op, *concurrent); });
        });
        returnedWhileHeld = contender.wait_for(kStillWaiting) == std::future_status::ready;
    }

    zel_test::ControllerFixture sim;
};

TEST_P(Contention, TheLaterCallerWaitsAndThenDoesAllItsWork) {
    const Holder& holder = std::get<0>(GetParam());
    const SeenRun expected = oneAfterTheOther();

    const auto client = prepared();
    concurrent = client.get();
    if (holder.op) {
        sim.armFault(holder.insideCall, [this] { startContenderAndWatchIt(); });
        run(*holder.op, *client);
    } else {
        boost::recursive_mutex& mutex = Members::mutex(*client);
        mutex.lock();
        startContenderAndWatchIt();
        mutex.unlock();
    }

    ASSERT_TRUE(contender.valid())
        << "the holder never reached " << zel_test::callName(holder.insideCall);
    ASSERT_EQ(contender.wait_for(zel_test::kWorkerTimeLimit), std::future_status::ready)
        << "the contender did not return within the time limit after the lock was let go";
    EXPECT_FALSE(returnedWhileHeld) << "the contender returned while the holder had the lock";
    EXPECT_EQ(contender.get(), expected.contenderOutcome);
    ASSERT_TRUE(zel_test::drain(*Members::service(*client).mActiveObject));
    // The hook that held the holder shows as a fault in the log; it is no event of the client.
    std::vector<std::string> events = sim.events();
    events.erase(std::remove_if(events.begin(), events.end(),
                                [](const std::string& e) { return e.rfind("raise at ", 0) == 0; }),
                 events.end());
    EXPECT_EQ(events, expected.events) << "one after the other:\n"
                                       << testing::PrintToString(expected.events);
    EXPECT_EQ(sim.overlappingCalls(), 0);
    EXPECT_TRUE(zel_test::lockIsFree(*client));
}

INSTANTIATE_TEST_SUITE_P(EveryPair, Contention,
                         testing::Combine(testing::ValuesIn(kHolders),
                                          testing::ValuesIn(kContenders)),
                         zel_test::CaseName());

}  // namespace
