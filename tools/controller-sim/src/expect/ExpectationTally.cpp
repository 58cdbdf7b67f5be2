/*
 * Sorts each expectation into held, failed, not checkable or not reached, and emits an event for
 * it. Held and failed ones go through check, and only those two make up the checked count.
 */
#include "expect/ExpectationTally.h"

#include "output/EventLog.h"
#include "scenario/Scenario.h"

namespace controller_sim {

void ExpectationTally::check(bool holds, ExpectationKind kind, const std::string& what, int step) {
    using State = ExpectationEvent::State;
    if (holds) {
        ++mHeld;
    } else {
        mFailed.push_back(what);
    }
    mLog.emit(ExpectationEvent{holds ? State::held : State::failed, kind, what, step});
}

void ExpectationTally::notReached(ExpectationKind kind, const std::string& what, int step) {
    mNotReached.push_back(what);
    mLog.emit(ExpectationEvent{ExpectationEvent::State::notReached, kind, what, step});
}

void ExpectationTally::checkRecord(bool holds, const ExpectedRecord& expected,
                                   const std::string& what, int refused, int step) {
    const int needs = levelNeeded(expected, refused, mScenarioTraceLevel);
    // A record that was found counts as held whatever level it needs; only a missing one can end
    // up as not checkable.
    if (holds || needs <= mTraceLevel) {
        check(holds, ExpectationKind::records, what, step);
        return;
    }
    ++mNotCheckable;
    mLog.emit(ExpectationEvent{ExpectationEvent::State::notCheckable, ExpectationKind::records,
                               what, step, mTraceLevel, needs});
}

int ExpectationTally::levelNeeded(const ExpectedRecord& expected, int refused, int scenarioLevel) {
    if (expected.kind == vorn::standin::rilk::RecordKind::trace && expected.levelOrNumber) {
        return *expected.levelOrNumber;
    }
    if (expected.kind && *expected.kind != vorn::standin::rilk::RecordKind::trace) {
        return 0;
    }
    // With a scenario level of 3 and a run at 1 that refused level 2, this gives 3, so a missing
    // record is not checkable. Had nothing been refused, it gives 0 and the record fails.
    return refused != 0 && refused <= scenarioLevel ? scenarioLevel : 0;
}

}  // namespace controller_sim
