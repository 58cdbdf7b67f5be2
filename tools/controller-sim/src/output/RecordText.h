#pragma once

// How a trace or service-diagnostic record is written in the text output,
// the diagram and the messages, and what expected records are matched
// against: "trace/2 ZEL evaluateState: text" (kind/level or number, component,
// the function's own name, the text; "" for an empty text).

#include <cstdint>
#include <string>

#include "standin/rilk/Control.h"

namespace controller_sim {

std::string recordText(const vorn::standin::rilk::Record& record);

std::string recordText(const std::string& kind, std::int64_t levelOrNumber,
                       const std::string& component, const std::string& function,
                       const std::string& text);

}  // namespace controller_sim
