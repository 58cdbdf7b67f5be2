/*
 * Turns the typed data of an event into the wording that the text output shows. eventText picks
 * the wording by the type the variant holds; short events are worded in place, and those with
 * several outcomes go to helpers for server calls, expectations, forced failures, fault builds and
 * coverage. Everything here builds a new string from its argument and keeps no state, so no order
 * of calls matters. Control characters are not escaped here: the log does that when it writes the
 * line. Coverage is worded over several lines, which the log splits at each line break and
 * indents.
 */
#include "output/EventText.h"

#include <algorithm>
#include <cstdio>

#include "output/RecordText.h"

namespace controller_sim {

using simulated_controller::callText;
using simulated_controller::renderResult;

namespace {

// `milliseconds` with `decimals` places: "12.5 ms".
std::string millisecondsText(double milliseconds, int decimals) {
    char text[48];
    // The precision comes from the argument, so 1234.56 gives "1234.6 ms" with one decimal and
    // "1235 ms" with none. snprintf cuts a text that would pass 47 characters instead of writing
    // past the buffer.
    std::snprintf(text, sizeof text, "%.*f ms", decimals, milliseconds);
    return text;
}

// Words a server call as the call alone, the call with its result, or the call with what it
// raised. The arguments are dereferenced without a check, so the event must carry them.
std::string callOf(const ServerCallEvent& e) {
    const std::string call = callText(e.operation, *e.arguments);
    // Looked at before the result, so a call that raised never shows a returned value. A forced
    // exception names its origin in brackets; any other gives its reason after a colon.
    if (e.raised) {
        return call + " raises " + e.raised->description +
               (e.raised->forced ? " [" + e.raised->origin + "]" : ": " + e.raised->reason);
    }
    // No result and a result that renders as nothing are treated alike, so that no arrow is left
    // pointing at an empty text.
    const std::string shown = e.returned != nullptr ? renderResult(*e.returned) : std::string();
    return shown.empty() ? call : call + " -> " + shown;
}

std::string expectationText(const ExpectationEvent& e) {
    switch (e.state) {
        case ExpectationEvent::State::held:
            return "expectation holds: " + e.expectation;
        case ExpectationEvent::State::failed:
            return "expectation FAILED: " + e.expectation;
        case ExpectationEvent::State::notReached:
            return "expectation NOT REACHED: " + e.expectation;
        // Leaves the switch for the return below it, which also gives the function a value on
        // every path. The switch has no default, so a compiler that checks enum switches can point
        // out a state added without a case.
        case ExpectationEvent::State::notCheckable:
            break;
    }
    return "expectation not checkable at trace level " + std::to_string(e.traceLevel) +
           " (needs level " + std::to_string(e.needsLevel) + "): " + e.expectation;
}

// The optional name of the faulted call decides the wording. When it is absent, the run ended too
// early: with call 5 asked for and 3 made, the text says that the run made 3 calls, so call 5 was
// not reached.
std::string failNthCallText(const FailNthCallEvent& e) {
    return e.faulted
               ? "fail-nth-call: call " + std::to_string(e.call) + " of " +
                     std::to_string(e.calls) + ", " + *e.faulted + ", was made to raise"
               : "fail-nth-call: the run made " + std::to_string(e.calls) + " calls, so call " +
                     std::to_string(e.call) + " was not reached and nothing was forced";
}

// "caught  NAME (AREA): FAULT; caught by A, B", "MISSED  ...", "ERROR   ...".
std::string faultBuildText(const FaultBuildEvent& e) {
    // Caught wins over an error, and a build with neither counts as missed. Each word is padded to
    // eight characters so that the names line up from row to row.
    std::string text = e.caught ? "caught  " : e.error ? "ERROR   " : "MISSED  ";
    text += e.name + " (" + e.area + "): " + e.fault;
    if (e.caught) {
        text += "; caught by ";
        for (std::size_t i = 0; i < e.caughtBy.size(); ++i) {
            text += (i == 0 ? "" : ", ") + e.caughtBy[i];
        }
    } else if (e.error) {
        text += "; not judged: " + *e.error;
    }
    return text;
}

}  // namespace

// Gives the totals first, then each area in the order of the event's own list, with its reached
// behaviours before the others. A name whose area is not in that list still counts in the totals
// but gets no line below them.
std::string coverageText(const CoverageEvent& coverage) {
    // A name is split at its first ": " only, so "A: b: c" has the area "A" and the behaviour "b:
    // c". A name without the separator is its own area and is shown whole.
    const auto areaOf = [](const std::string& name) { return name.substr(0, name.find(": ")); };
    const auto what = [](const std::string& name) {
        const std::size_t colon = name.find(": ");
        return colon == std::string::npos ? name : name.substr(colon + 2);
    };
    std::string text = std::to_string(coverage.reached.size()) + " of " +
                       std::to_string(coverage.reached.size() + coverage.notReached.size()) +
                       " behaviours reached";
    for (const std::string& area : coverage.areas) {
        // Collected apart from the text, because the area's heading carries counts that are known
        // only after both lists have been scanned.
        std::string lines;
        std::size_t reached = 0;
        std::size_t all = 0;
        for (const std::string& name : coverage.reached) {
            if (areaOf(name) == area) {
                lines += "\n    reached      " + what(name);
                ++reached;
                ++all;
            }
        }
        // Walked by index because howToReach runs parallel to notReached.
        for (std::size_t i = 0; i < coverage.notReached.size(); ++i) {
            const std::string& name = coverage.notReached[i];
            if (areaOf(name) == area) {
                lines += "\n    NOT reached  " + what(name);
                // The hints may be fewer than the names, and an empty one means there is none to
                // show; the bounds check has to come first.
                if (i < coverage.howToReach.size() && !coverage.howToReach[i].empty()) {
                    lines += "; reached by " + coverage.howToReach[i];
                }
                ++all;
            }
        }
        // Two areas of 3 and 2 behaviours, with 2 and 0 reached, read "2 of 3" and "0 of 2" under
        // a first line of "2 of 5". An area without behaviours shows "0 of 0".
        text += "\n  " + area + ": " + std::to_string(reached) + " of " + std::to_string(all);
        text += lines;
    }
    return text;
}

// std::visit needs one handler for the type held and the same return type from all of them, so
// every lambda must yield a std::string. A new event type needs its own lambda here.
std::string eventText(const EventData& data) {
    return std::visit(
        Overloaded{
            [](const StartEvent& e) { return e.program + " " + e.version; },
            [](const ScenarioEvent& e) {
                return "scenario " + e.name + (e.description.empty() ? "" : ": " + e.description);
            },
            [](const ListedScenarioEvent& e) {
                // A listed scenario without a description is one that could not be parsed; an
                // empty description is still shown as it is.
                return e.name + ": " + e.description.value_or("(does not parse)");
            },
            [](const LoadEvent& e) {
                return "load  " + e.plugin + " (module \"" + e.module + "\"" +
                       (e.buildId.empty() ? "" : ", build id " + e.buildId) + ")";
            },
            [](const CallbackEvent& e) { return "framework  " + e.callback; },
            [](const ConfirmationEvent& e) { return "confirmed  " + e.confirmation; },
            [](const UnloadEvent& e) { return "unloaded " + e.plugin; },
            [](const StepEvent& e) {
                // Only a transition step is followed by its number; for other kinds the field is
                // left out.
                return "step " + std::to_string(e.index) + ": " + stepKindName(e.action) +
                       (e.action == StepKind::transition ? " " + std::to_string(e.transition) : "");
            },
            [](const ControllerCallEvent& e) {
                return callText(controllerCallName(e.call), e.arguments);
            },
            [](const ServerCallEvent& e) { return callOf(e); },
            [](const AnswerEvent& e) {
                return "evaluateState(" + std::to_string(e.transition) +
                       ") = " + std::to_string(e.answer) + " (" + answerMeaning(e.answer) + ")";
            },
            [](const CompletionEvent& e) {
                return std::string(e.late ? "late completion of step " : "completion of step ") +
                       std::to_string(e.ofStep) + " (" + millisecondsText(e.afterMs, 1) +
                       " after executeAction began)";
            },
            [](const RecordEvent& e) { return "record  " + recordText(*e.record); },
            [](const ViolationEvent& e) {
                return std::string(violationKindName(e.kind)) + " violated: " + e.report;
            },
            [](const ErrorEvent& e) { return e.message; },
            [](const LifecycleFailedEvent& e) {
                return "lifecycle callback " + e.callback + " failed: " + e.reason;
            },
            [](const WorkerCaughtEvent& e) {
                return "the active object's worker caught an exception from an action: " + e.caught;
            },
            [](const ActionRaisedEvent& e) {
                // The addition about the completion applies to executeAction alone, as that is the
                // call a completion is awaited from.
                return std::string(controllerCallName(e.call)) + " raised " + e.raised +
                       (e.call == ControllerCall::executeAction ? "; no completion was posted"
                                                                : "");
            },
            [](const CompletionTimeoutEvent& e) {
                // Two different failures: with the callback gone no wait could help, so the
                // timeout is not mentioned; otherwise the text gives the limit that passed.
                return e.callbackGone
                           ? "no completion of step " + std::to_string(e.ofStep) +
                                 ": executeAction returned without posting or keeping its "
                                 "callback, so none can come"
                           : "no completion of step " + std::to_string(e.ofStep) + " within " +
                                 std::to_string(e.timeoutMs) + " ms after executeAction returned";
            },
            [](const NoteEvent& e) { return e.text; },
            [](const SettingsEvent& e) {
                return "trace level " + std::to_string(e.traceLevel) + " (" + e.traceLevelFrom +
                       "), contract checks " + (e.contractChecks ? "on" : "off") + " (" +
                       e.contractChecksFrom + "), swdl directory \"" + e.swdlDirectory + "\"";
            },
            [](const StallCutShortEvent& e) {
                return "the completion handler's stall of " + std::to_string(e.stallWorkerMs) +
                       " ms is cut short after " + millisecondsText(e.heldMs, 0) +
                       ": the steps have ended";
            },
            [](const ProgressEvent& e) {
                return e.file + ": " + std::to_string(e.done) + " of " + std::to_string(e.total) +
                       " bytes";
            },
            [](const FailNthCallEvent& e) { return failNthCallText(e); },
            [](const ExpectationEvent& e) { return expectationText(e); },
            [](const SummaryEvent& e) { return "step " + std::to_string(e.ofStep); },
            [](const CoverageEvent& e) { return "coverage: " + coverageText(e); },
            [](const FaultBuildEvent& e) { return faultBuildText(e); },
            [](const ResultEvent& e) {
                return "result: " + e.summary + " (exit " + std::to_string(e.exitCode) + ")";
            },
        },
        data);
}

}  // namespace controller_sim
