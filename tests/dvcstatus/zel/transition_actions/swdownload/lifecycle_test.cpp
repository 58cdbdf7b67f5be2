// Where each lifecycle callback confirms, relative to its work: only once the
// work has succeeded, after its last step; never when the work failed. And
// the operations that ignore their transition behave the same for every one.

#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "MemberAccess.h"
#include "procedures_model/Procedures.h"
#include "src/swdownload_action.h"
#include "standin/ao/Control.h"
#include "standin/lang/Control.h"
#include "standin/lumo/Control.h"
#include "standin/rilk/Control.h"
#include "zel_test/CaseName.h"
#include "zel_test/ControllerFixture.h"
#include "zel_test/Worker.h"

namespace {

namespace rilk = vorn::standin::rilk;
using vorn::quorl::zel::SwDownloadActionClient;
using vorn::quorl::zel::SwDownloadActionModule;
using vorn::standin::lumo::Confirmation;
using zel_test::Call;
using zel_test::Members;
using ModuleMembers = vorn::quorl::zel::SwDownloadActionModuleAccess;

// registerFirst and registerAgain lead to the same call, registerModule. They differ only in the
// state the cases bring the module to beforehand: the first creates a client, the second replaces
// one.
enum class Callback { registerFirst, registerAgain, connect, disconnect, terminate };

void call(Callback callback, SwDownloadActionModule& module) {
    switch (callback) {
        case Callback::registerFirst:
        case Callback::registerAgain:
            module.registerModule();
            break;
        case Callback::connect:
            module.connectModule();
            break;
        case Callback::disconnect:
            module.disconnectModule();
            break;
        case Callback::terminate:
            module.terminateModule();
            break;
    }
}

// The last step of a callback's work, as the test sees it happen: a server
// call, or a record of the client's construction or destruction.
struct LastStep {
    // When this is set, the step is watched through the simulated controller and record stays
    // null. When it is empty, record holds the trace text to wait for.
    std::optional<Call> call;
    const char* record;
};

struct ConfirmCase {
    const char* name;
    // Run in this order on a fresh module to reach the state the callback needs. Their own
    // confirmations belong to the baseline, not to the result.
    std::vector<Callback> before;
    Callback callback;
    Confirmation confirmation;
    LastStep lastStep;
};

// GoogleTest finds this by argument-dependent lookup. Without it, a failing case would show the
// struct as raw bytes.
void PrintTo(const ConfirmCase& c, std::ostream* out) { *out << c.name; }

// Both texts must equal the client's trace records in full. If a record is reworded, the case
// fails with "the last step of the work never came".
constexpr const char* kConstructed = "SwDownloadActionClient constructor";
constexpr const char* kDestroyed = "SwDownloadActionClient destructor";

// clang-format off
const std::vector<ConfirmCase> kConfirmCases = {
    //  name                      callbacks before                                      callback                 its confirmation               last step of its work
    {"registerCreatesTheClient",  {},                                                   Callback::registerFirst, Confirmation::registerModule,   {std::nullopt, kConstructed}},
    {"registerReleasesTheOldOne", {Callback::registerFirst},                            Callback::registerAgain, Confirmation::registerModule,   {std::nullopt, kDestroyed}},
    {"connectTakesTheLastHandle", {Callback::registerFirst},                            Callback::connect,       Confirmation::connectModule,    {Call::getSwdlServer, nullptr}},
    {"disconnectUnregisters",     {Callback::registerFirst, Callback::connect},         Callback::disconnect,    Confirmation::disconnectModule, {Call::unregisterClient, nullptr}},
    {"terminateDestroysTheClient",{Callback::registerFirst, Callback::connect, Callback::disconnect}, Callback::terminate, Confirmation::terminateModule, {std::nullopt, kDestroyed}},
};
// clang-format on

std::size_t countOf(const std::vector<Confirmation>& confirmations, Confirmation confirmation) {
    // Counting, rather than searching, matters for registerAgain, where an earlier confirmation of
    // the same kind is already in the list. The cast turns std::count's signed result into the
    // unsigned type of the baselines.
    return static_cast<std::size_t>(
        std::count(confirmations.begin(), confirmations.end(), confirmation));
}

class ConfirmationPlace : public testing::TestWithParam<ConfirmCase> {};

TEST_P(ConfirmationPlace, ComesOnlyAfterTheLastStepOfTheWork) {
    const ConfirmCase& c = GetParam();
    // Declared before the module, so it is destroyed after it and the controller is still there
    // while the module goes.
    zel_test::ControllerFixture sim;
    SwDownloadActionModule sut;
    for (const Callback callback : c.before) {
        call(callback, sut);
    }
    // 1 for registerAgain, since the first registration has already confirmed, and 0 for the other
    // cases.
    const std::size_t confirmedBefore =
        countOf(vorn::standin::lumo::confirmationsOf(sut), c.confirmation);
    // Stays empty until the last step happens, which keeps "no confirmation yet" (a value of 0)
    // apart from "the step never happened".
    std::optional<std::size_t> confirmedAtLastStep;
    const auto snapshot = [&] {
        // A later match overwrites an earlier one, so the value that counts is the one from the
        // last time the step was seen.
        confirmedAtLastStep = countOf(vorn::standin::lumo::confirmationsOf(sut), c.confirmation);
    };
    std::optional<rilk::SinkId> sink;
    if (c.lastStep.call) {
        // The armed action does not throw here. It takes the count while the server call is being
        // made and lets the call go on.
        sim.armFault(*c.lastStep.call, snapshot);
    } else {
        sink = rilk::addSink([&](const rilk::Record& record) {
            if (record.text == c.lastStep.record) {
                snapshot();
            }
        });
    }

    call(c.callback, sut);

    if (sink) {
        // The sink refers to locals of this test, so it has to go before they do. After
        // registerAgain the module still owns a client, whose destructor would write the watched
        // record again during clean-up.
        rilk::removeSink(*sink);
    }
    // An assertion that ends the test, because the next line reads the optional's value.
    ASSERT_TRUE(confirmedAtLastStep.has_value()) << "the last step of the work never came";
    EXPECT_EQ(*confirmedAtLastStep, confirmedBefore) << "confirmed before the work was done";
    // Exactly one more than before: 0 becomes 1, and for registerAgain 1 becomes 2. A missing or a
    // doubled confirmation both fail.
    EXPECT_EQ(countOf(vorn::standin::lumo::confirmationsOf(sut), c.confirmation),
              confirmedBefore + 1);
}

INSTANTIATE_TEST_SUITE_P(EachCallback, ConfirmationPlace, testing::ValuesIn(kConfirmCases),
                         zel_test::CaseName());

// A register whose client cannot be made (its active object's thread does
// not start) raises, confirms nothing and keeps the client the module had.
struct RegisterFailureCase {
    const char* name;
    // False means the module has no client, so what must be kept is a null pointer. True means an
    // existing client must survive the failed replacement.
    bool registeredBefore;
};

void PrintTo(const RegisterFailureCase& c, std::ostream* out) { *out << c.name; }

class RegisterFailure : public testing::TestWithParam<RegisterFailureCase> {
protected:
    // The observer is set through a free function, not on an object of this test. Left in place,
    // it would make client creation throw in later tests of the same process.
    ~RegisterFailure() override { vorn::standin::ao::setCreateObserver(nullptr); }
};

TEST_P(RegisterFailure, IsNotConfirmedAndKeepsThePreviousClient) {
    zel_test::ControllerFixture sim;
    SwDownloadActionModule sut;
    if (GetParam().registeredBefore) {
        sut.registerModule();
    }
    // This copy shares ownership, so a client the module wrongly let go would stay alive and its
    // address could not be reused by a new one. That makes the pointer comparison at the end
    // conclusive.
    const std::shared_ptr<SwDownloadActionClient> previous = ModuleMembers::client(sut);
    // The whole list is kept, so a confirmation of any kind would show, not just one for
    // registerModule.
    const std::vector<Confirmation> confirmedBefore = vorn::standin::lumo::confirmationsOf(sut);
    vorn::standin::ao::setCreateObserver(
        [] { throw std::runtime_error("the worker thread could not be started"); });

    EXPECT_THROW(sut.registerModule(), std::runtime_error);

    // Removed before the checks, so that the module and the controller are also destroyed without
    // it.
    vorn::standin::ao::setCreateObserver(nullptr);
    EXPECT_EQ(vorn::standin::lumo::confirmationsOf(sut), confirmedBefore);
    EXPECT_EQ(ModuleMembers::client(sut), previous);
}

INSTANTIATE_TEST_SUITE_P(FirstAndAgain, RegisterFailure,
                         testing::Values(RegisterFailureCase{"first", false},
                                         RegisterFailureCase{"again", true}),
                         zel_test::CaseName());

// ---------------------------------------------------------------------------
// Every transition: resetAction and executeAction ignore theirs, and
// evaluateState treats every transition but 0, 2 and 5 alike.

struct TransitionValue {
    const char* name;
    int value;
};

enum class Ignoring { resetAction, executeUpgrade, executeStart, evaluateState };

struct IgnoringOp {
    const char* name;
    Ignoring op;
    // For evaluateState this is 1, as transition 0 has a decision of its own there. Its case "one"
    // therefore compares two runs of the same transition.
    int reference;  // the transition every other must behave like
};

void PrintTo(const TransitionValue& t, std::ostream* out) { *out << t.name; }
void PrintTo(const IgnoringOp& o, std::ostream* out) { *out << o.name; }

// clang-format off
const std::vector<TransitionValue> kTransitions = {
    {"lowest", INT_MIN}, {"minusOne", -1}, {"one", 1}, {"three", 3}, {"four", 4},
    {"six", 6}, {"seven", 7}, {"highest", INT_MAX},
};
const std::vector<IgnoringOp> kIgnoringOps = {
    {"resetAction",    Ignoring::resetAction,    0},
    {"executeUpgrade", Ignoring::executeUpgrade, 0},
    {"executeStart",   Ignoring::executeStart,   0},
    {"evaluateState",  Ignoring::evaluateState,  1},
};
// clang-format on

struct TransitionRun {
    // How the call ended, followed for evaluateState by a space and the answer: a call that
    // returns 2 gives "returned 2".
    std::string outcome;
    std::vector<std::string> events;
    std::vector<std::string> completions;
    procedures_model::Flags flags;
};

// Calls, completions and flags are compared along with the outcome, so a transition that ends
// alike but takes other steps still fails.
bool operator==(const TransitionRun& a, const TransitionRun& b) {
    return a.outcome == b.outcome && a.events == b.events && a.completions == b.completions &&
           a.flags == b.flags;
}

void PrintTo(const TransitionRun& r, std::ostream* out) {
    *out << r.outcome << " flags " << r.flags << " completions "
         << testing::PrintToString(r.completions) << " events " << testing::PrintToString(r.events);
}

class EveryTransition : public testing::TestWithParam<std::tuple<IgnoringOp, TransitionValue>> {
protected:
    // From each flag state, since some operations answer by the flags.
    TransitionRun runAt(int transition, procedures_model::Flags entry) {
        const Ignoring op = std::get<0>(GetParam()).op;
        // Each run gets its own client, so nothing the reference run left in one can reach the run
        // compared with it.
        const auto client = std::make_shared<SwDownloadActionClient>();
        client->connect();
        zel_test::CompletionLog completions(*Members::service(*client).mActiveObject);
        zel_test::setFlags(*client, entry.actionDone, entry.restartRequired);
        // The server's answer, not the transition, picks the procedure: executeUpgrade and
        // executeStart make the same call and differ just here. It is set again for each run
        // because the controller is shared and an execution can change it.
        sim.state.installRequired = op != Ignoring::executeStart;
        sim.state.applicationStarted = false;
        // Drops the calls made by connect and by the previous run, leaving those of the operation.
        sim.clearEvents();
        TransitionRun run;
        std::string answer;
        run.outcome = zel_test::runToOutcomeText([&] {
            switch (op) {
                case Ignoring::resetAction:
                    client->resetAction(transition);
                    break;
                case Ignoring::executeUpgrade:
                case Ignoring::executeStart:
                    client->executeAction(transition, completions.callback());
                    break;
                case Ignoring::evaluateState:
                    answer = " " + std::to_string(client->evaluateState(transition));
                    break;
            }
        });
        // Still empty when evaluateState threw, so the outcome text then stands alone.
        run.outcome += answer;
        // Waits for the worker before the logs are read; otherwise a completion still queued could
        // be missing from one run and present in the other. ASSERT_TRUE cannot stand here, as it
        // needs a function returning void.
        EXPECT_TRUE(zel_test::drain(*Members::service(*client).mActiveObject));
        run.events = sim.events();
        run.completions = completions.runs();
        run.flags = procedures_model::Flags{Members::actionDone(*client),
                                            Members::restartRequired(*client)};
        return run;
    }

    // Shared by the six runs of a test, two for each of three flag states, which is why runAt sets
    // the server's answers and clears the log itself.
    zel_test::ControllerFixture sim;
};

TEST_P(EveryTransition, BehavesAsTheReferenceTransition) {
    const auto& [op, transition] = GetParam();
    vorn::standin::lang::setContractChecks(false);
    for (const procedures_model::Flags entry :
         {procedures_model::Flags{false, false}, procedures_model::Flags{true, false},
          procedures_model::Flags{false, true}}) {
        // Names the flag state in a failure message, which would otherwise not tell the three
        // rounds apart.
        SCOPED_TRACE(testing::PrintToString(entry));
        // Taken anew for each flag state, as the expected behaviour may depend on the flags.
        const TransitionRun reference = runAt(op.reference, entry);

        EXPECT_EQ(runAt(transition.value, entry), reference);
    }
}

INSTANTIATE_TEST_SUITE_P(AnyValue, EveryTransition,
                         testing::Combine(testing::ValuesIn(kIgnoringOps),
                                          testing::ValuesIn(kTransitions)),
                         zel_test::CaseName());

}  // namespace
