#pragma once

// Checks that the JSON events of one controller-sim run add up: every
// executeAction that returned posted exactly one completion, one that raised
// posted none, and exit 3 comes with a failed lifecycle callback. The
// fail-at-the-n-th-call loop runs it on every run.

#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace controller_sim_test {

/// The JSON objects among `out`'s lines; the other lines go to `unparsed`.
std::vector<nlohmann::json> eventsOf(const std::string& out, std::vector<std::string>& unparsed);

/// An event's string or integer field; "" or 0 when it has none of that type.
inline std::string text(const nlohmann::json& event, const char* key) {
    const auto found = event.find(key);
    return found != event.end() && found->is_string() ? found->get<std::string>() : "";
}
inline int number(const nlohmann::json& event, const char* key) {
    const auto found = event.find(key);
    return found != event.end() && found->is_number_integer() ? found->get<int>() : 0;
}

/// An event's boolean field, or `absent` when it has none.
bool flag(const nlohmann::json& event, const char* key, bool absent);

/// What does not add up in one run's events; empty when all is well.
std::vector<std::string> inconsistencies(const std::vector<nlohmann::json>& events, int exitCode);

}  // namespace controller_sim_test
