#pragma once

// What a scenario expects of the calls and records of a run, followed as
// they come: one scope for the whole run and one for each step, each with
// the same matchers, so that an ordered list means the same at either level.
// Thread-safe: calls and records come from the main thread and the workers.

#include <mutex>
#include <string>
#include <vector>

#include "expect/Matcher.h"
#include "scenario/CallPattern.h"
#include "scenario/Scenario.h"

namespace controller_sim {

using CallMatch = bool (*)(const CallPattern&, const MadeCall&);
using RecordMatch = bool (*)(const ExpectedRecord&, const std::string&);
using CallNear = int (*)(const CallPattern&, const MadeCall&);
using RecordNear = int (*)(const ExpectedRecord&, const std::string&);

using CallsFollowed = Ordered<CallPattern, MadeCall, CallMatch, CallNear>;
using RecordsFollowed = Ordered<ExpectedRecord, std::string, RecordMatch, RecordNear>;

/// The calls and records one scope expects, and what came of them.
struct Scope {
    Scope(const std::vector<CallPattern>& expectedCalls,
          const std::vector<CallPattern>& unexpectedCalls,
          const std::vector<ExpectedRecord>& expectedRecords,
          const std::vector<ExpectedRecord>& unexpectedRecords);

    CallsFollowed calls;
    Absent<CallPattern, MadeCall, CallMatch> absentCalls;
    RecordsFollowed records;
    Absent<ExpectedRecord, std::string, RecordMatch> absentRecords;
};

/// Whether a record's text (as recordText writes it) holds the expected one's.
bool recordMatches(const ExpectedRecord& expected, const std::string& record);

/// How near a call that does not match comes to the expected one: a call of
/// its operation is near, the more so the more of its arguments are equal
/// in their places (0: another operation).
int callNearness(const CallPattern& expected, const MadeCall& call);

/// How near a record comes to the expected one: of the kind it names, the
/// more so with its level or number too; when it names no kind, a record
/// that holds at least half of its words, the more so the more it holds
/// (0: not near).
int recordNearness(const ExpectedRecord& expected, const std::string& record);

class Followers {
public:
    explicit Followers(const Scenario& scenario);

    /// A call or a record made while step `step` ran (0: outside the steps).
    void offerCall(int step, const MadeCall& call);
    void offerRecord(int step, const std::string& record);

    /// Read once the run's threads have ended.
    const Scope& run() const { return mRun; }
    /// The scope of step `index` (from 1); none when it expects no calls or records.
    const Scope* step(int index) const;

private:
    // Only the steps that expect calls or records have a scope: most steps
    // of a long scenario expect nothing.
    struct StepScope {
        int step = 0;
        Scope scope;
    };

    std::mutex mMutex;
    Scope mRun;
    std::vector<StepScope> mSteps;  // in the order of their steps
};

}  // namespace controller_sim
