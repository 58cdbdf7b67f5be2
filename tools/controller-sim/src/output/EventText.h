#pragma once

// What an event says in words: the line of the text output, the JSON
// stream's `text` and the diagram's labels. Rendered here alone, from the
// event's typed data, by the sinks that write text.

#include <string>
#include <vector>

#include "event/Event.h"

namespace controller_sim {

std::string eventText(const EventData& data);

/// "64 of 68 behaviours reached", then each area ("upgrade: 29 of 30") with
/// its behaviours a line each, those not reached with how to reach them.
std::string coverageText(const CoverageEvent& coverage);

}  // namespace controller_sim
