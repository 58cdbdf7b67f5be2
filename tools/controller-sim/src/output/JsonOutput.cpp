/*
 * Turns an event into one line of JSON by setting the members common to events and then adding the
 * event's own fields. Each field is a variant, visited to pick its JSON form; single values and
 * call arguments both pass through the first overload.
 */
#include "output/JsonOutput.h"

#include <nlohmann/json.hpp>
#include <type_traits>

#include "output/Event.h"

namespace controller_sim {
namespace {

nlohmann::json toJson(const Value& value) {
    return std::visit(
        [](const auto& held) -> nlohmann::json {
            if constexpr (std::is_same_v<std::decay_t<decltype(held)>, Object>) {
                // An object is written as its name alone, a plain string.
                return held.name;
            } else {
                return held;
            }
        },
        value);
}

nlohmann::json toJson(const FieldValue& value) {
    return std::visit(
        [](const auto& held) -> nlohmann::json {
            using Held = std::decay_t<decltype(held)>;
            if constexpr (std::is_same_v<Held, std::monostate>) {
                return nullptr;
            } else if constexpr (std::is_same_v<Held, Value>) {
                return toJson(held);
            } else if constexpr (std::is_same_v<Held, Arguments>) {
                nlohmann::json array = nlohmann::json::array();
                for (const Value& argument : held) {
                    array.push_back(toJson(argument));
                }
                return array;
            } else {
                return held;
            }
        },
        value);
}

}  // namespace

std::string jsonLine(const Event& event) {
    nlohmann::json object = {{"type", eventTypeName(event.type)},
                             {"t", event.seconds},
                             {"thread", event.thread},
                             {"depth", event.depth}};
    if (event.step != 0) {
        object["step"] = event.step;
    }
    object["text"] = event.text;
    for (const Field& field : event.fields) {
        // Runs after the common members are set, so a field that shares one of their keys replaces
        // that value.
        object[field.key] = toJson(field.value);
    }
    // The indent of -1 keeps the object on one line, and line breaks inside strings are escaped.
    // Without the replace handler, dump() would throw on invalid UTF-8.
    return object.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) + "\n";
}

}  // namespace controller_sim
