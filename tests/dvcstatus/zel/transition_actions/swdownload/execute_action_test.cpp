// executeAction and resetAction: the choice of procedure, the completion
// report on the action's active object, and failures before any procedure.

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <ostream>
#include <stdexcept>
#include <string>
#include <vector>

#include <boost/function.hpp>
#include <boost/thread/lock_types.hpp>

#include "ConnectedClient.h"
#include "MemberAccess.h"
#include "procedures_model/Procedures.h"
#include "src/swdownload_action.h"
#include "standin/ao/Control.h"
#include "standin/lang/Control.h"
#include "vorn/quorl/zel/Exceptions.h"
#include "zel_test/CaseName.h"
#include "zel_test/ControllerFixture.h"
#include "zel_test/Worker.h"

namespace {

namespace zel = vorn::quorl::zel;
namespace lang = vorn::standin::lang;
using zel::SwDownloadActionClient;
using zel_test::Call;
using zel_test::Fault;
using zel_test::Members;
namespace model = procedures_model;

// Long enough for a waiting call to have got through if it could.
constexpr std::chrono::milliseconds kStillBlocked{50};
// The error code that the injected BootUDExceptions carry.
constexpr int kBootUDCode = 3;

const std::vector<std::string> kServerCallPrefixes = {"ConfigServer.", "BootAndUDServer.",
                                                      "SwdlServer."};

// The server calls of the procedure that executeAction chooses, from the model.
std::vector<std::string> serverCallsOf(const model::Procedure& p) {
    std::vector<std::string> calls;
    for (const std::string& event : model::expect(p, model::Situation{}).events) {
        for (const std::string& prefix : kServerCallPrefixes) {
            // rfind from position 0 can match at the start alone, so this is a starts-with test: a
            // prefix found later in the text does not count.
            if (event.rfind(prefix, 0) == 0) {
                calls.push_back(event);
                break;
            }
        }
    }
    return calls;
}

using ExecuteAction = zel_test::ConnectedClient;

// ---------------------------------------------------------------------------
// The choice of procedure

struct ChoiceCase {
    std::string name;
    bool installRequired;
    int transition;
};

void PrintTo(const ChoiceCase& c, std::ostream* out) { *out << c.name; }

std::vector<ChoiceCase> choiceCases() {
    std::vector<ChoiceCase> cases;
    for (const bool installRequired : {true, false}) {
        for (const int transition : {-1, 0, 2, 5, 7}) {
            const std::string name = std::string(installRequired ? "upgrade" : "start") +
                                     "_transition" +
                                     (transition < 0 ? "Minus1" : std::to_string(transition));
            cases.push_back({name, installRequired, transition});
        }
    }
    return cases;
}

// ConnectedClient is a fixture already, so the parameter comes in through WithParamInterface;
// TestWithParam would bring in a second testing::Test base.
class ProcedureChoice : public ExecuteAction, public testing::WithParamInterface<ChoiceCase> {};

TEST_P(ProcedureChoice, AsksOnceAndRunsOnlyTheChosenProcedure) {
    const ChoiceCase& c = GetParam();
    // The application runs, so the evaluation answers 0 for most transitions;
    // executeAction does not look at that answer.
    sim.state.applicationStarted = true;
    sim.state.installRequired = c.installRequired;
    // The answer is kept for the failure message. Evaluating also asks the configuration server,
    // hence the clearEvents that follows: the calls compared below are those of executeAction.
    const int lastAnswer = sut->evaluateState(c.transition);
    sim.clearEvents();

    sut->executeAction(c.transition, completions.callback());

    SCOPED_TRACE("evaluateState answered " + std::to_string(lastAnswer));
    // Read before the drain: the chosen procedure must have made its server calls by the time
    // executeAction returns, leaving the completion for the worker.
    EXPECT_EQ(sim.eventsStartingWith(kServerCallPrefixes),
              serverCallsOf(model::procedureFor(c.installRequired)));
    // The callback is posted, not called directly, so runs() can be relied on only once the
    // worker's queue has been worked off.
    ASSERT_TRUE(zel_test::drain(worker()));
    EXPECT_EQ(completions.runs(), std::vector<std::string>{"done"});
}

INSTANTIATE_TEST_SUITE_P(EachAnswer, ProcedureChoice, testing::ValuesIn(choiceCases()),
                         zel_test::CaseName());

// ---------------------------------------------------------------------------
// The completion report

TEST_F(ExecuteAction, CompletionRunsOnceOnTheActiveObjectsThread) {
    sut->executeAction(0, completions.callback());

    ASSERT_TRUE(zel_test::drain(worker()));
    EXPECT_EQ(completions.runs(), std::vector<std::string>{"done"});
    EXPECT_TRUE(completions.allOnWorker());
    // Shows that the test thread is not the worker; otherwise allOnWorker would not tell a posted
    // callback from one called in place.
    EXPECT_FALSE(worker().isOwnThread());
}

TEST_F(ExecuteAction, CompletionRunsWithoutTheLockAndItsCallIntoTheClientWaitsForIt) {
    // A promise cannot be copied but the target of a boost::function must be, so the callback
    // shares both by pointer. This also keeps them alive if an assertion ends the test while the
    // callback is still running.
    const auto entered = std::make_shared<std::promise<void>>();
    const auto finished = std::make_shared<std::promise<void>>();
    std::future<void> hasEntered = entered->get_future();
    std::future<void> hasFinished = finished->get_future();
    SwDownloadActionClient* const client = sut.get();
    const boost::function<void()> onDone = [entered, finished, client] {
        entered->set_value();
        client->resetAction(0);
        finished->set_value();
    };

    {
        // The test thread holds the client's lock across executeAction, as
        // executeAction itself does until it has returned.
        const boost::unique_lock<boost::recursive_mutex> hold(Members::mutex(*sut));
        // The mutex is recursive, so executeAction can lock it again on this thread, and the outer
        // hold keeps it locked after the call has returned.
        sut->executeAction(0, onDone);

        // The worker gets into the callback although this thread owns the lock, so it cannot have
        // taken the lock first. resetAction then needs it and the callback stops there: after 50
        // ms it has not finished, and actionDone is still set.
        ASSERT_EQ(hasEntered.wait_for(zel_test::kWorkerTimeLimit), std::future_status::ready);
        EXPECT_EQ(hasFinished.wait_for(kStillBlocked), std::future_status::timeout);
        EXPECT_TRUE(Members::actionDone(*sut));
    }

    ASSERT_EQ(hasFinished.wait_for(zel_test::kWorkerTimeLimit), std::future_status::ready);
    EXPECT_FALSE(Members::actionDone(*sut));
}

TEST_F(ExecuteAction, CompletionRunsItsOwnCopyOfTheCallback) {
    // Holding the worker keeps both callbacks in its queue until the caller's function objects
    // have been overwritten or destroyed. Without the gate they could run before that, and the
    // test would prove nothing.
    zel_test::WorkerGate gate(worker());
    ASSERT_TRUE(gate.waitUntilHeld());
    boost::function<void()> onDone = completions.callback("original");
    auto heapOnDone = std::make_unique<boost::function<void()>>(completions.callback("heap"));

    sut->executeAction(0, onDone);
    onDone = completions.callback("replacement");
    sut->resetAction(0);
    sut->executeAction(0, *heapOnDone);
    // Destroyed while its execution is still queued: the posted task must own a copy to be able to
    // log "heap". Likewise, a mere reference to onDone would log "replacement" for the first.
    heapOnDone.reset();
    gate.open();

    ASSERT_TRUE(zel_test::drain(worker()));
    EXPECT_EQ(completions.runs(), (std::vector<std::string>{"original", "heap"}));
}

TEST_F(ExecuteAction, EmptyCallbackFailsOnTheWorkerOnlyAndTheWorkerGoesOn) {
    // The worker's failing task adds to the list while the test thread may read it, so both sides
    // lock.
    std::mutex reportsMutex;
    std::vector<std::string> reports;
    const vorn::standin::ao::ExceptionReporter previous =
        vorn::standin::ao::setExceptionReporter([&](const std::string& text) {
            const std::lock_guard<std::mutex> lock(reportsMutex);
            reports.push_back(text);
        });
    // Puts the old reporter back on every way out, a failed assertion included. It drains first,
    // so that no queued task is left to report into this test's locals. Being declared after
    // reports and reportsMutex, it is destroyed before them.
    struct RestoreReporter {
        const vorn::standin::ao::ExceptionReporter& previous;
        vorn::iface::ao::IActiveObject& worker;
        ~RestoreReporter() {
            zel_test::drain(worker);
            vorn::standin::ao::setExceptionReporter(previous);
        }
    } restore{previous, worker()};

    // An empty callback is not refused here: executeAction returns, and the failure comes when the
    // worker tries to call it.
    const std::string outcome =
        zel_test::runToOutcomeText([&] { sut->executeAction(0, boost::function<void()>()); });
    sut->resetAction(0);
    sut->executeAction(0, completions.callback());
    // Taken before the drain, which posts a marker of its own and would add a third entry.
    const std::vector<std::string> posts = sim.eventsStartingWith({"ActiveObject.post"});

    ASSERT_TRUE(zel_test::drain(worker()));
    EXPECT_EQ(outcome, "returned");
    EXPECT_EQ(posts, (std::vector<std::string>{"ActiveObject.post", "ActiveObject.post"}));
    {
        const std::lock_guard<std::mutex> lock(reportsMutex);
        EXPECT_EQ(reports, std::vector<std::string>{"call to empty boost::function"});
    }
    EXPECT_EQ(completions.runs(), std::vector<std::string>{"done"});
}

// ---------------------------------------------------------------------------
// Failures before any procedure pass out unchanged.

struct EarlyFailureCase {
    const char* name;
    Call call;
    const char* kind;  // a fault kind of the model
};

void PrintTo(const EarlyFailureCase& c, std::ostream* out) { *out << c.name; }

// clang-format off
const std::vector<EarlyFailureCase> kEarlyFailures = {
    // name                                          call                         kind
    {"getConfigServerRaisesBootUD",                  Call::getConfigServer,       "BootUD"},
    {"getConfigServerRaisesStdException",            Call::getConfigServer,       "StdException"},
    {"isEswInstallRequiredRaisesRestart",            Call::isEswInstallRequired,  "Restart"},
    {"isEswInstallRequiredRaisesNoEsw",              Call::isEswInstallRequired,  "NoEsw"},
    {"isEswInstallRequiredRaisesForeignFailure",     Call::isEswInstallRequired,  "ForeignFailure"},
};
// clang-format on

model::Raise exceptionKindNamed(const std::string& name) {
    for (const model::Raise& kind : model::exceptionKinds()) {
        if (name == kind.name) {
            return kind;
        }
    }
    // A misspelt kind in the table ends in this exception instead of in a case that arms the wrong
    // fault.
    throw std::invalid_argument("execute_action_test: no fault kind named " + name);
}

class EarlyFailure : public ExecuteAction, public testing::WithParamInterface<EarlyFailureCase> {};

TEST_P(EarlyFailure, PassesOutAndPostsNothing) {
    const EarlyFailureCase& c = GetParam();
    // The count 1 makes the first use of the call fail. The same fault goes to the simulated
    // controller and to the model, so run and expectation cannot drift apart.
    const model::ArmedFault fault = {c.call, 1, exceptionKindNamed(c.kind)};
    sim.armFault(zel_test::toFault(fault));

    const model::Outcome outcome =
        model::runToOutcome([&] { sut->executeAction(0, completions.callback()); });

    // The table's calls come at or before the answer that selects the procedure, so no procedure
    // has begun when the fault strikes. The model predicts the events up to that point.
    const model::Expectation expected =
        model::expect(model::procedureFor(false), model::Situation{}, {fault});
    EXPECT_EQ(outcome, expected.outcome);
    EXPECT_EQ(sim.events(), expected.events);
    EXPECT_FALSE(Members::actionDone(*sut));
    EXPECT_FALSE(Members::restartRequired(*sut));
    EXPECT_TRUE(zel_test::lockIsFree(*sut));
    // Empties the queue before the check, so that a callback posted by mistake would have run by
    // then.
    ASSERT_TRUE(zel_test::drain(worker()));
    EXPECT_TRUE(completions.runs().empty());
}

INSTANTIATE_TEST_SUITE_P(BeforeAnyProcedure, EarlyFailure, testing::ValuesIn(kEarlyFailures),
                         zel_test::CaseName());

// ---------------------------------------------------------------------------
// resetAction clears both flags whatever left them, and calls no server.

struct ResetCase {
    const char* name = "";
    model::Flags entry;
    std::optional<bool> executeWithInstallRequired;  // run an execution first
    std::optional<Fault> fault;                      // armed for that execution
};

void PrintTo(const ResetCase& c, std::ostream* out) { *out << c.name; }

// Leaves the third member of Fault, the use at which it strikes, at its default. Rows that need
// the second use, such as the closing setSwDownloadActive of an upgrade, write out 2.
Fault bootUDAt(Call call) { return {call, zel_test::raise<zel::BootUDException>(kBootUDCode)}; }

const model::Flags kNone{false, false};
const model::Flags kDone{true, false};
const model::Flags kRestart{false, true};
const model::Flags kBoth{true, true};
const std::optional<bool> kUpgrade = true;
const std::optional<bool> kStart = false;
// An empty optional is not the same as kStart, which holds false: the first skips the execution,
// the second runs one that starts the application.
const std::optional<bool> kNoExecution;
const std::optional<Fault> kNoFault;

// clang-format off
const std::vector<ResetCase> kResetCases = {
    // name                        entry     execution     fault in that execution
    {"newAction",                  kNone,    kNoExecution, kNoFault},
    {"doneSet",                    kDone,    kNoExecution, kNoFault},
    {"restartSet",                 kRestart, kNoExecution, kNoFault},
    {"bothSet",                    kBoth,    kNoExecution, kNoFault},
    {"afterCompletedUpgrade",      kNone,    kUpgrade,     kNoFault},
    {"afterUpgradeBootUD",         kNone,    kUpgrade,     bootUDAt(Call::installFile)},
    {"afterUpgradeLeftBothFlags",  kNone,    kUpgrade,     bootUDAt(Call::notifySwDownloadDone)},
    {"afterUpgradeEscaped",        kNone,    kUpgrade,     Fault{Call::setSwDownloadActive, zel_test::raise<std::exception>(), 2}},
    {"afterStartSent",             kNone,    kStart,       kNoFault},
    {"afterStartNoEswInstalled",   kNone,    kStart,       Fault{Call::startApplication, zel_test::raise<zel::NoEswInstalledException>()}},
};
// clang-format on

class Reset : public ExecuteAction, public testing::WithParamInterface<ResetCase> {};

TEST_P(Reset, ClearsBothFlagsAndCallsNoServer) {
    const ResetCase& c = GetParam();
    lang::setContractChecks(false);
    zel_test::setFlags(*sut, c.entry.actionDone, c.entry.restartRequired);
    if (c.executeWithInstallRequired) {
        sim.state.installRequired = *c.executeWithInstallRequired;
        if (c.fault) {
            sim.armFault(*c.fault);
        }
        // The outcome is dropped on purpose: rows such as afterUpgradeEscaped raise here, and the
        // reset must still be tried.
        zel_test::runToOutcomeText([&] { sut->executeAction(0, completions.callback()); });
    }
    sim.clearEvents();

    sut->resetAction(0);

    // An empty event list rules out posts and traces as well as server calls.
    EXPECT_EQ(sim.events(), std::vector<std::string>{});
    EXPECT_FALSE(Members::actionDone(*sut));
    EXPECT_FALSE(Members::restartRequired(*sut));
    EXPECT_TRUE(zel_test::lockIsFree(*sut));
}

INSTANTIATE_TEST_SUITE_P(AnyOutcome, Reset, testing::ValuesIn(kResetCases), zel_test::CaseName());

// ---------------------------------------------------------------------------
// Over a run of executions, each one that returns normally has exactly one
// callback, in order; none that raised has one.

TEST_F(ExecuteAction, EveryNormalReturnYieldsExactlyOneCallback) {
    struct Execution {
        const char* label = "";
        bool installRequired = false;
        std::optional<Fault> fault;
    };
    // A procedure that handles its fault returns normally: the upgrade with BootUDException, the
    // start with NoEswInstalledException. The other faults leave executeAction. The one at post
    // strikes after the server calls have been made, yet it too must leave no callback.
    const std::vector<Execution> executions = {
        {"start sent", false, std::nullopt},
        {"start escaped", false, Fault{Call::startApplication, zel_test::raise<std::exception>()}},
        {"upgrade BootUD", true,
         Fault{Call::installFile, zel_test::raise<zel::BootUDException>(kBootUDCode)}},
        {"upgrade escaped", true,
         Fault{Call::installFile, zel_test::raise<zel_test::ForeignFailure>()}},
        {"upgrade escaped at its end", true,
         Fault{Call::setSwDownloadActive, zel_test::raise<std::exception>(), 2}},
        {"post raised", false, Fault{Call::post, zel_test::raise<std::exception>()}},
        {"start NoEswInstalled", false,
         Fault{Call::startApplication, zel_test::raise<zel::NoEswInstalledException>()}},
        {"upgrade completed", true, std::nullopt},
    };
    // With the worker held, no callback runs until the loop has ended, so the order in runs() is
    // that of the queue.
    zel_test::WorkerGate gate(worker());
    ASSERT_TRUE(gate.waitUntilHeld());
    std::vector<std::string> returnedNormally;

    for (const Execution& execution : executions) {
        // Lets the execution start with clear flags, whatever the one before left behind.
        sut->resetAction(0);
        sim.state.installRequired = execution.installRequired;
        // A fault must be spent by its own execution. The closing row makes the same upgrade calls
        // and completes, which it could not with one left over.
        if (execution.fault) {
            sim.armFault(*execution.fault);
        }
        const std::string outcome = zel_test::runToOutcomeText(
            [&] { sut->executeAction(0, completions.callback(execution.label)); });
        if (outcome == "returned") {
            returnedNormally.emplace_back(execution.label);
        }
    }
    gate.open();

    ASSERT_TRUE(zel_test::drain(worker()));
    // Four of the eight return normally. This list is checked against fixed labels first, because
    // the next comparison alone would also pass if both lists were wrong in the same way.
    EXPECT_EQ(returnedNormally,
              (std::vector<std::string>{"start sent", "upgrade BootUD", "start NoEswInstalled",
                                        "upgrade completed"}));
    EXPECT_EQ(completions.runs(), returnedNormally);
    EXPECT_TRUE(completions.allOnWorker());
}

}  // namespace
