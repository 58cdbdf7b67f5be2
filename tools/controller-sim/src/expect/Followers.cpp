#include "expect/Followers.h"

#include <algorithm>

namespace controller_sim {
namespace {

// The scope of step `index` among `scopes`, sorted by step; none when it has none.
template <typename Scopes>
auto scopeOf(Scopes& scopes, int index) -> decltype(&scopes.front().scope) {
    const auto found =
        std::lower_bound(scopes.begin(), scopes.end(), index,
                         [](const auto& scope, int step) { return scope.step < step; });
    return found != scopes.end() && found->step == index ? &found->scope : nullptr;
}

}  // namespace

Scope::Scope(const std::vector<CallPattern>& expectedCalls,
             const std::vector<CallPattern>& unexpectedCalls,
             const std::vector<ExpectedRecord>& expectedRecords,
             const std::vector<ExpectedRecord>& unexpectedRecords)
    : calls(expectedCalls, &callMatches),
      absentCalls(unexpectedCalls, &callMatches),
      records(expectedRecords, &recordMatches),
      absentRecords(unexpectedRecords, &recordMatches) {}

bool recordMatches(const ExpectedRecord& expected, const std::string& record) {
    return expected.foundIn(record);
}

Followers::Followers(const Scenario& scenario)
    : mRun(scenario.expect.calls, scenario.expect.absentCalls, scenario.expect.records, {}) {
    for (std::size_t i = 0; i < scenario.steps.size(); ++i) {
        const StepExpectations& expected = scenario.steps[i].expectations();
        if (expected.followsCallsOrRecords()) {
            mSteps.push_back(
                {static_cast<int>(i) + 1, Scope(expected.calls, expected.absentCalls,
                                                expected.records, expected.absentRecords)});
        }
    }
}

const Scope* Followers::step(int index) const { return scopeOf(mSteps, index); }

void Followers::offerCall(int step, const MadeCall& call) {
    const std::lock_guard<std::mutex> lock(mMutex);
    mRun.calls.offer(call);
    mRun.absentCalls.offer(call);
    if (Scope* scope = scopeOf(mSteps, step)) {
        scope->calls.offer(call);
        scope->absentCalls.offer(call);
    }
}

void Followers::offerRecord(int step, const std::string& record) {
    const std::lock_guard<std::mutex> lock(mMutex);
    mRun.records.offer(record);
    if (Scope* scope = scopeOf(mSteps, step)) {
        scope->records.offer(record);
        scope->absentRecords.offer(record);
    }
}

}  // namespace controller_sim
