#pragma once

// Checks expectations one at a time, reports each, held, failed, not
// checkable or not reached, as an expectation event, and keeps the counts
// the result reports.

#include <cstddef>
#include <string>
#include <vector>

#include "event/Event.h"

namespace controller_sim {

class EventLog;
struct ExpectedRecord;

class ExpectationTally {
public:
    /// `traceLevel`: the run's; `scenarioTraceLevel`: the level the scenario
    /// runs at without --trace-level.
    ExpectationTally(EventLog& log, int traceLevel, int scenarioTraceLevel)
        : mLog(log), mTraceLevel(traceLevel), mScenarioTraceLevel(scenarioTraceLevel) {}

    /// `step` is the step the expectation belongs to (0: the whole run).
    void check(bool holds, ExpectationKind kind, const std::string& what, int step = 0);

    /// A record that should be written: when it is not, and the run's trace
    /// level kept out a level (the lowest refused while it could have been
    /// written is `refused`) that the scenario's own level lets through, it
    /// may be one of those, so it cannot be checked at this level. A
    /// service-diagnostic record is always written.
    void checkRecord(bool holds, const ExpectedRecord& expected, const std::string& what,
                     int refused, int step = 0);

    /// Whether checkRecord can judge the record at this trace level when it
    /// was not written (else it is reported as not checkable).
    bool recordCheckable(const ExpectedRecord& expected, int refused) const {
        return levelNeeded(expected, refused, mScenarioTraceLevel) <= mTraceLevel;
    }

    /// An expectation the run never reached (the steps stopped before it):
    /// reported as not reached, and the run fails.
    void notReached(ExpectationKind kind, const std::string& what, int step);

    /// The trace level a record needs: the one it names ("trace/2 ..."), none
    /// for a service-diagnostic record, else the scenario's own level when the
    /// run refused a level up to it (0: nothing it expects was kept out).
    static int levelNeeded(const ExpectedRecord& expected, int refused, int scenarioLevel);

    std::size_t held() const { return mHeld; }
    std::size_t notCheckable() const { return mNotCheckable; }
    std::size_t checked() const { return mHeld + mFailed.size(); }
    const std::vector<std::string>& failed() const { return mFailed; }
    const std::vector<std::string>& unreached() const { return mNotReached; }
    int traceLevel() const { return mTraceLevel; }

private:
    EventLog& mLog;
    const int mTraceLevel;
    const int mScenarioTraceLevel;
    std::size_t mHeld = 0;
    std::size_t mNotCheckable = 0;
    std::vector<std::string> mFailed;
    std::vector<std::string> mNotReached;
};

}  // namespace controller_sim
