#include "expect/Checks.h"

#include <algorithm>
#include <string>
#include <vector>

namespace controller_sim {
namespace {

std::string listed(const std::vector<int>& values) {
    std::string text = "[";
    for (std::size_t i = 0; i < values.size(); ++i) {
        text += (i == 0 ? "" : ", ") + std::to_string(values[i]);
    }
    return text + "]";
}

std::string stepName(int index, const Step& step) {
    return "step " + std::to_string(index) + " (line " + std::to_string(step.line) + ")";
}

std::string stepName(const StepReport& report) { return stepName(report.index, *report.step); }

// The lifecycle failure the scenario expects, once the run has failed where
// it expected, or not at all.
void checkLifecycle(Checker& checker, const std::optional<std::string>& expected,
                    const std::optional<LifecycleFailure>& failure) {
    if (!expected) {
        return;
    }
    if (failure && failure->callback == *expected) {
        checker.check(
            true, ExpectationKind::lifecycleFailure,
            "lifecycle callback " + *expected + " should fail, and it did: " + failure->reason);
        return;
    }
    checker.check(false, ExpectationKind::lifecycleFailure,
                  "lifecycle callback " + *expected + " should fail, but every callback succeeded");
}

bool violationNamed(const std::string& expected, const ViolationSeen& violation) {
    // The scenario names the check it expects, or a part of its report.
    return violationKindName(violation.kind) == expected ||
           violation.report.find(expected) != std::string::npos;
}

std::string describe(const ViolationSeen& violation) {
    return std::string(violationKindName(violation.kind)) + " (" + violation.report + ")";
}

// The contract violation a step expects to stop it: one that it names, in
// that step and no other.
void checkViolationInStep(Checker& checker, const std::string& expected, int index,
                          const Scenario& scenario, const RunRecord& record) {
    const std::string which = stepName(index, scenario.steps[static_cast<std::size_t>(index - 1)]);
    const std::string should =
        which + ": a contract violation \"" + expected + "\" should stop this step";
    const auto stopped = std::find_if(record.reports.begin(), record.reports.end(),
                                      [](const StepReport& report) { return report.violated; });
    if (stopped == record.reports.end() || !record.contractViolation) {
        if (record.reports.size() < static_cast<std::size_t>(index)) {
            checker.notReached(ExpectationKind::contractViolation,
                               should + " (the steps stopped before it)", index);
            return;
        }
        checker.check(false, ExpectationKind::contractViolation,
                      should + ", but no contract violation happened", index);
        return;
    }
    const ViolationSeen& violation = *record.contractViolation;
    if (stopped->index != index) {
        checker.check(false, ExpectationKind::contractViolation,
                      which + ": expected the contract violation \"" + expected + "\" in step " +
                          std::to_string(index) + "; it happened in " + stepName(*stopped) + ": " +
                          describe(violation),
                      index);
        return;
    }
    const bool named = violationNamed(expected, violation);
    checker.check(named, ExpectationKind::contractViolation,
                  should + (named ? ": " : ", but another one did: ") + describe(violation), index);
}

// The contract violation the scenario expects, or that none occurs.
void checkViolation(Checker& checker, const Scenario& scenario, const RunRecord& record) {
    const std::optional<std::string>& expected = scenario.expect.contractViolation;
    if (expected && scenario.expect.violationStep) {
        checkViolationInStep(checker, *expected, *scenario.expect.violationStep, scenario, record);
        return;
    }
    if (const std::optional<ViolationSeen>& violation = record.contractViolation) {
        const std::string described = describe(*violation);
        const bool named = expected && violationNamed(*expected, *violation);
        checker.check(named, ExpectationKind::contractViolation,
                      named
                          ? "a contract violation \"" + *expected + "\" should occur: " + described
                          : "no contract violation should occur" +
                                (expected ? " but one containing \"" + *expected + "\"" : "") +
                                ": " + described);
    } else if (expected) {
        checker.check(false, ExpectationKind::contractViolation,
                      "a contract violation \"" + *expected + "\" should occur, but none did");
    }
}

void checkCompletion(Checker& checker, const StepReport& report, int defaultTimeoutMs) {
    const Step& step = *report.step;
    const StepExpectations& expected = step.expectations();
    const std::string which = stepName(report);
    if (!report.executed) {
        if (expected.completion) {
            checker.check(false, ExpectationKind::completion,
                          which + ": a completion is expected (" +
                              completionStateName(*expected.completion) +
                              "), but executeAction was not called",
                          report.index);
        }
        return;
    }
    const CompletionState wanted = expected.completion.value_or(CompletionState::reported);
    const CompletionState actual = report.completion.value_or(CompletionState::notPosted);
    const std::string limit = std::to_string(step.timeoutMs.value_or(defaultTimeoutMs));
    std::string happened;
    switch (actual) {
        case CompletionState::reported:
            happened = "it was reported";
            break;
        case CompletionState::timedOut:
            happened = "it did not come within " + limit + " ms";
            break;
        case CompletionState::notPosted:
            happened = "executeAction raised " + (report.raised ? *report.raised : "") +
                       ", so none was posted";
            break;
    }
    const char* should = wanted == CompletionState::reported   ? "the completion should be reported"
                         : wanted == CompletionState::timedOut ? "the completion should time out"
                                                               : "no completion should be posted";
    const bool holds = actual == wanted;
    const char* hint =
        holds || expected.completion
            ? ""
            : " (say completion = \"timed-out\" or \"not-posted\" if that is intended)";
    checker.check(holds, ExpectationKind::completion,
                  which + ": " + should + (holds ? ", and " : ", but ") + happened + hint,
                  report.index);
}

void checkStep(Checker& checker, const StepReport& report, int defaultTimeoutMs) {
    if (report.step->expected == nullptr && !report.executed) {
        return;  // nothing expected, and no completion to come
    }
    const StepExpectations& expected = report.step->expectations();
    const std::string which = stepName(report);
    if (expected.answer) {
        checker.check(report.answer == expected.answer, ExpectationKind::answer,
                      which + ": evaluateState should answer " + std::to_string(*expected.answer) +
                          ", answered " +
                          (report.answer ? std::to_string(*report.answer) : "nothing") +
                          (report.outcome.empty() ? "" : " (" + report.outcome + ")"),
                      report.index);
    }
    if (expected.raised) {
        checker.check(report.raised && report.raised->find(*expected.raised) != std::string::npos,
                      ExpectationKind::raised,
                      which + ": executeAction should raise \"" + *expected.raised + "\", " +
                          (report.raised ? "raised " + *report.raised : "raised nothing"),
                      report.index);
    }
    if (!report.violated) {  // a violation is the step's outcome, checked on its own
        checkCompletion(checker, report, defaultTimeoutMs);
    } else if (expected.completion) {
        checker.notReached(ExpectationKind::completion,
                           which + ": a completion is expected (" +
                               completionStateName(*expected.completion) +
                               "), but the contract violation stopped the step first",
                           report.index);
    }
}

// Every expectation a step states that the run never ran, because a contract
// violation or a package that could not be made stopped the steps before it.
void reportUnreachedStep(Checker& checker, int index, const Step& step) {
    const StepExpectations& expected = step.expectations();
    const std::string which = stepName(index, step) + ": ";
    const auto unreached = [&](ExpectationKind kind, const std::string& what) {
        checker.notReached(kind, which + what + " (the steps stopped before it)", index);
    };
    if (expected.answer) {
        unreached(ExpectationKind::answer,
                  "evaluateState should answer " + std::to_string(*expected.answer));
    }
    if (expected.raised) {
        unreached(ExpectationKind::raised,
                  "executeAction should raise \"" + *expected.raised + "\"");
    }
    if (expected.completion) {
        unreached(ExpectationKind::completion, std::string("the completion should be ") +
                                                   completionStateName(*expected.completion));
    }
    for (const CallPattern& call : expected.calls) {
        unreached(ExpectationKind::calls, "call " + renderPattern(call) + " should happen");
    }
    for (const CallPattern& call : expected.absentCalls) {
        unreached(ExpectationKind::absentCalls,
                  "call " + renderPattern(call) + " should not happen");
    }
    for (const ExpectedRecord& record : expected.records) {
        unreached(ExpectationKind::records,
                  "a record containing \"" + record.text + "\" should be written");
    }
    for (const ExpectedRecord& record : expected.absentRecords) {
        unreached(ExpectationKind::absentRecords,
                  "no record containing \"" + record.text + "\" should be written");
    }
}

// The calls and records one scope expects: the whole run (step 0) or one step.
void checkScope(Checker& checker, const Scope& scope, int step, const std::string& which,
                int refusedTraceLevel) {
    const std::vector<bool> calls = scope.calls.held();
    for (std::size_t i = 0; i < calls.size(); ++i) {
        checker.check(calls[i], ExpectationKind::calls,
                      which + "call " + renderPattern(scope.calls.expected()[i]) +
                          " should happen" + (i == 0 ? "" : " after the calls before it"),
                      step);
    }
    for (std::size_t i = 0; i < scope.absentCalls.absent().size(); ++i) {
        const std::optional<MadeCall>& first = scope.absentCalls.first()[i];
        checker.check(
            !first, ExpectationKind::absentCalls,
            which + "call " + renderPattern(scope.absentCalls.absent()[i]) + " should not happen" +
                (first ? ", but " + callText(first->operation, first->arguments) + " did" : ""),
            step);
    }
    const std::vector<bool> records = scope.records.held();
    for (std::size_t i = 0; i < records.size(); ++i) {
        const ExpectedRecord& expected = scope.records.expected()[i];
        std::string what = which;
        what += "a record containing \"" + expected.text + "\" should be written";
        what += i == 0 ? "" : " after the ones before it";
        checker.checkRecord(records[i], expected, what, refusedTraceLevel, step);
    }
    for (std::size_t i = 0; i < scope.absentRecords.absent().size(); ++i) {
        const std::optional<std::string>& first = scope.absentRecords.first()[i];
        checker.check(!first, ExpectationKind::absentRecords,
                      which + "no record containing \"" + scope.absentRecords.absent()[i].text +
                          "\" should be written" + (first ? ", but " + *first + " was" : ""),
                      step);
    }
}

void checkFinal(Checker& checker, const FinalExpectation& expected, const FinalState& final) {
    const auto flag = [&](const std::optional<bool>& want, bool actual, const char* name) {
        if (want) {
            checker.check(*want == actual, ExpectationKind::final,
                          std::string("at the end ") + name + " should be " +
                              (*want ? "true" : "false") + ", is " + (actual ? "true" : "false"));
        }
    };
    flag(expected.installRequired, final.servers.installRequired, "install_required");
    flag(expected.applicationStarted, final.servers.applicationStarted, "application_started");
    flag(expected.eswInstalled, final.eswInstalled, "esw_installed");
    if (expected.bootUDErrors) {
        checker.check(*expected.bootUDErrors == final.servers.bootUDErrors, ExpectationKind::final,
                      "at the end boot_ud_errors should be " + listed(*expected.bootUDErrors) +
                          ", is " + listed(final.servers.bootUDErrors));
    }
    if (expected.downloadsDone) {
        checker.check(
            *expected.downloadsDone == final.servers.downloadsDone, ExpectationKind::final,
            "at the end downloads_done should be " + std::to_string(*expected.downloadsDone) +
                ", is " + std::to_string(final.servers.downloadsDone));
    }
}

}  // namespace

void checkExpectations(Checker& checker, const Scenario& scenario, const RunRecord& record,
                       const Followers& followers, const FinalState& final) {
    const Expectations& expect = scenario.expect;
    checkLifecycle(checker, expect.lifecycleFailure, record.lifecycleFailure);
    checkViolation(checker, scenario, record);
    for (const StepReport& report : record.reports) {
        checkStep(checker, report, scenario.lifecycle.completionTimeoutMs);
    }
    for (const StepReport& report : record.reports) {
        if (const Scope* scope = followers.step(report.index)) {
            checkScope(checker, *scope, report.index, stepName(report) + ": ",
                       report.refusedTraceLevel);
        }
    }
    for (std::size_t i = record.reports.size(); i < scenario.steps.size(); ++i) {
        reportUnreachedStep(checker, static_cast<int>(i) + 1, scenario.steps[i]);
    }
    checkScope(checker, followers.run(), 0, "", record.refusedTraceLevel);
    if (expect.completions) {
        checker.check(static_cast<std::size_t>(*expect.completions) == record.completions,
                      ExpectationKind::completions,
                      std::to_string(*expect.completions) + " completions should be reported, " +
                          std::to_string(record.completions) + " were");
    }
    checkFinal(checker, expect.final, final);
}

}  // namespace controller_sim
