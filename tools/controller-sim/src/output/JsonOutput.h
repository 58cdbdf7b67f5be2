#pragma once

// The JSON stream's sink: one event, one line, its typed fields written as
// JSON values.

#include <string>
#include <string_view>

namespace controller_sim {

struct Event;

/// The version of the JSON event stream's schema, in its first line.
inline constexpr int kEventSchemaVersion = 2;

/// `event` as one JSON object and a newline; text that is not UTF-8 is
/// written with U+FFFD in place of the bytes that are not.
std::string jsonLine(const Event& event);

/// `bytes` (a file name) as a JSON string, quotes included, that gives them
/// back exactly and that no other bytes give: valid UTF-8 as it is, each
/// byte that is not UTF-8 as the lone surrogate U+DC80..U+DCFF of its value
/// (\udcXX), as Python's "surrogateescape" (PEP 383) decodes a file name;
/// json.loads and os.fsencode give back the bytes. Parsers that refuse lone
/// surrogates (nlohmann's) refuse such a string.
std::string jsonFileName(std::string_view bytes);

}  // namespace controller_sim
