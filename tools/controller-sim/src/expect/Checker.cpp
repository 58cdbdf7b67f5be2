/*
 * Counts how each expectation came out and emits it to the log in the same call, so that the tally
 * and the event stream agree. A record expectation passes one more gate, which sets a missing
 * record apart when the trace level was too low to show it.
 */
#include "expect/Checker.h"

#include "output/EventLog.h"

namespace controller_sim {

void Checker::check(bool holds, ExpectationKind kind, const std::string& what, int step) {
    using State = ExpectationEvent::State;
    if (holds) {
        ++mHeld;
    } else {
        mFailed.push_back(what);
    }
    mLog.emit(ExpectationEvent{holds ? State::held : State::failed, kind, what, step});
}

void Checker::notReached(ExpectationKind kind, const std::string& what, int step) {
    mNotReached.push_back(what);
    mLog.emit(ExpectationEvent{ExpectationEvent::State::notReached, kind, what, step});
}

void Checker::checkRecord(bool holds, const std::string& expected, const std::string& what,
                          int refused, int step) {
    const int needs = levelNeeded(expected, refused, mScenarioTraceLevel);
    // A record that was seen holds whatever the levels. A missing one that needs level 4 fails in
    // a run at level 4, but is not checkable at level 2.
    if (holds || needs <= mTraceLevel) {
        check(holds, ExpectationKind::records, what, step);
        return;
    }
    ++mNotCheckable;
    mLog.emit(ExpectationEvent{ExpectationEvent::State::notCheckable, ExpectationKind::records,
                               what, step, mTraceLevel, needs});
}

int Checker::levelNeeded(const std::string& expected, int refused, int scenarioLevel) {
    const std::string trace = "trace/";
    if (expected.rfind(trace, 0) == 0) {
        const std::size_t digits = expected.find_first_not_of("0123456789", trace.size());
        // When the digits run to the end of the text, find_first_not_of gives npos; the count is
        // then still huge and substr takes the rest.
        const std::string level = expected.substr(trace.size(), digits - trace.size());
        // std::stoi throws on an empty text and on overflow, so one to three digits are accepted;
        // other lengths fall through to the rule for refused levels.
        if (!level.empty() && level.size() <= 3) {
            return std::stoi(level);
        }
    }
    if (expected.rfind("sds-", 0) == 0) {
        return 0;
    }
    // With a scenario level of 5, a refused level of 3 gives 5, while 0 or 6 gives 0.
    return refused != 0 && refused <= scenarioLevel ? scenarioLevel : 0;
}

}  // namespace controller_sim
