#pragma once

// A call's arguments and result as typed values, from the server that sees
// the call to every sink that shows it: the text and the diagram render them
// with renderValue, the JSON stream writes them as JSON values, an
// expectation compares them as values.

#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace simulated_controller {

/// An argument that is an object, not a value (a client, a posted action):
/// shown by its name alone, unquoted.
struct Object {
    std::string name;
    bool operator==(const Object& other) const { return name == other.name; }
};

using Value = std::variant<bool, std::int64_t, std::string, Object>;
using Arguments = std::vector<Value>;

/// How a value is written in a call: true, 7, "swdl.kpg" (quoted, with \" and
/// \\ escaped), client.
std::string renderValue(const Value& value);

/// The values joined by ", ".
std::string renderArguments(const Arguments& arguments);

/// What a call returned: its value, when the operation has one, and what the
/// server says it did ("2 registrations kept"); either may be empty.
struct CallResult {
    std::optional<Value> value;
    std::string remark;
};

/// The result as a log shows it after " -> ": the value, else the remark;
/// empty for a call that returned nothing worth showing.
std::string renderResult(const CallResult& result);

}  // namespace simulated_controller
