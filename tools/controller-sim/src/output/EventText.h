#pragma once

// What an event says in words: the line of the text output, the JSON
// stream's `text` and the diagram's labels. Rendered here alone, from the
// event's typed data, by the sinks that write text.

#include <string>
#include <vector>

#include "event/Event.h"

namespace controller_sim {

std::string eventText(const EventData& data);

/// "31 of 44 behaviours reached; not reached: a; b"
std::string coverageText(const std::vector<std::string>& reached,
                         const std::vector<std::string>& notReached);

}  // namespace controller_sim
