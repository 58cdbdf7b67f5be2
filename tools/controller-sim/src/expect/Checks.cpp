/*
 * Compares what a run recorded with what its scenario states, and hands each comparison to the
 * tally with a sentence saying what was expected and what happened instead. checkExpectations
 * drives it: the lifecycle and the contract violation first, then the outcome of each step that
 * ran, the calls and records of those steps, the steps that never ran, and last the run as a whole
 * and its end state. Step numbers count from 1, and 0 stands for the whole run. An expectation
 * that the run stopped too early to test is tallied as not reached, apart from those that failed.
 */
#include "expect/Checks.h"

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

#include "standin/rilk/Control.h"

namespace controller_sim {

using simulated_controller::callText;
using simulated_controller::operationName;

namespace {

// The values 5 and 7 give "[5, 7]", and no values give "[]", so that an empty list still shows in
// a message.
std::string listed(const std::vector<int>& values) {
    std::string text = "[";
    for (std::size_t i = 0; i < values.size(); ++i) {
        text += (i == 0 ? "" : ", ") + std::to_string(values[i]);
    }
    return text + "]";
}

// Takes the index and the step apart because a step that never ran has no StepRecord to read them
// from.
std::string stepName(int index, const Step& step) {
    return "step " + std::to_string(index) + " (line " + std::to_string(step.line) + ")";
}

std::string stepName(const StepRecord& report) { return stepName(report.index, *report.step); }

// The lifecycle failure the scenario expects, once the run has failed where
// it expected, or not at all.
void checkLifecycle(ExpectationTally& tally, const std::optional<std::string>& expected,
                    const std::optional<LifecycleFailure>& failure) {
    // Without an expectation nothing is tallied here, whether or not a callback failed.
    if (!expected) {
        return;
    }
    if (failure && failure->callback == *expected) {
        tally.check(
            true, ExpectationKind::lifecycleFailure,
            "lifecycle callback " + *expected + " should fail, and it did: " + failure->reason);
        return;
    }
    tally.check(false, ExpectationKind::lifecycleFailure,
                "lifecycle callback " + *expected + " should fail, but every callback succeeded");
}

bool violationNamed(const std::string& expected, const ViolationSeen& violation) {
    // The scenario names the check it expects by its kind, by the whole
    // message or by the whole condition in it, never by a part:
    // "!mActionDone" is not "!mActionDoneRestartRequired".
    const std::string kind = violationKindName(violation.kind);
    const std::string prefix = kind + " failure: ";
    const std::string& message = violation.message;
    // rfind at position 0 tests for the prefix alone, and compare then wants all the rest to equal
    // the expected text: a condition "a == b" does not match a message that goes on with "a == b
    // && c".
    return expected == kind || expected == message ||
           (message.rfind(prefix, 0) == 0 &&
            message.compare(prefix.size(), std::string::npos, expected) == 0);
}

std::string describe(const ViolationSeen& violation) {
    return std::string(violationKindName(violation.kind)) + " (" + violation.report + ")";
}

// The contract violation a step expects to stop it: one that it names, in
// that step and no other.
void checkViolationInStep(ExpectationTally& tally, const std::string& expected, int index,
                          const Scenario& scenario, const RunRecord& record) {
    // The index counts from 1 and must lie within the scenario's steps: step 1 is steps[0].
    const std::string which = stepName(index, scenario.steps[static_cast<std::size_t>(index - 1)]);
    const std::string should =
        which + ": a contract violation \"" + expected + "\" should stop this step";
    const auto stopped = std::find_if(record.reports.begin(), record.reports.end(),
                                      [](const StepRecord& report) { return report.violated; });
    if (stopped == record.reports.end() || !record.contractViolation) {
        // There is one report per step that ran, so index 3 with two reports means the step never
        // began and is not reached. With three reports it ran without the violation, which is a
        // failure.
        if (record.reports.size() < static_cast<std::size_t>(index)) {
            tally.notReached(ExpectationKind::contractViolation,
                             should + " (the steps stopped before it)", index);
            return;
        }
        tally.check(false, ExpectationKind::contractViolation,
                    should + ", but no contract violation happened", index);
        return;
    }
    const ViolationSeen& violation = *record.contractViolation;
    // Tested before the violation's text, so that the right violation in the wrong step still
    // fails. A violation in step 1 when step 3 was named also ends here as a failure, and not as a
    // step that was not reached.
    if (stopped->index != index) {
        tally.check(false, ExpectationKind::contractViolation,
                    which + ": expected the contract violation \"" + expected + "\" in step " +
                        std::to_string(index) + "; it happened in " + stepName(*stopped) + ": " +
                        describe(violation),
                    index);
        return;
    }
    const bool named = violationNamed(expected, violation);
    tally.check(named, ExpectationKind::contractViolation,
                should + (named ? ": " : ", but another one did: ") + describe(violation), index);
}

// The contract violation the scenario expects, or that none occurs.
void checkViolation(ExpectationTally& tally, const Scenario& scenario, const RunRecord& record) {
    const std::optional<std::string>& expected = scenario.expect.contractViolation;
    // A violation expected without a step is accepted wherever in the run it occurred; with a
    // step, the stricter check takes over entirely.
    if (expected && scenario.expect.violationStep) {
        checkViolationInStep(tally, *expected, *scenario.expect.violationStep, scenario, record);
        return;
    }
    if (const std::optional<ViolationSeen>& violation = record.contractViolation) {
        const std::string described = describe(*violation);
        // With nothing expected this is false, so an unexpected violation is tallied as a failed
        // expectation although the scenario never mentions one. When none is expected and none
        // occurs, nothing is tallied at all.
        const bool named = expected && violationNamed(*expected, *violation);
        const std::string should = expected
                                       ? "a contract violation \"" + *expected + "\" should occur"
                                       : std::string("no contract violation should occur");
        tally.check(named, ExpectationKind::contractViolation,
                    should + (named || !expected ? ": " : ", but another one did: ") + described);
    } else if (expected) {
        tally.check(false, ExpectationKind::contractViolation,
                    "a contract violation \"" + *expected + "\" should occur, but none did");
    }
}

void checkCompletion(ExpectationTally& tally, const StepRecord& report, int defaultTimeoutMs) {
    const Step& step = *report.step;
    const StepExpectations& expected = step.expectations();
    const std::string which = stepName(report);
    // A stated completion fails here whichever state it names, "not-posted" included: that state
    // is about an executeAction that ran. A step that states none has nothing to check.
    if (!report.executed) {
        if (expected.completion) {
            tally.check(false, ExpectationKind::completion,
                        which + ": a completion is expected (" +
                            completionStateName(*expected.completion) +
                            "), but executeAction was not called",
                        report.index);
        }
        return;
    }
    // A step that ran executeAction is expected to report its completion even if the scenario is
    // silent, and a report without a completion state counts as not posted. So an executeAction
    // that raised fails this check unless the scenario states "not-posted".
    const CompletionState wanted = expected.completion.value_or(CompletionState::reported);
    const CompletionState actual = report.completion.value_or(CompletionState::notPosted);
    // The step's own timeout wins over the scenario's default, so the message names the limit that
    // applies to this step.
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
    // The hint is for a failure against the default alone. Where the scenario stated a completion,
    // its author already knows the key.
    const char* hint =
        holds || expected.completion
            ? ""
            : " (say completion = \"timed-out\" or \"not-posted\" if that is intended)";
    tally.check(holds, ExpectationKind::completion,
                which + ": " + should + (holds ? ", and " : ", but ") + happened + hint,
                report.index);
}

// What evaluateState did: answered, raised, or was stopped by a violation.
std::string evaluateOutcome(const StepRecord& report) {
    // The order of these tests matters. The answer comes first, so that what executeAction raised
    // or violated after evaluateState had answered is not put down to evaluateState.
    if (report.answer) {
        return "evaluateState answered " + std::to_string(*report.answer) + " (" +
               answerMeaning(*report.answer) + ")";
    }
    if (report.violated) {
        return "a contract violation stopped evaluateState";
    }
    return report.raised ? "evaluateState raised " + *report.raised : "evaluateState did not run";
}

// What executeAction is expected to raise, in a step where it ran.
void checkRaised(ExpectationTally& tally, const std::string& expected, const StepRecord& report) {
    const std::string should =
        stepName(report) + ": executeAction should raise \"" + expected + "\", ";
    if (!report.executed) {
        // StepRecord has one raised text for both calls, and with executeAction not called it is
        // evaluateState's. A violation is left out, as evaluate_raised would not match it either.
        const bool evaluateRaised = report.raised && !report.violated;
        tally.check(
            false, ExpectationKind::raised,
            should + "but it was not called: " + evaluateOutcome(report) +
                (evaluateRaised ? " (say evaluate_raised for what evaluateState raises)" : ""),
            report.index);
        return;
    }
    // A part of the text is enough, unlike for a contract violation: "BootUD" matches
    // "BootUDException(5)". Nothing raised is a failure.
    tally.check(report.raised && report.raised->find(expected) != std::string::npos,
                ExpectationKind::raised,
                should + (report.raised ? "raised " + *report.raised : "raised nothing"),
                report.index);
}

// What evaluateState is expected to raise.
void checkEvaluateRaised(ExpectationTally& tally, const std::string& expected,
                         const StepRecord& report) {
    // The raised text belongs to evaluateState when executeAction did not run and no violation
    // stopped the step. Testing this first also guards the dereference below, as && and the
    // conditional read the text when raised is true.
    const bool raised = report.raised && !report.executed && !report.violated;
    tally.check(raised && report.raised->find(expected) != std::string::npos,
                ExpectationKind::evaluateRaised,
                stepName(report) + ": evaluateState should raise \"" + expected + "\", " +
                    (raised ? "raised " + *report.raised : "but " + evaluateOutcome(report)),
                report.index);
}

void checkStep(ExpectationTally& tally, const StepRecord& report, int defaultTimeoutMs) {
    // A step that was executed goes on even without stated expectations, because checkCompletion
    // expects a reported completion of it by default.
    if (report.step->expected == nullptr && !report.executed) {
        return;  // nothing expected, and no completion to come
    }
    const StepExpectations& expected = report.step->expectations();
    const std::string which = stepName(report);
    if (expected.answer) {
        // Two optionals are compared: a step that gave no answer is unequal to every expected one,
        // and fails with "answered nothing".
        tally.check(report.answer == expected.answer, ExpectationKind::answer,
                    which + ": evaluateState should answer " + std::to_string(*expected.answer) +
                        ", answered " +
                        (report.answer ? std::to_string(*report.answer) : "nothing") +
                        (report.outcome.empty() ? "" : " (" + report.outcome + ")"),
                    report.index);
    }
    if (expected.raised) {
        checkRaised(tally, *expected.raised, report);
    }
    if (expected.evaluateRaised) {
        checkEvaluateRaised(tally, *expected.evaluateRaised, report);
    }
    if (!report.violated) {  // a violation is the step's outcome, checked on its own
        checkCompletion(tally, report, defaultTimeoutMs);
    } else if (expected.completion) {
        tally.notReached(ExpectationKind::completion,
                         which + ": a completion is expected (" +
                             completionStateName(*expected.completion) +
                             "), but the contract violation stopped the step first",
                         report.index);
    }
}

// Every expectation a step states that the run never ran, because a contract
// violation or a package that could not be made stopped the steps before it.
void reportUnreachedStep(ExpectationTally& tally, int index, const Step& step) {
    const StepExpectations& expected = step.expectations();
    const std::string which = stepName(index, step) + ": ";
    // Gives each entry the same step name, ending and index, so that the branches below supply the
    // kind and the middle of the sentence.
    const auto unreached = [&](ExpectationKind kind, const std::string& what) {
        tally.notReached(kind, which + what + " (the steps stopped before it)", index);
    };
    if (expected.answer) {
        unreached(ExpectationKind::answer,
                  "evaluateState should answer " + std::to_string(*expected.answer));
    }
    if (expected.raised) {
        unreached(ExpectationKind::raised,
                  "executeAction should raise \"" + *expected.raised + "\"");
    }
    if (expected.evaluateRaised) {
        unreached(ExpectationKind::evaluateRaised,
                  "evaluateState should raise \"" + *expected.evaluateRaised + "\"");
    }
    if (expected.completion) {
        unreached(ExpectationKind::completion, std::string("the completion should be ") +
                                                   completionStateName(*expected.completion));
    }
    for (const CallPattern& call : expected.calls) {
        unreached(ExpectationKind::calls, "call " + renderPattern(call) + " should happen");
    }
    // Absent calls and records are not reached either, rather than held: a step that never ran
    // proves nothing about what it would have left out.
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

// Where an item came: "in step 2", or outside the steps (step 0).
std::string cameIn(int step) {
    return step == 0 ? "outside the steps" : "in step " + std::to_string(step);
}

// What the run did instead of an expected call: the nearest call of its
// operation, or that there was none.
std::string insteadOfCall(const CallPattern& expected,
                          const std::optional<CallsFollowed::Nearest>& nearest, bool inStep) {
    // The operation alone decides what is near: with no call of it at all there are no arguments
    // to show, and the message names the operation instead.
    if (!nearest) {
        return std::string(", but no call of ") + operationName(expected.operation) + " was made" +
               (inStep ? " in this step" : "");
    }
    const MadeCall& call = nearest->seen.item;
    // With beforeFrom set, the message adds that the call came too early, ahead of the calls that
    // the scenario lists before it. Without this a call could be reported as missing and as made
    // in one sentence, with no reason given.
    return ", but " + callText(call.operation, call.arguments) + " was called " +
           cameIn(nearest->seen.step) + (nearest->beforeFrom ? ", before the calls before it" : "");
}

// What the run wrote instead of an expected record: the nearest one (of its
// kind and number, or with most of its words), or that there was none.
std::string insteadOfRecord(const ExpectedRecord& expected,
                            const std::optional<RecordsFollowed::Nearest>& nearest, bool inStep) {
    // Without a near record the message can be no more exact than the expectation: it names the
    // record kind if the scenario's text gave one, and otherwise speaks of a record like it.
    if (!nearest) {
        const std::string which =
            expected.kind
                ? std::string("no ") + vorn::standin::rilk::kindName(*expected.kind) + " record"
                : std::string("no record like it");
        return ", but " + which + " was written" + (inStep ? " in this step" : "");
    }
    return ", but " + nearest->seen.item + " was written " + cameIn(nearest->seen.step) +
           (nearest->beforeFrom ? ", before the ones before it" : "");
}

// False for an empty list, so a scope that expects nothing never asks for its nearest items.
bool anyFailed(const std::vector<bool>& held) {
    return std::find(held.begin(), held.end(), false) != held.end();
}

// The calls and records one scope expects: the whole run (step 0) or one step.
void checkScope(ExpectationTally& tally, const Scope& scope, int step, const std::string& which,
                int refusedTraceLevel) {
    const bool inStep = step != 0;
    const std::vector<bool> calls = scope.calls.held();
    // What the run did instead is worked out only when an entry failed.
    const auto nearCalls =
        anyFailed(calls) ? scope.calls.nearest() : decltype(scope.calls.nearest()){};
    for (std::size_t i = 0; i < calls.size(); ++i) {
        const CallPattern& expected = scope.calls.expected()[i];
        // Order is part of the expectation, so each entry but the first says that it should come
        // after those before it. The text of what happened instead is added to a failed entry
        // alone.
        tally.check(calls[i], ExpectationKind::calls,
                    which + "call " + renderPattern(expected) + " should happen" +
                        (i == 0 ? "" : " after the calls before it") +
                        (calls[i] ? "" : insteadOfCall(expected, nearCalls[i], inStep)),
                    step);
    }
    for (std::size_t i = 0; i < scope.absentCalls.absent().size(); ++i) {
        // first() runs parallel to absent(): entry i holds the first item seen that matches the
        // absent pattern i, or nothing, in which case the expectation holds.
        const auto& first = scope.absentCalls.first()[i];
        tally.check(!first, ExpectationKind::absentCalls,
                    which + "call " + renderPattern(scope.absentCalls.absent()[i]) +
                        " should not happen" +
                        (first ? ", but " + callText(first->item.operation, first->item.arguments) +
                                     " was called " + cameIn(first->step)
                               : ""),
                    step);
    }
    const std::vector<bool> records = scope.records.held();
    const auto nearRecords =
        anyFailed(records) ? scope.records.nearest() : decltype(scope.records.nearest()){};
    for (std::size_t i = 0; i < records.size(); ++i) {
        const ExpectedRecord& expected = scope.records.expected()[i];
        std::string what = which;
        what += "a record containing \"" + expected.text + "\" should be written";
        what += i == 0 ? "" : " after the ones before it";
        // What was written instead is told when the missing record could have been seen at the
        // run's trace level. Otherwise a near record would suggest a mismatch where the level is
        // the reason.
        if (!records[i] && tally.recordCheckable(expected, refusedTraceLevel)) {
            what += insteadOfRecord(expected, nearRecords[i], inStep);
        }
        // Goes through checkRecord, not check, so that a missing record can still end as not
        // checkable. The refused level passed here must be the one given to recordCheckable above,
        // or the text and the result could disagree.
        tally.checkRecord(records[i], expected, what, refusedTraceLevel, step);
    }
    for (std::size_t i = 0; i < scope.absentRecords.absent().size(); ++i) {
        const auto& first = scope.absentRecords.first()[i];
        tally.check(
            !first, ExpectationKind::absentRecords,
            which + "no record containing \"" + scope.absentRecords.absent()[i].text +
                "\" should be written" +
                (first ? ", but " + first->item + " was written " + cameIn(first->step) : ""),
            step);
    }
}

void checkFinal(ExpectationTally& tally, const FinalExpectation& expected,
                const FinalState& final) {
    // Tallies a flag if the scenario states it: an unset one leaves no entry, so a scenario that
    // says nothing of the end state gets none from here. The name is the scenario's key, which
    // lets a reader find the line to change.
    const auto flag = [&](const std::optional<bool>& want, bool actual, const char* name) {
        if (want) {
            tally.check(*want == actual, ExpectationKind::final,
                        std::string("at the end ") + name + " should be " +
                            (*want ? "true" : "false") + ", is " + (actual ? "true" : "false"));
        }
    };
    flag(expected.installRequired, final.servers.installRequired, "install_required");
    flag(expected.applicationStarted, final.servers.applicationStarted, "application_started");
    flag(expected.eswInstalled, final.eswInstalled, "esw_installed");
    if (expected.bootUDErrors) {
        // The whole lists are compared, in length and order: 5 then 7 is not 7 then 5, and an
        // expected empty list demands that no errors are left.
        tally.check(*expected.bootUDErrors == final.servers.bootUDErrors, ExpectationKind::final,
                    "at the end boot_ud_errors should be " + listed(*expected.bootUDErrors) +
                        ", is " + listed(final.servers.bootUDErrors));
    }
    if (expected.downloadsDone) {
        // An exact count, not a minimum: 3 downloads fail an expected 2.
        tally.check(*expected.downloadsDone == final.servers.downloadsDone, ExpectationKind::final,
                    "at the end downloads_done should be " +
                        std::to_string(*expected.downloadsDone) + ", is " +
                        std::to_string(final.servers.downloadsDone));
    }
}

}  // namespace

// The order of the checks is the order in which the tally receives the expectations. Each step's
// report must still point to its step, as the messages read the line from it.
void checkExpectations(ExpectationTally& tally, const Scenario& scenario, const RunRecord& record,
                       const Followers& followers, const FinalState& final) {
    const Expectations& expect = scenario.expect;
    checkLifecycle(tally, expect.lifecycleFailure, record.lifecycleFailure);
    checkViolation(tally, scenario, record);
    for (const StepRecord& report : record.reports) {
        checkStep(tally, report, scenario.lifecycle.completionTimeoutMs);
    }
    // A second pass over the reports, so that the outcomes of all steps are tallied before the
    // calls and records of the first. A step for which followers.step gives null has no scope, and
    // is skipped.
    for (const StepRecord& report : record.reports) {
        if (const Scope* scope = followers.step(report.index)) {
            checkScope(tally, *scope, report.index, stepName(report) + ": ",
                       report.refusedTraceLevel);
        }
    }
    // Relies on the reports covering the steps from the first without gaps: with two reports and
    // five steps, i runs from 2 to 4 and the steps 3, 4 and 5 are tallied as not reached.
    for (std::size_t i = record.reports.size(); i < scenario.steps.size(); ++i) {
        reportUnreachedStep(tally, static_cast<int>(i) + 1, scenario.steps[i]);
    }
    // The whole run is a scope like a step's, with index 0 and no step name in front. Its refused
    // trace level comes from the run's record, not from a step's.
    checkScope(tally, followers.run(), 0, "", record.refusedTraceLevel);
    // Counts the completions of the whole run and wants the exact number. This is independent of
    // checkCompletion, which judges each step by its own state.
    if (expect.completions) {
        tally.check(static_cast<std::size_t>(*expect.completions) == record.completions,
                    ExpectationKind::completions,
                    std::to_string(*expect.completions) + " completions should be reported, " +
                        std::to_string(record.completions) + " were");
    }
    checkFinal(tally, expect.final, final);
}

}  // namespace controller_sim
