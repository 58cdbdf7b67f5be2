#include "output/PlantUmlOutput.h"

#include <cstring>

#include "output/EventLog.h"

namespace controller_sim {
namespace {

// The participants' aliases.
constexpr const char* kController = "Controller";
constexpr const char* kPlugin = "Plugin";
constexpr const char* kWorker = "Worker";
constexpr const char* kConfig = "Config";
constexpr const char* kBootUD = "BootUD";
constexpr const char* kSwdl = "Swdl";

constexpr const char* kFault = "#D00000";
constexpr const char* kErrorNote = "#FFD0D0";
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

bool hasField(const Event& event, const char* key) {
    return event.fields.is_object() && event.fields.contains(key);
}

std::string fieldText(const Event& event, const char* key) {
    if (!hasField(event, key)) {
        return {};
    }
    const nlohmann::json& value = event.fields.at(key);
    return value.is_string() ? value.get<std::string>() : value.dump();
}

bool fieldFlag(const Event& event, const char* key) {
    if (!hasField(event, key)) {
        return false;
    }
    const nlohmann::json& value = event.fields.at(key);
    return value.is_boolean() && value.get<bool>();
}

// `markup` goes before the label as it is, PlantUML's own.
std::string arrow(const char* from, const char* to, const std::string& label,
                  const char* style = "->", const char* markup = "") {
    return std::string(from) + " " + style + " " + to + " : " + markup + plantUmlLabel(label) +
           "\n";
}

std::string note(const char* where, const char* colour, const std::string& text) {
    return std::string("note ") + where + " " + colour + " : " + plantUmlLabel(text) + "\n";
}

// A server call as the simulated controller logs it: "Server.op(args)",
// then " -> result" or " raises what".
std::string serverCall(const Event& event) {
    const std::string operation = fieldText(event, "operation");
    const char* caller = onWorker(event) ? kWorker : kPlugin;
    const char* callee = calleeOf(operation);
    const std::string prefix = operation.substr(0, operation.find('.') + 1);
    std::string call = startsWith(event.text, prefix.c_str()) && !prefix.empty()
                           ? event.text.substr(prefix.size())
                           : event.text;
    if (caller == kWorker && event.thread != "ao-1") {
        call = "[" + event.thread + "] " + call;
    }
    if (hasField(event, "raises")) {
        const std::size_t raises = call.find(" raises ");
        return arrow(caller, callee, call.substr(0, raises)) +
               arrow(callee, caller, call.substr(raises + 8),
                     (std::string("-[") + kFault + "]->").c_str(), "<b>raises</b> ");
    }
    const std::size_t result = call.find(") -> ");
    if (result == std::string::npos) {
        return arrow(caller, callee, call);
    }
    return arrow(caller, callee, call.substr(0, result + 1)) +
           arrow(callee, caller, call.substr(result + 5), "-->");
}

}  // namespace

std::string plantUmlLabel(const std::string& text) {
    const std::string shown = escapedControls(text);
    std::string label;
    label.reserve(shown.size());
    for (std::size_t at = 0; at < shown.size(); ++at) {
        const char c = shown[at];
        const bool doubled =
            at + 1 < shown.size() && shown[at + 1] == c && std::strchr("*/\"-_~=", c) != nullptr;
        if (doubled || c == '<') {
            label += '~';
        }
        if (c == '\\') {
            label += "\\\\";  // not read as the start of \n
        } else {
            label += c;
        }
    }
    return label;
}

std::string PlantUmlOutput::begin() {
    return "@startuml\n"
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
    const std::string& type = event.type;
    const std::string& text = event.text;
    const char* here = onWorker(event) ? kWorker : kController;
    if (type == "scenario") {
        out += "title " + plantUmlLabel(text) + "\n";
    } else if (type == "step") {
        out += closeGroup() + "group " + plantUmlLabel(text) + "\n";
        mGroup = event.step;
    } else if (type == "load") {
        // The file's name; its path is in the text and JSON output.
        const std::string plugin = fieldText(event, "plugin");
        out += arrow(kController, kPlugin, "load " + plugin.substr(plugin.rfind('/') + 1));
    } else if (type == "framework") {
        if (startsWith(text, "confirmed  ")) {
            out += arrow(kPlugin, kController, text.substr(11), "-->");
        } else if (startsWith(text, "framework  ")) {
            out += arrow(kController, kPlugin, text.substr(11));
        } else if (startsWith(text, "unloaded ")) {
            out += arrow(kController, kPlugin, "unload");
        } else {
            out += note("over Controller", "", text);
        }
    } else if (type == "call") {
        const std::string operation = fieldText(event, "operation");
        if (operation.find('.') == std::string::npos) {
            // evaluateState, executeAction, resetAction: the controller calls the plug-in.
            out += arrow(kController, kPlugin, text);
        } else {
            out += serverCall(event);
        }
    } else if (type == "answer") {
        const std::size_t equals = text.find(" = ");
        out += arrow(kPlugin, kController,
                     equals == std::string::npos ? text : text.substr(equals + 3), "-->");
    } else if (type == "completion") {
        const bool late = fieldFlag(event, "late");
        out += arrow(kWorker, kController, "onDone(): " + text,
                     late ? (std::string("-[") + kFault + "]>").c_str() : "->");
        if (late) {
            out += note("right of Worker", kErrorNote,
                        "late: the controller stopped waiting for this completion");
        }
    } else if (type == "record") {
        const std::string record = startsWith(text, "record  ") ? text.substr(8) : text;
        out += note(onWorker(event) ? "right of Worker" : "right of Plugin", kRecordNote, record);
    } else if (type == "error") {
        out += note(onWorker(event) ? "over Worker" : "over Controller, Plugin", kErrorNote, text);
    } else if (type == "note") {
        out += note((std::string("over ") + here).c_str(), "", text);
    } else if (type == "expectation") {
        // The result counts the expectations that hold; the picture shows
        // only those that do not.
        if (!fieldFlag(event, "held")) {
            // One that the trace level keeps from being checked is no failure.
            const bool checkable = !hasField(event, "checkable") || fieldFlag(event, "checkable");
            out += note("across", checkable ? kErrorNote : "", text);
        }
    } else if (type == "result" || type == "fail-nth-call") {
        const bool bad = type == "result" && fieldText(event, "exit_code") != "0";
        out += note("across", bad ? kErrorNote : "", text);
    }
    return out;
}

}  // namespace controller_sim
