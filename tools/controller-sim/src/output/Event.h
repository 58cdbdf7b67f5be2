#pragma once

// One event of a run, as every sink receives it: its type, the text the text
// output shows, and the type's own data as typed fields, which the JSON
// stream writes as they are and the diagram draws from. No sink parses the
// text back.

#include <cstdint>
#include <optional>
#include <string>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#include "simulated_controller/Value.h"

namespace controller_sim {

/// Every event type of the run, named in the JSON stream's `type`.
enum class EventType {
    start,        // the stream's first line: schema version, program, version
    scenario,     // the scenario that runs, or one that --list lists
    load,         // the plug-in file is loaded
    framework,    // a lifecycle callback, its confirmation, the unload
    step,         // a step of the scenario begins
    call,         // a call of the controller into the plug-in or of the plug-in into a server
    answer,       // what evaluateState answered
    completion,   // the action's completion callback ran
    record,       // a trace or service-diagnostic record
    violation,    // a contract violation
    error,        // something went wrong that the run reports
    note,         // what the simulator says about the run
    progress,     // a long install's progress
    failNthCall,  // whether the --fail-nth-call fault fired
    expectation,  // an expectation, held or not
    summary,      // one step's row of the summary
    coverage,     // the behaviours of the action the run reached, and those it did not
    result,       // the stream's last line: the verdict and the exit code
};

/// The name in the JSON stream, e.g. "fail-nth-call".
const char* eventTypeName(EventType type);
/// Every type's name, in the order of EventType.
const std::vector<std::string>& eventTypeNames();

/// A field's value: null, a boolean, a whole number, a number, a text, a
/// call's argument or result, a call's arguments, or a list of texts.
using FieldValue = std::variant<std::monostate, bool, std::int64_t, double, std::string, Value,
                                Arguments, std::vector<std::string>>;

struct Field {
    const char* key;
    FieldValue value;
};

using Fields = std::vector<Field>;

/// Fields moved into place, where a braced list would copy each one: for
/// the events that every step makes.
template <typename... Each>
Fields fieldsOf(Each&&... each) {
    Fields fields;
    fields.reserve(sizeof...(each));
    (fields.push_back(std::forward<Each>(each)), ...);
    return fields;
}

/// A whole number as a field value.
inline FieldValue integer(std::int64_t value) { return value; }
/// A value that may be missing: null when it is.
template <typename T>
FieldValue orNull(const std::optional<T>& value) {
    if (!value) {
        return std::monostate{};
    }
    if constexpr (std::is_integral_v<T> && !std::is_same_v<T, bool>) {
        return static_cast<std::int64_t>(*value);
    } else {
        return *value;
    }
}

struct Event {
    EventType type = EventType::note;
    double seconds = 0;
    std::string thread;  // "main", "ao-1", ...
    int depth = 0;
    int step = 0;  // 0: outside any step
    std::string text;
    Fields fields;

    /// The field `key`, or null when the event has none.
    const FieldValue* field(const char* key) const;
    /// The boolean field `key`; `otherwise` when there is none.
    bool flag(const char* key, bool otherwise = false) const;
};

}  // namespace controller_sim
