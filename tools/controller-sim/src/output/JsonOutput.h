#pragma once

// The JSON stream's sink: one event, one line, its typed fields written as
// JSON values.

#include <string>

namespace controller_sim {

struct Event;

/// The version of the JSON event stream's schema, in its first line.
inline constexpr int kEventSchemaVersion = 2;

/// `event` as one JSON object and a newline; text that is not UTF-8 is
/// written with U+FFFD in place of the bytes that are not.
std::string jsonLine(const Event& event);

}  // namespace controller_sim
