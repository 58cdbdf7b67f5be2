#include "expect/Checker.h"

#include "output/EventLog.h"
#include "scenario/Scenario.h"
#include "simulated_controller/NamedValues.h"

namespace controller_sim {
namespace {

constexpr NamedValue<ExpectationKind> kExpectationKinds[] = {
    {"answer", ExpectationKind::answer},
    {"raised", ExpectationKind::raised},
    {"completion", ExpectationKind::completion},
    {"calls", ExpectationKind::calls},
    {"absent_calls", ExpectationKind::absentCalls},
    {"records", ExpectationKind::records},
    {"absent_records", ExpectationKind::absentRecords},
    {"completions", ExpectationKind::completions},
    {"lifecycle_failure", ExpectationKind::lifecycleFailure},
    {"contract_violation", ExpectationKind::contractViolation},
    {"final", ExpectationKind::final},
};

}  // namespace

const char* expectationKindName(ExpectationKind kind) { return nameOf(kExpectationKinds, kind); }

const std::vector<std::string>& expectationKindNames() {
    static const std::vector<std::string> names = namesOf(kExpectationKinds);
    return names;
}

void Checker::check(bool holds, ExpectationKind kind, const std::string& what, int step) {
    Fields fields = {
        {"held", holds}, {"kind", std::string(expectationKindName(kind))}, {"expectation", what}};
    if (step != 0) {
        fields.push_back({"of_step", integer(step)});
    }
    if (holds) {
        ++mHeld;
        mLog.emit(EventType::expectation, "expectation holds: " + what, std::move(fields));
        return;
    }
    mFailed.push_back(what);
    mLog.emit(EventType::expectation, "expectation FAILED: " + what, std::move(fields));
}

void Checker::notReached(ExpectationKind kind, const std::string& what, int step) {
    mNotReached.push_back(what);
    Fields fields = {{"held", false},
                     {"reached", false},
                     {"kind", std::string(expectationKindName(kind))},
                     {"expectation", what}};
    if (step != 0) {
        fields.push_back({"of_step", integer(step)});
    }
    mLog.emit(EventType::expectation, "expectation NOT REACHED: " + what, std::move(fields));
}

void Checker::checkRecord(bool holds, const ExpectedRecord& expected, const std::string& what,
                          int refused, int step) {
    const int needs = levelNeeded(expected, refused, mScenarioTraceLevel);
    if (holds || needs <= mTraceLevel) {
        check(holds, ExpectationKind::records, what, step);
        return;
    }
    ++mNotCheckable;
    const std::string because = "not checkable at trace level " + std::to_string(mTraceLevel) +
                                " (needs level " + std::to_string(needs) + ")";
    Fields fields = {{"held", false},
                     {"checkable", false},
                     {"kind", std::string(expectationKindName(ExpectationKind::records))},
                     {"expectation", what},
                     {"trace_level", integer(mTraceLevel)},
                     {"needs_level", integer(needs)}};
    if (step != 0) {
        fields.push_back({"of_step", integer(step)});
    }
    mLog.emit(EventType::expectation, "expectation " + because + ": " + what, std::move(fields));
}

int Checker::levelNeeded(const ExpectedRecord& expected, int refused, int scenarioLevel) {
    if (expected.kind == vorn::standin::rilk::RecordKind::trace && expected.levelOrNumber) {
        return *expected.levelOrNumber;
    }
    if (expected.kind && *expected.kind != vorn::standin::rilk::RecordKind::trace) {
        return 0;
    }
    return refused != 0 && refused <= scenarioLevel ? scenarioLevel : 0;
}

}  // namespace controller_sim
