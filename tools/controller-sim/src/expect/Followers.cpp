/*
 * Feeds the calls and records of a run to the matchers of the whole run and of the step they came
 * in, and supplies the functions those matchers compare with. The constructor sets up the scopes
 * from the scenario; each offer then goes to the run's scope first and to the step's if it has
 * one. One mutex covers the offers, so all matchers of a scope see the items in the same order.
 */
#include "expect/Followers.h"

#include <algorithm>
#include <set>
#include <string_view>

#include "standin/rilk/Control.h"

namespace controller_sim {

using simulated_controller::Arguments;

namespace {

// The scope of step `index` among `scopes`, sorted by step; none when it has none.
template <typename Scopes>
auto scopeOf(Scopes& scopes, int index) -> decltype(&scopes.front().scope) {
    // The binary search relies on the scopes being in ascending step order. It may land on a later
    // step when the wanted one has no scope, hence the equality test below.
    const auto found =
        std::lower_bound(scopes.begin(), scopes.end(), index,
                         [](const auto& scope, int step) { return scope.step < step; });
    return found != scopes.end() && found->step == index ? &found->scope : nullptr;
}

// The words of a text, split at spaces.
std::set<std::string_view> wordsOf(std::string_view text) {
    std::set<std::string_view> words;
    std::size_t at = 0;
    while (at < text.size()) {
        // After the last word find gives npos; capping it at the size keeps the step past the
        // space from wrapping round to 0 and looping forever. Two spaces in a row give an empty
        // piece, which is skipped.
        const std::size_t end = std::min(text.find(' ', at), text.size());
        if (end > at) {
            words.insert(text.substr(at, end - at));
        }
        at = end + 1;
    }
    return words;
}

}  // namespace

Scope::Scope(const std::vector<CallPattern>& expectedCalls,
             const std::vector<CallPattern>& unexpectedCalls,
             const std::vector<ExpectedRecord>& expectedRecords,
             const std::vector<ExpectedRecord>& unexpectedRecords)
    : calls(expectedCalls, &callMatches, &callNearness),
      absentCalls(unexpectedCalls, &callMatches),
      records(expectedRecords, &recordMatches, &recordNearness),
      absentRecords(unexpectedRecords, &recordMatches) {}

bool recordMatches(const ExpectedRecord& expected, const std::string& record) {
    return expected.foundIn(record);
}

int callNearness(const CallPattern& expected, const MadeCall& call) {
    if (expected.operation != call.operation) {
        return 0;
    }
    int equal = 0;
    if (expected.arguments) {
        const Arguments& wanted = *expected.arguments;
        for (std::size_t i = 0; i < wanted.size() && i < call.arguments.size(); ++i) {
            equal += wanted[i] == call.arguments[i] ? 1 : 0;
        }
    }
    // The operation alone scores 1 and each equal argument adds 1: two equal out of three give 3.
    return 1 + equal;
}

int recordNearness(const ExpectedRecord& expected, const std::string& record) {
    if (expected.kind) {
        // The record as recordText writes it starts with its kind, a slash
        // and its level or number, as the expected one does.
        const std::string kind = std::string(vorn::standin::rilk::kindName(*expected.kind)) + "/";
        if (record.rfind(kind, 0) != 0) {
            return 0;
        }
        // The space after the number keeps an expected level 1 from matching a record of level 12.
        const bool sameNumber =
            expected.levelOrNumber &&
            record.rfind(kind + std::to_string(*expected.levelOrNumber) + " ", 0) == 0;
        return sameNumber ? 2 : 1;
    }
    const std::set<std::string_view> words = wordsOf(expected.text);
    std::size_t held = 0;
    for (const std::string_view word : words) {
        held += record.find(word) != std::string::npos ? 1U : 0U;
    }
    // Of five distinct words, two held give 0 since 4 is less than 5, while three give 3. Words
    // are sought as substrings, and an empty text is near nothing.
    return held == 0 || 2 * held < words.size() ? 0 : static_cast<int>(held);
}

Followers::Followers(const Scenario& scenario)
    : mRun(scenario.expect.calls, scenario.expect.absentCalls, scenario.expect.records, {}) {
    for (std::size_t i = 0; i < scenario.steps.size(); ++i) {
        const StepExpectations& expected = scenario.steps[i].expectations();
        if (expected.followsCallsOrRecords()) {
            // Steps count from 1 here, as 0 stands for outside the steps. Adding them in scenario
            // order keeps the list sorted for scopeOf.
            mSteps.push_back(
                {static_cast<int>(i) + 1, Scope(expected.calls, expected.absentCalls,
                                                expected.records, expected.absentRecords)});
        }
    }
}

const Scope* Followers::step(int index) const { return scopeOf(mSteps, index); }

void Followers::offerCall(int step, const MadeCall& call) {
    const std::lock_guard<std::mutex> lock(mMutex);
    mRun.calls.offer(call, step);
    mRun.absentCalls.offer(call, step);
    if (Scope* scope = scopeOf(mSteps, step)) {
        scope->calls.offer(call, step);
        scope->absentCalls.offer(call, step);
    }
}

void Followers::offerRecord(int step, const std::string& record) {
    const std::lock_guard<std::mutex> lock(mMutex);
    // The run's scope is built with no absent records, so only a step's scope is offered those.
    mRun.records.offer(record, step);
    if (Scope* scope = scopeOf(mSteps, step)) {
        scope->records.offer(record, step);
        scope->absentRecords.offer(record, step);
    }
}

}  // namespace controller_sim
