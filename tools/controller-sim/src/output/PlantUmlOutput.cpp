#include "output/PlantUmlOutput.h"

#include <cstring>

#include "output/EventLog.h"
#include "output/RecordText.h"
#include "record/RunRecord.h"
#include "simulated_controller/Operation.h"
#include "text/Escape.h"

namespace controller_sim {
namespace {

// The participants' aliases.
constexpr const char* kController = "Controller";
constexpr const char* kPlugin = "Plugin";
constexpr const char* kWorker = "Worker";
constexpr const char* kConfig = "Config";
constexpr const char* kBootUD = "BootUD";
constexpr const char* kSwdl = "Swdl";

// Whatever went wrong: red on a diagram whose own lines are grey, and a
// bold cross that tells it apart where the colour does not show.
constexpr const char* kFailureReturn = "-[#E00000]->x";
constexpr const char* kLateArrow = "-[#E00000]>";
constexpr const char* kFailureNote = "#FFB8B8";
constexpr const char* kRecordNote = "#F4F4F4";

bool startsWith(const std::string& text, const char* prefix) {
    return text.compare(0, std::strlen(prefix), prefix) == 0;
}

bool onWorker(const Event& event) { return event.thread != "main"; }

// Who is called by a server operation, e.g. "ConfigServer.refreshState".
const char* calleeOf(const std::string& operation) {
    if (startsWith(operation, "ConfigServer.") || operation == "Connector.getConfigServer") {
        return kConfig;
    }
    if (startsWith(operation, "BootAndUDServer.") || operation == "Connector.getBootAndUDServer") {
        return kBootUD;
    }
    if (startsWith(operation, "SwdlServer.") || operation == "Connector.getSwdlServer") {
        return kSwdl;
    }
    if (startsWith(operation, "ActiveObject.")) {
        return kWorker;
    }
    return kController;  // TransitionActionServer.*, Connector.getTransitionActionServer
}

// The text field `key`; empty when the event has none.
std::string textField(const Event& event, const char* key) {
    const FieldValue* value = event.field(key);
    const std::string* text = value != nullptr ? std::get_if<std::string>(value) : nullptr;
    return text != nullptr ? *text : std::string();
}

std::int64_t integerField(const Event& event, const char* key) {
    const FieldValue* value = event.field(key);
    const std::int64_t* number = value != nullptr ? std::get_if<std::int64_t>(value) : nullptr;
    return number != nullptr ? *number : 0;
}

Arguments argumentsOf(const Event& event) {
    const FieldValue* value = event.field("arguments");
    const Arguments* arguments = value != nullptr ? std::get_if<Arguments>(value) : nullptr;
    return arguments != nullptr ? *arguments : Arguments{};
}

// The call's result as the text output shows it after " -> ", from its
// value or the server's remark.
std::string resultOf(const Event& event) {
    CallResult result;
    if (const FieldValue* value = event.field("result")) {
        if (const Value* returned = std::get_if<Value>(value)) {
            result.value = *returned;
        }
    }
    result.remark = textField(event, "remark");
    return renderResult(result);
}

// `markup` goes before the label as it is, PlantUML's own.
std::string arrow(const char* from, const char* to, const std::string& label,
                  const char* style = "->", const std::string& markup = "") {
    return std::string(from) + " " + style + " " + to + " : " + markup + plantUmlLabel(label) +
           "\n";
}

std::string note(const char* where, const char* colour, const std::string& text) {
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
std::string serverCall(const Event& event) {
    const std::string name = textField(event, "operation");
    const std::optional<Operation> operation = operationFromName(name);
    const char* caller = onWorker(event) ? kWorker : kPlugin;
    const char* callee = calleeOf(name);
    std::string call = callText(operation ? methodName(*operation) : name, argumentsOf(event));
    if (caller == kWorker && event.thread != "ao-1") {
        call = "[" + event.thread + "] " + call;
    }
    if (event.field("raises") != nullptr) {
        const std::string reason = textField(event, "reason");
        return arrow(caller, callee, call) +
               arrow(callee, caller,
                     textField(event, "raises") + (reason.empty() ? "" : ": " + reason),
                     kFailureReturn, cross("raises"));
    }
    const std::string result = resultOf(event);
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
    mGroup = 0;
    return "end\n";
}

std::string PlantUmlOutput::end() { return closeGroup() + "@enduml\n"; }

std::string PlantUmlOutput::lines(const Event& event) {
    std::string out;
    if (!onWorker(event) && event.step != mGroup) {
        out += closeGroup();
    }
    const std::string& text = event.text;
    const char* here = onWorker(event) ? kWorker : kController;
    switch (event.type) {
        case EventType::scenario:
            out += "title " + plantUmlLabel(text) + "\n";
            break;
        case EventType::step:
            out += closeGroup() + "group " + plantUmlLabel(text) + "\n";
            mGroup = event.step;
            break;
        case EventType::load: {
            // The file's name; its path is in the text and JSON output.
            const std::string plugin = textField(event, "plugin");
            out += arrow(kController, kPlugin, "load " + plugin.substr(plugin.rfind('/') + 1));
            break;
        }
        case EventType::framework:
            if (event.field("confirmation") != nullptr) {
                out += arrow(kPlugin, kController, textField(event, "confirmation"), "-->");
            } else if (event.field("callback") != nullptr) {
                out += arrow(kController, kPlugin, textField(event, "callback"));
            } else if (event.field("unloaded") != nullptr) {
                out += arrow(kController, kPlugin, "unload");
            } else {
                out += note("over Controller", "", text);
            }
            break;
        case EventType::call:
            if (operationFromName(textField(event, "operation"))) {
                out += serverCall(event);
            } else {
                // evaluateState, executeAction, resetAction: the controller calls the plug-in.
                out += arrow(kController, kPlugin,
                             callText(textField(event, "operation"), argumentsOf(event)));
            }
            break;
        case EventType::answer: {
            const auto answer = static_cast<int>(integerField(event, "answer"));
            out += arrow(kPlugin, kController,
                         std::to_string(answer) + " (" + answerMeaning(answer) + ")", "-->");
            break;
        }
        case EventType::completion: {
            const bool late = event.flag("late");
            if (late) {
                out += arrow(kWorker, kController, "onDone(): " + text, kLateArrow, cross("late")) +
                       failureNote("right of Worker",
                                   "late: the controller stopped waiting for this completion");
            } else {
                out += arrow(kWorker, kController, "onDone(): " + text);
            }
            break;
        }
        case EventType::record: {
            const bool trace = event.field("level") != nullptr;
            const std::string record = recordText(
                textField(event, "kind"), integerField(event, trace ? "level" : "number"),
                textField(event, "component"), textField(event, "function"),
                textField(event, "text"));
            out +=
                note(onWorker(event) ? "right of Worker" : "right of Plugin", kRecordNote, record);
            break;
        }
        case EventType::error:
            out += failureNote(onWorker(event) ? "over Worker" : "over Controller, Plugin", text);
            break;
        case EventType::violation:
            out += failureNote(onWorker(event) ? "over Worker" : "over Plugin", text);
            break;
        case EventType::note:
            out += note((std::string("over ") + here).c_str(), "", text);
            break;
        case EventType::expectation:
            // The result counts the expectations that hold; the picture shows
            // only those that do not, and one that the trace level keeps from
            // being checked is no failure.
            if (event.flag("held")) {
                break;
            }
            out += event.flag("checkable", true) ? failureNote("across", text)
                                                 : note("across", "", text);
            break;
        case EventType::result:
            out += integerField(event, "exit_code") != 0 ? failureNote("across", text)
                                                         : note("across", "", text);
            break;
        case EventType::failNthCall:
        case EventType::coverage:
            out += note("across", "", text);
            break;
        case EventType::start:
        case EventType::progress:
        case EventType::summary:
            break;
    }
    return out;
}

}  // namespace controller_sim
