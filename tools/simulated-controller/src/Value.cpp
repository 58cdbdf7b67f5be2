/*
 * Turns call arguments and results into text, choosing the form by the type a value holds.
 * Arguments are joined with commas, and a result gives its remark, unquoted, only when it has no
 * value.
 */
#include "simulated_controller/Value.h"

#include <type_traits>

namespace simulated_controller {

std::string renderValue(const Value& value) {
    return std::visit(
        [](const auto& held) -> std::string {
            using Held = std::decay_t<decltype(held)>;
            if constexpr (std::is_same_v<Held, bool>) {
                return held ? "true" : "false";
            } else if constexpr (std::is_same_v<Held, std::int64_t>) {
                return std::to_string(held);
            } else if constexpr (std::is_same_v<Held, std::string>) {
                std::string quoted = "\"";
                for (const char c : held) {
                    // Escaping keeps the closing quote unambiguous: the three characters a"b come
                    // out as "a\"b".
                    if (c == '"' || c == '\\') {
                        quoted += '\\';
                    }
                    quoted += c;
                }
                return quoted + "\"";
            } else {
                // An object gives its bare name, so Object{"client"} reads client, while a string
                // with that text reads "client".
                return held.name;
            }
        },
        value);
}

std::string renderArguments(const Arguments& arguments) {
    std::string text;
    for (const Value& argument : arguments) {
        text += (text.empty() ? "" : ", ") + renderValue(argument);
    }
    return text;
}

std::string renderResult(const CallResult& result) {
    return result.value ? renderValue(*result.value) : result.remark;
}

}  // namespace simulated_controller
