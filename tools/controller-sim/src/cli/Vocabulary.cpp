/*
 * Turns the program's name tables into text for other tools to read. One table pairs the name of
 * each vocabulary with a function that yields its entries, and both the list of vocabularies and
 * the printed text are read from it, so a new row shows up in both. An empty name gives one JSON
 * object that adds exit codes and event fields; another name gives plain lines.
 */
#include "cli/internal/Vocabulary.h"

#include <nlohmann/json.hpp>

#include "cli/CommandLine.h"
#include "event/Event.h"
#include "event/Verdict.h"
#include "output/Format.h"
#include "process/Termination.h"
#include "scenario/BuiltinScenarios.h"
#include "scenario/Scenario.h"
#include "scenario/ScenarioKeys.h"
#include "simulated_controller/ExceptionKind.h"
#include "simulated_controller/NamedValues.h"
#include "simulated_controller/Operation.h"

namespace controller_sim {

using simulated_controller::exceptionKindNames;
using simulated_controller::namesOf;
using simulated_controller::operationNames;

namespace {

std::vector<std::string> verdictNames() {
    std::vector<std::string> names;
    for (const Verdict verdict : verdicts()) {
        names.emplace_back(verdictName(verdict));
    }
    return names;
}

struct VocabularyRow {
    const char* name;
    // The entries come back by value. A function that hands out a reference to a list, such as
    // vocabularyNames, does not fit this pointer type, so a lambda without captures wraps it and
    // returns a copy.
    std::vector<std::string> (*names)();
};

// clang-format off
const VocabularyRow kVocabularies[] = {
    {"options",           optionNames},
    {"scenarios",         builtinScenarioNames},
    {"formats",           [] { return outputFormatNames(); }},
    {"fault-kinds",       [] { return exceptionKindNames(); }},
    {"operations",        [] { return operationNames(); }},
    {"step-kinds",        [] { return stepKindNames(); }},
    {"package-kinds",     [] { return packageKindNames(); }},
    {"completion-states", [] { return completionStateNames(); }},
    {"callbacks",         [] { return lifecycleCallbackNames(); }},
    {"record-kinds",      [] { return recordKindNames(); }},
    {"scenario-keys",     [] { return scenarioKeyNames(); }},
    {"expectation-kinds", [] { return expectationKindNames(); }},
    {"event-types",       [] { return eventTypeNames(); }},
    {"verdicts",          verdictNames},
    {"vocabularies",      [] { return vocabularyNames(); }},
};
// clang-format on

}  // namespace

const std::vector<std::string>& vocabularyNames() {
    // Built at the first call and kept, so the returned reference stays valid for later callers.
    static const std::vector<std::string> names = namesOf(kVocabularies);
    return names;
}

std::string vocabularyText(const std::string& name) {
    if (name.empty()) {
        // The JSON library keeps the keys of an object sorted, so the output is in alphabetical
        // order and not in table order.
        nlohmann::json all = nlohmann::json::object();
        for (const VocabularyRow& row : kVocabularies) {
            all[row.name] = row.names();
        }
        nlohmann::json codes = nlohmann::json::object();
        for (const Verdict verdict : verdicts()) {
            codes[verdictName(verdict)] = exitCodeOf(verdict);
        }
        // A stopped run's code is one for each signal that stops it.
        nlohmann::json stoppedCodes = nlohmann::json::array();
        for (const StopSignal& signal : stopSignals()) {
            stoppedCodes.push_back(stoppedExitCode(signal.number));
        }
        // Assigned after the loop, since the loop may have stored a single number under the same
        // key and the list must be what stays.
        codes[verdictName(Verdict::stopped)] = stoppedCodes;
        all["exit-codes"] = codes;
        // Each event type's JSON fields, from the events' tables.
        nlohmann::json fields = nlohmann::json::object();
        for (const auto& [type, names] : eventFieldNames()) {
            fields[type] = names;
        }
        all["event-fields"] = fields;
        return all.dump(2) + "\n";
    }
    // A name that matches no row leaves the text empty; no error is reported from here.
    std::string text;
    for (const VocabularyRow& row : kVocabularies) {
        if (name == row.name) {
            for (const std::string& entry : row.names()) {
                text += entry + "\n";
            }
        }
    }
    return text;
}

}  // namespace controller_sim
