/*
 * Draws a run as PlantUML source, a piece of text at a time: begin() once, lines() for each event
 * in order, then end(). lines() picks a handler by the type of the event's data, and the handlers
 * append arrows and notes built by the helpers above. The only state kept between events is the
 * step whose group is open. Events on the main thread close that group when their step differs,
 * while a worker's events are drawn inside whichever group is open, because a worker may run on
 * past its step.
 */
#include "output/PlantUmlOutput.h"

#include <algorithm>

#include "event/Event.h"
#include "output/EventText.h"
#include "output/RecordText.h"
#include "record/RunRecord.h"
#include "simulated_controller/Operation.h"
#include "text/Escape.h"

namespace controller_sim {

using simulated_controller::callText;
using simulated_controller::methodName;
using simulated_controller::Operation;
using simulated_controller::renderResult;

namespace {

// The participants' aliases.
constexpr const char* kController = "Controller";
// These must match the names after "as" in begin(), since PlantUML adds a participant of its own
// for a name it does not know. Some notes in lines() spell the aliases out, so a renamed alias has
// to change there too.
constexpr const char* kPlugin = "Plugin";
constexpr const char* kWorker = "Worker";
constexpr const char* kConfig = "Config";
constexpr const char* kBootUD = "BootUD";
constexpr const char* kSwdl = "Swdl";

// Whatever went wrong: red on a diagram whose own lines are grey, and a
// bold cross that tells it apart where the colour does not show.
constexpr const char* kFailureReturn = "-[#E00000]->x";
// A single dash draws a solid line, as for a completion in time; the double dash above draws a
// dashed one, as for a result.
constexpr const char* kLateArrow = "-[#E00000]>";
constexpr const char* kFailureNote = "#FFB8B8";
constexpr const char* kRecordNote = "#F4F4F4";

// Any thread but the main one counts as the worker, so several worker threads share one lifeline.
bool onWorker(const Event& event) { return !event.onMain; }

// Who is called by a server operation.
const char* calleeOf(Operation operation) {
    // Without a default label the compiler can warn when a new operation has no case; until it
    // gets one, its calls are drawn to the controller.
    switch (operation) {
        case Operation::getConfigServer:
        case Operation::refreshState:
        case Operation::isEswApplicationStarted:
        case Operation::isEswInstallRequired:
        case Operation::setEswInstallRequired:
        case Operation::getInstallArgument:
        case Operation::notifySwDownloadDone:
        case Operation::reportBootUDError:
        case Operation::getSwdlDirectory:
            return kConfig;
        case Operation::getBootAndUDServer:
        case Operation::startApplication:
        case Operation::installFile:
            return kBootUD;
        case Operation::getSwdlServer:
        case Operation::setSwDownloadActive:
            return kSwdl;
        case Operation::post:
            return kWorker;
        case Operation::getTransitionActionServer:
        case Operation::registerClient:
        case Operation::unregisterClient:
            break;
    }
    return kController;
}

// `markup` goes before the label as it is, PlantUML's own.
std::string arrow(const char* from, const char* to, const std::string& label,
                  const char* style = "->", const std::string& markup = "") {
    // For example, Plugin, Controller, "done" and "-->" give "Plugin --> Controller : done". Only
    // the label is escaped, so text from the run belongs there and not in the markup.
    return std::string(from) + " " + style + " " + to + " : " + markup + plantUmlLabel(label) +
           "\n";
}

std::string note(const char* where, const char* colour, const std::string& text) {
    // An empty colour leaves the note with the background that begin() sets.
    return std::string("note ") + where + " " + colour + " : " + plantUmlLabel(text) + "\n";
}

// The bold cross (U+2717) that marks a failure's text, with `word` beside it.
std::string cross(const char* word = "") {
    return std::string("<b><U+2717>") + (*word != '\0' ? " " : "") + word + "</b> ";
}

// A hexagon rather than a note's folded corner, for what went wrong.
std::string failureNote(const char* where, const std::string& text) {
    return std::string("hnote ") + where + " " + kFailureNote + " : " + cross() +
           plantUmlLabel(text) + "\n";
}

// A server call: an arrow from the plug-in or its worker to the server, and
// one back with the result or the exception.
std::string serverCall(const Event& event, const ServerCallEvent& e) {
    const char* caller = onWorker(event) ? kWorker : kPlugin;
    const char* callee = calleeOf(e.operation);
    std::string call = callText(methodName(e.operation), *e.arguments);
    // Workers share a lifeline, so calls from any but number 1 carry their thread's name in
    // brackets. Comparing pointers is enough here, as the caller was set from these same
    // constants.
    if (caller == kWorker && event.worker != 1) {
        call = "[" + event.thread + "] " + call;
    }
    // An exception takes the place of the result: the return arrow carries its description,
    // followed by a colon and the reason if there is one.
    if (e.raised) {
        const std::string& reason = e.raised->reason;
        return arrow(caller, callee, call) +
               arrow(callee, caller, e.raised->description + (reason.empty() ? "" : ": " + reason),
                     kFailureReturn, cross("raises"));
    }
    const std::string result = e.returned != nullptr ? renderResult(*e.returned) : std::string();
    // A call that returned nothing, or whose result renders as empty text, gets no arrow back.
    if (result.empty()) {
        return arrow(caller, callee, call);
    }
    return arrow(caller, callee, call) + arrow(callee, caller, result, "-->");
}

}  // namespace

std::string PlantUmlOutput::begin() {
    // Grey lines and pale boxes, so that the failures' red stands out.
    return "@startuml\n"
           "skinparam ArrowColor #404040\n"
           "skinparam SequenceLifeLineBorderColor #808080\n"
           "skinparam ParticipantBorderColor #404040\n"
           "skinparam ParticipantBackgroundColor #F4F4F4\n"
           "skinparam NoteBorderColor #808080\n"
           "skinparam NoteBackgroundColor #FFFFF0\n"
           "skinparam SequenceGroupBorderColor #808080\n"
           "skinparam responseMessageBelowArrow true\n"
           "skinparam sequenceMessageAlign left\n"
           "participant \"controller\\n(transition-action server)\" as Controller\n"
           "participant \"plug-in\\nZEL.ta_swdownload\" as Plugin\n"
           "participant \"action's worker\\n(active object)\" as Worker\n"
           "participant \"configuration\\nserver\" as Config\n"
           "participant \"boot-and-update\\nserver\" as BootUD\n"
           "participant \"software-download\\nserver\" as Swdl\n";
}

std::string PlantUmlOutput::closeGroup() {
    if (mGroup == 0) {
        return {};
    }
    // Cleared here so that a second call writes no second "end", which PlantUML would find without
    // a group.
    mGroup = 0;
    return "end\n";
}

// A run can stop in the middle of a step, so its group is closed before the diagram is.
std::string PlantUmlOutput::end() { return closeGroup() + "@enduml\n"; }

std::string PlantUmlOutput::lines(const Event& event) {
    std::string out;
    // With group 3 open, a main-thread event of step 0 writes "end" first, while a worker's event
    // of step 2 leaves the group open.
    if (!onWorker(event) && event.step != mGroup) {
        out += closeGroup();
    }
    const std::string text = eventText(event.data);
    const char* here = onWorker(event) ? kWorker : kController;
    const auto error = [&] {
        out += failureNote(onWorker(event) ? "over Worker" : "over Controller, Plugin", text);
    };
    const auto remark = [&] { out += note((std::string("over ") + here).c_str(), "", text); };
    const auto across = [&] { out += note("across", "", text); };
    // std::visit needs a handler for each type the event data can hold, so the empty ones at the
    // end have to stay: they are the events the diagram leaves out.
    std::visit(
        Overloaded{
            [&](const ScenarioEvent&) { out += "title " + plantUmlLabel(text) + "\n"; },
            [&](const ListedScenarioEvent&) { out += "title " + plantUmlLabel(text) + "\n"; },
            [&](const StepEvent&) {
                // Usually the check above has closed the previous group already and this adds
                // nothing; it matters when the step number is unchanged or the event is a
                // worker's.
                out += closeGroup() + "group " + plantUmlLabel(text) + "\n";
                // Has to follow closeGroup(), which sets it to 0.
                mGroup = event.step;
            },
            [&](const LoadEvent& e) {
                // The file's name; its path is in the text and JSON output.
                out +=
                    arrow(kController, kPlugin, "load " + e.plugin.substr(e.plugin.rfind('/') + 1));
            },
            [&](const ConfirmationEvent& e) {
                out += arrow(kPlugin, kController, e.confirmation, "-->");
            },
            [&](const CallbackEvent& e) { out += arrow(kController, kPlugin, e.callback); },
            [&](const UnloadEvent&) { out += arrow(kController, kPlugin, "unload"); },
            [&](const ServerCallEvent& e) { out += serverCall(event, e); },
            [&](const ControllerCallEvent& e) {
                // evaluateState, executeAction, resetAction: the controller calls the plug-in.
                out +=
                    arrow(kController, kPlugin, callText(controllerCallName(e.call), e.arguments));
            },
            [&](const AnswerEvent& e) {
                out +=
                    arrow(kPlugin, kController,
                          std::to_string(e.answer) + " (" + answerMeaning(e.answer) + ")", "-->");
            },
            [&](const CompletionEvent& e) {
                // A late completion is still drawn where it arrived, but in red and with a note
                // beside the worker that says why.
                if (e.late) {
                    out += arrow(kWorker, kController, "onDone(): " + text, kLateArrow,
                                 cross("late")) +
                           failureNote("right of Worker",
                                       "late: the controller stopped waiting for this completion");
                } else {
                    out += arrow(kWorker, kController, "onDone(): " + text);
                }
            },
            [&](const RecordEvent& e) {
                out += note(onWorker(event) ? "right of Worker" : "right of Plugin", kRecordNote,
                            recordText(*e.record));
            },
            [&](const ErrorEvent&) { error(); },
            [&](const LifecycleFailedEvent&) { error(); },
            [&](const WorkerCaughtEvent&) { error(); },
            [&](const ActionRaisedEvent&) { error(); },
            [&](const CompletionTimeoutEvent&) { error(); },
            [&](const ViolationEvent&) {
                out += failureNote(onWorker(event) ? "over Worker" : "over Plugin", text);
            },
            [&](const NoteEvent&) { remark(); },
            [&](const SettingsEvent&) { remark(); },
            [&](const StallCutShortEvent&) { remark(); },
            [&](const ExpectationEvent& e) {
                // The result counts the expectations that hold; the picture shows
                // only those that do not, and one that the trace level keeps from
                // being checked is no failure.
                if (e.state == ExpectationEvent::State::held) {
                    // Leaves this handler only: an "end" written above for the previous group
                    // still goes out.
                    return;
                }
                out += e.state != ExpectationEvent::State::notCheckable
                           ? failureNote("across", text)
                           : note("across", "", text);
            },
            [&](const ResultEvent& e) {
                out += e.exitCode != 0 ? failureNote("across", text) : note("across", "", text);
            },
            [&](const FailNthCallEvent&) { across(); },
            [&](const CoverageEvent&) {
                // A behaviour a line, as the text output shows it: PlantUML
                // breaks a note's line at its own \n.
                std::string lines;
                // With "a\nb", begin goes 0, 2, 4 and the loop stops past size 3. The min turns
                // "no newline found" into the end of the text, and the <= lets an empty text still
                // give one empty line.
                for (std::size_t begin = 0; begin <= text.size();) {
                    const std::size_t end = std::min(text.find('\n', begin), text.size());
                    // Each line is escaped by itself and the \n put between them afterwards, so
                    // that the escaping does not touch it.
                    lines +=
                        (begin == 0 ? "" : "\\n") + plantUmlLabel(text.substr(begin, end - begin));
                    begin = end + 1;
                }
                // Written directly because note() would escape the whole label, line breaks
                // included.
                out += "note across : " + lines + "\n";
            },
            [&](const FaultBuildEvent&) { across(); },
            [&](const StartEvent&) {},
            [&](const ProgressEvent&) {},
            [&](const SummaryEvent&) {},
        },
        event.data);
    return out;
}

}  // namespace controller_sim
