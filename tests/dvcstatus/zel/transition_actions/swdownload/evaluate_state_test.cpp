// State evaluation: every transition code, flag and configuration-server
// answer against the model's decision table, and what an evaluation asks and
// traces.

#include <gtest/gtest.h>

#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "ConnectedClient.h"
#include "MemberAccess.h"
#include "procedures_model/Procedures.h"
#include "src/swdownload_action.h"
#include "standin/rilk/Control.h"
#include "zel_test/CaseName.h"
#include "zel_test/ControllerFixture.h"

namespace {

using vorn::quorl::zel::SwDownloadActionClient;
using zel_test::Call;
namespace model = procedures_model;

// Tests evaluateState against three kinds of expectation: a sweep over all combinations of the
// listed inputs against model::decide, the fields of one trace record, and exceptions raised by
// the configuration-server calls. A ControllerFixture plays the controller in each test, and
// clearEvents runs after the set-up so that the events compared are those of the evaluation. The
// sweep takes its expected events from the model, while the failure cases spell theirs out in the
// table.
struct Situation {
    std::string name;
    int transition;
    model::Flags flags;
    bool applicationStarted;
    bool installRequired;
    bool traceOn;
};

void PrintTo(const Situation& s, std::ostream* out) { *out << s.name; }

std::vector<Situation> allSituations() {
    std::vector<Situation> situations;
    // Eight codes times five two-way choices give 8 * 32 = 256 cases.
    for (const int transition : {-1, 0, 1, 2, 3, 4, 5, 6}) {
        for (const bool r : {false, true}) {
            for (const bool d : {false, true}) {
                for (const bool started : {false, true}) {
                    for (const bool required : {false, true}) {
                        for (const bool traceOn : {true, false}) {
                            // Test names may hold letters, digits and underscores, so -1 becomes
                            // Minus1. Code -1 with r and required set and tracing off is named
                            // transitionMinus1_R_required_quiet.
                            const std::string name =
                                "transition" +
                                (transition < 0 ? "Minus1" : std::to_string(transition)) +
                                (r ? "_R" : "") + (d ? "_D" : "") + (started ? "_started" : "") +
                                (required ? "_required" : "") + (traceOn ? "" : "_quiet");
                            // Flags takes actionDone first and restartRequired second, so d goes
                            // before r although r is the outer loop.
                            situations.push_back(
                                {name, transition, {d, r}, started, required, traceOn});
                        }
                    }
                }
            }
        }
    }
    return situations;
}

class DecisionTable : public testing::TestWithParam<Situation> {};

TEST_P(DecisionTable, AsModelled) {
    const Situation& s = GetParam();
    zel_test::ControllerFixture sim;
    sim.state.applicationStarted = s.applicationStarted;
    sim.state.installRequired = s.installRequired;
    const auto sut = std::make_shared<SwDownloadActionClient>();
    zel_test::setFlags(*sut, s.flags.actionDone, s.flags.restartRequired);
    // The evaluation's record has level 2: a threshold of 2 lets it through and 0 holds it back.
    vorn::standin::rilk::setTraceThreshold(s.traceOn ? 2 : 0);
    sim.clearEvents();

    const int result = sut->evaluateState(s.transition);

    const model::Decision decision =
        model::decide(s.transition, s.flags, s.applicationStarted, s.installRequired);
    EXPECT_EQ(result, decision.result);
    EXPECT_EQ(sim.events(), model::evaluationEvents(decision, s.traceOn));
    // An evaluation must leave both flags as it found them, whatever it answers.
    EXPECT_EQ(zel_test::flagsOf(*sut), s.flags);
}

INSTANTIATE_TEST_SUITE_P(EveryCase, DecisionTable, testing::ValuesIn(allSituations()),
                         zel_test::CaseName());

TEST(EvaluateState, TracesWithItsFunctionNameAndTheActionsSource) {
    zel_test::ControllerFixture sim;
    const auto sut = std::make_shared<SwDownloadActionClient>();
    sim.clearEvents();

    sut->evaluateState(0);

    const auto records = sim.records();
    // Ends the test here if there is no record, because back() on an empty list is undefined.
    ASSERT_FALSE(records.empty());
    const vorn::standin::rilk::Record& record = records.back();
    EXPECT_EQ(record.function, "vorn::quorl::zel::SwDownloadActionClient::evaluateState");
    EXPECT_EQ(record.component, "ZEL");
    EXPECT_EQ(record.file, "dvcstatus/zel/transition_actions/swdownload/src/swdownload_action.cpp");
    EXPECT_EQ(record.levelOrNumber, 2);
    EXPECT_GT(record.line, 0);
}

struct FailingCall {
    const char* name;
    Call call;
    std::vector<std::string> expectedEvents;
};

void PrintTo(const FailingCall& c, std::ostream* out) { *out << c.name; }

class EvaluateStateFailure : public testing::TestWithParam<FailingCall> {};

TEST_P(EvaluateStateFailure, LeavesAtOnceWithoutTraceAndFreesTheLock) {
    zel_test::ControllerFixture sim;
    const auto sut = std::make_shared<SwDownloadActionClient>();
    sim.armFault(GetParam().call, zel_test::raise<std::runtime_error>("configuration server down"));
    sim.clearEvents();

    // Code 0 asks whether the application has started, which takes it through all three calls that
    // the table makes fail. Code 2 asks isEswInstallRequired instead and would miss the last one.
    EXPECT_THROW(sut->evaluateState(0), std::runtime_error);

    // The full list is compared, so a trace or a further server call after the raise would fail
    // the test.
    EXPECT_EQ(sim.events(), GetParam().expectedEvents);
    EXPECT_TRUE(zel_test::lockIsFree(*sut));
    EXPECT_FALSE(zel_test::Members::actionDone(*sut));
    EXPECT_FALSE(zel_test::Members::restartRequired(*sut));
}

// The rows follow the order of the calls, so each list is the calls reached up to then, ended by
// the raise.
INSTANTIATE_TEST_SUITE_P(
    EachCall, EvaluateStateFailure,
    testing::Values(FailingCall{"accessor", Call::getConfigServer, {"raise at getConfigServer"}},
                    FailingCall{"refreshState",
                                Call::refreshState,
                                {"ConfigServer.refreshState()", "raise at refreshState"}},
                    FailingCall{
                        "isEswApplicationStarted",
                        Call::isEswApplicationStarted,
                        {"ConfigServer.refreshState()", "ConfigServer.isEswApplicationStarted()",
                         "raise at isEswApplicationStarted"}}),
    zel_test::CaseName());

}  // namespace
