// State evaluation: the decision table over every transition code, flag and
// configuration-server answer, and what an evaluation asks and traces.

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "MemberAccess.h"
#include "src/swdownload_action.h"
#include "standin/rilk/Control.h"
#include "zel_test/CaseName.h"
#include "zel_test/SimulatedController.h"

namespace {

using vorn::quorl::zel::SwDownloadActionClient;
using zel_test::Call;

// One row of the decision table. A transition of -1 in `transitions` stands
// for "any code other than 0, 2 and 5"; an empty flag or answer matches both
// values.
struct DecisionRow {
    std::vector<int> transitions;
    std::optional<bool> restartRequired;
    std::optional<bool> actionDone;
    std::optional<bool> applicationStarted;  // answer, when asked
    std::optional<bool> installRequired;     // answer, when asked
    bool asksApplicationStarted;
    bool asksInstallRequired;
    int result;
};

const std::vector<DecisionRow> kDecisionTable = {
    {{0}, false, false, false, {}, true, false, 1}, {{0}, false, false, true, {}, true, true, 0},
    {{0}, false, true, {}, {}, false, true, 0},     {{0}, true, {}, {}, {}, false, false, 2},
    {{2, 5}, {}, false, {}, true, false, true, 2},  {{2, 5}, {}, false, {}, false, false, true, 0},
    {{2, 5}, {}, true, {}, {}, false, true, 0},     {{-1}, {}, {}, {}, {}, false, true, 0},
};

bool matches(const std::optional<bool>& pattern, bool value) {
    return !pattern.has_value() || *pattern == value;
}

bool isOther(int transition) { return transition != 0 && transition != 2 && transition != 5; }

struct Situation {
    int transition;
    bool restartRequired;
    bool actionDone;
    bool applicationStarted;
    bool installRequired;
    bool traceOn;
};

std::ostream& operator<<(std::ostream& out, const Situation& s) {
    return out << "transition " << s.transition << ", R=" << s.restartRequired
               << ", D=" << s.actionDone << ", started=" << s.applicationStarted
               << ", installRequired=" << s.installRequired << ", trace "
               << (s.traceOn ? "on" : "off");
}

// The one row that covers `s`; the table must cover every case exactly once.
const DecisionRow& rowFor(const Situation& s) {
    const DecisionRow* found = nullptr;
    for (const DecisionRow& row : kDecisionTable) {
        bool transitionMatches = false;
        for (const int t : row.transitions) {
            transitionMatches =
                transitionMatches || t == s.transition || (t == -1 && isOther(s.transition));
        }
        if (transitionMatches && matches(row.restartRequired, s.restartRequired) &&
            matches(row.actionDone, s.actionDone) &&
            matches(row.applicationStarted, s.applicationStarted) &&
            matches(row.installRequired, s.installRequired)) {
            EXPECT_EQ(found, nullptr) << "two rows cover " << s;
            found = &row;
        }
    }
    if (found == nullptr) {
        ADD_FAILURE() << "no row covers " << s;
        return kDecisionTable.back();
    }
    return *found;
}

std::vector<Situation> allSituations() {
    std::vector<Situation> situations;
    for (const int transition : {-1, 0, 1, 2, 3, 4, 5, 6}) {
        for (const bool r : {false, true}) {
            for (const bool d : {false, true}) {
                for (const bool started : {false, true}) {
                    for (const bool required : {false, true}) {
                        for (const bool traceOn : {true, false}) {
                            situations.push_back({transition, r, d, started, required, traceOn});
                        }
                    }
                }
            }
        }
    }
    return situations;
}

class DecisionTable : public testing::TestWithParam<Situation> {};

TEST_P(DecisionTable, AnswersAsksAndTracesAsTheRowSays) {
    const Situation s = GetParam();
    zel_test::SimulatedController sim;
    sim.state.applicationStarted = s.applicationStarted;
    sim.state.installRequired = s.installRequired;
    const auto sut = std::make_shared<SwDownloadActionClient>();
    zel_test::setFlags(*sut, s.actionDone, s.restartRequired);
    vorn::standin::rilk::setTraceThreshold(s.traceOn ? 2 : 0);
    sim.clearEvents();

    const int result = sut->evaluateState(s.transition);

    const DecisionRow& row = rowFor(s);
    std::vector<std::string> expected = {"cfg.refreshState"};
    if (row.asksApplicationStarted) {
        expected.emplace_back("cfg.isEswApplicationStarted");
    }
    if (row.asksInstallRequired) {
        expected.emplace_back("cfg.isEswInstallRequired");
    }
    if (s.traceOn) {
        expected.push_back(std::string("trace/2 SwDownloadActionClient has ") +
                           (row.result != 0 ? "SOMETHING_TO_DO" : "NOTHING_TO_DO"));
    }
    EXPECT_EQ(result, row.result);
    EXPECT_EQ(sim.events(), expected) << sim.dump();
    EXPECT_EQ(zel_test::Members::actionDone(*sut), s.actionDone);
    EXPECT_EQ(zel_test::Members::restartRequired(*sut), s.restartRequired);
}

std::string situationName(const testing::TestParamInfo<Situation>& param) {
    const Situation& s = param.param;
    return "transition" +
           (s.transition < 0 ? "Minus" + std::to_string(-s.transition)
                             : std::to_string(s.transition)) +
           (s.restartRequired ? "_R" : "") + (s.actionDone ? "_D" : "") +
           (s.applicationStarted ? "_started" : "") +
           (s.installRequired ? "_installRequired" : "") + (s.traceOn ? "" : "_traceOff");
}

INSTANTIATE_TEST_SUITE_P(EveryCase, DecisionTable, testing::ValuesIn(allSituations()),
                         situationName);

TEST(EvaluateState, TracesWithItsFunctionNameAndTheActionsSource) {
    zel_test::SimulatedController sim;
    const auto sut = std::make_shared<SwDownloadActionClient>();
    sim.clearEvents();

    sut->evaluateState(0);

    const auto records = sim.records();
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

class EvaluateStateFailure : public testing::TestWithParam<FailingCall> {};

TEST_P(EvaluateStateFailure, LeavesAtOnceWithoutTraceAndFreesTheLock) {
    zel_test::SimulatedController sim;
    const auto sut = std::make_shared<SwDownloadActionClient>();
    sim.failAt(GetParam().call, zel_test::raise<std::runtime_error>("configuration server down"));
    sim.clearEvents();

    EXPECT_THROW(sut->evaluateState(0), std::runtime_error);

    EXPECT_EQ(sim.events(), GetParam().expectedEvents) << sim.dump();
    EXPECT_TRUE(zel_test::lockIsFree(*sut));
    EXPECT_FALSE(zel_test::Members::actionDone(*sut));
    EXPECT_FALSE(zel_test::Members::restartRequired(*sut));
}

INSTANTIATE_TEST_SUITE_P(
    EachCall, EvaluateStateFailure,
    testing::Values(FailingCall{"accessor", Call::getConfigServer, {"raise at getConfigServer"}},
                    FailingCall{"refreshState",
                                Call::refreshState,
                                {"cfg.refreshState", "raise at refreshState"}},
                    FailingCall{"isEswApplicationStarted",
                                Call::isEswApplicationStarted,
                                {"cfg.refreshState", "cfg.isEswApplicationStarted",
                                 "raise at isEswApplicationStarted"}}),
    zel_test::CaseName());

}  // namespace
