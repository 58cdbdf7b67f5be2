/*
 * Turns one event into one JSON line, and a file name into a JSON string. jsonLine writes the
 * members common to events first, then lets forEachField hand the typed fields to ObjectFields,
 * which converts them through the toJson overloads into the same object. jsonFileName builds its
 * string by hand, since the library's dump, as used here, would replace malformed bytes and lose
 * the name.
 */
#include "output/JsonOutput.h"

#include <cstdio>
#include <nlohmann/json.hpp>
#include <type_traits>

#include "event/Event.h"
#include "output/EventText.h"
#include "text/Utf8.h"

namespace controller_sim {

using simulated_controller::Arguments;
using simulated_controller::Object;
using simulated_controller::Value;

namespace {

nlohmann::json toJson(const Value& value) {
    return std::visit(
        [](const auto& held) -> nlohmann::json {
            if constexpr (std::is_same_v<std::decay_t<decltype(held)>, Object>) {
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
            } else if constexpr (std::is_same_v<Held, std::string_view>) {
                return std::string(held);
            } else if constexpr (std::is_same_v<Held, const Value*>) {
                // Dereferenced without a check, as are the other pointers here: a field with no
                // value has to come as monostate, which gives null.
                return toJson(*held);
            } else if constexpr (std::is_same_v<Held, const Arguments*>) {
                nlohmann::json array = nlohmann::json::array();
                for (const Value& argument : *held) {
                    array.push_back(toJson(argument));
                }
                return array;
            } else if constexpr (std::is_same_v<Held, const std::vector<std::string>*>) {
                return *held;
            } else {
                return held;
            }
        },
        value);
}

// Writes each field into the event's object; a field called "text" (a
// record's own text) takes the place of the event's.
class ObjectFields final : public FieldVisitor {
public:
    explicit ObjectFields(nlohmann::json& object) : mObject(object) {}
    void field(const char* name, const FieldValue& value) override {
        // Assignment overwrites a member of the same name, so jsonLine has to set the event's own
        // text before it visits the fields.
        mObject[name] = toJson(value);
    }

private:
    nlohmann::json& mObject;
};

void appendCodeUnit(std::string& out, unsigned unit) {
    // Room for the six characters of an escape and the NUL; a unit above 0xFFFF would be cut
    // short.
    char code[8];
    std::snprintf(code, sizeof code, "\\u%04x", unit);
    out += code;
}

}  // namespace

std::string jsonFileName(std::string_view bytes) {
    std::string out = "\"";
    out.reserve(bytes.size() + 2);
    std::size_t at = 0;
    while (at < bytes.size()) {
        const Utf8Character character = utf8CharacterAt(bytes, at);
        if (character.problem != nullptr) {
            // Every byte of a malformed sequence is one that UTF-8 does not
            // decode there; none of them can begin a character.
            for (std::size_t i = 0; i < character.length; ++i) {
                // The cast keeps a negative char from being sign-extended: byte 0xFF gives 0xDCFF,
                // not 0xDBFF.
                appendCodeUnit(out, 0xDC00U + static_cast<unsigned char>(bytes[at + i]));
            }
        } else if (character.codePoint == '"' || character.codePoint == '\\') {
            out += '\\';
            out += static_cast<char>(character.codePoint);
        } else if (character.codePoint < 0x20U) {
            appendCodeUnit(out, character.codePoint);
        } else {
            out.append(bytes.substr(at, character.length));
        }
        at += character.length;
    }
    return out + "\"";
}

std::string jsonLine(const Event& event) {
    nlohmann::json object = {{"type", eventTypeName(event.type())},
                             {"t", event.seconds},
                             {"thread", event.thread},
                             {"depth", event.depth}};
    if (event.step != 0) {
        object["step"] = event.step;
    }
    object["text"] = eventText(event.data);
    ObjectFields fields(object);
    forEachField(event.data, fields);
    // The indent of -1 keeps the object on one line, and newlines inside strings are escaped. With
    // the default error handler, malformed UTF-8 would throw.
    return object.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) + "\n";
}

}  // namespace controller_sim
