#include "expect/Followers.h"

namespace controller_sim {

Scope::Scope(const std::vector<CallPattern>& expectedCalls,
             const std::vector<CallPattern>& unexpectedCalls,
             const std::vector<std::string>& expectedRecords,
             const std::vector<std::string>& unexpectedRecords)
    : calls(expectedCalls, &callMatches),
      absentCalls(unexpectedCalls, &callMatches),
      records(expectedRecords, &recordMatches),
      absentRecords(unexpectedRecords, &recordMatches) {}

bool recordMatches(const std::string& part, const std::string& record) {
    return record.find(part) != std::string::npos;
}

Followers::Followers(const Scenario& scenario)
    : mRun(scenario.expect.calls, scenario.expect.absentCalls, scenario.expect.records, {}) {
    mSteps.reserve(scenario.steps.size());
    for (const Step& step : scenario.steps) {
        mSteps.emplace_back(step.calls, step.absentCalls, step.records, step.absentRecords);
    }
}

Scope* Followers::stepScope(int step) {
    if (step < 1 || static_cast<std::size_t>(step) > mSteps.size()) {
        return nullptr;
    }
    return &mSteps[static_cast<std::size_t>(step) - 1];
}

void Followers::offerCall(int step, const MadeCall& call) {
    const std::lock_guard<std::mutex> lock(mMutex);
    mRun.calls.offer(call);
    mRun.absentCalls.offer(call);
    if (Scope* scope = stepScope(step)) {
        scope->calls.offer(call);
        scope->absentCalls.offer(call);
    }
}

void Followers::offerRecord(int step, const std::string& record) {
    const std::lock_guard<std::mutex> lock(mMutex);
    mRun.records.offer(record);
    if (Scope* scope = stepScope(step)) {
        scope->records.offer(record);
        scope->absentRecords.offer(record);
    }
}

}  // namespace controller_sim
