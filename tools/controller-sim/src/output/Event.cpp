/*
 * Names the event types from one table and finds an event's fields by key. The single name and the
 * list of names both come from that table, so its rows must stay in the order of EventType for the
 * list to follow it.
 */
#include "output/Event.h"

#include <cstring>

#include "simulated_controller/NamedValues.h"

namespace controller_sim {
namespace {

constexpr NamedValue<EventType> kEventTypes[] = {
    {"start", EventType::start},
    {"scenario", EventType::scenario},
    {"load", EventType::load},
    {"framework", EventType::framework},
    {"step", EventType::step},
    {"call", EventType::call},
    {"answer", EventType::answer},
    {"completion", EventType::completion},
    {"record", EventType::record},
    {"violation", EventType::violation},
    {"error", EventType::error},
    {"note", EventType::note},
    {"progress", EventType::progress},
    {"fail-nth-call", EventType::failNthCall},
    {"expectation", EventType::expectation},
    {"summary", EventType::summary},
    {"coverage", EventType::coverage},
    {"result", EventType::result},
};

}  // namespace

const char* eventTypeName(EventType type) { return nameOf(kEventTypes, type); }

const std::vector<std::string>& eventTypeNames() {
    static const std::vector<std::string> names = namesOf(kEventTypes);
    return names;
}

const FieldValue* Event::field(const char* key) const {
    for (const Field& field : fields) {
        // Compares the characters, not the pointers, as equal keys may be separate literals. If a
        // key occurs twice, the first field wins.
        if (std::strcmp(field.key, key) == 0) {
            return &field.value;
        }
    }
    return nullptr;
}

bool Event::flag(const char* key, bool otherwise) const {
    const FieldValue* value = field(key);
    if (value == nullptr) {
        return otherwise;
    }
    const bool* held = std::get_if<bool>(value);
    // A field that is present but not a boolean, null included, gives false even when `otherwise`
    // is true; the default covers only a missing field.
    return held != nullptr && *held;
}

}  // namespace controller_sim
