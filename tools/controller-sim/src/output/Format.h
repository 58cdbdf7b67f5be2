#pragma once

// How a run is written: the output formats, by the names --format takes, and
// how much of the run the text output shows.

#include <optional>
#include <string>
#include <vector>

namespace controller_sim {

enum class OutputFormat {
    text,     // readable lines, one an event
    json,     // JSON lines, one an event, as the event schema describes them
    plantuml  // a PlantUML sequence diagram
};

/// The name --format takes, e.g. "plantuml".
const char* outputFormatName(OutputFormat format);
/// Every format's name, in the order of OutputFormat.
const std::vector<std::string>& outputFormatNames();
std::optional<OutputFormat> outputFormatNamed(const std::string& name);

/// How much of the run the text output shows; JSON lines always carry every
/// event. The verdict never depends on it.
enum class Verbosity {
    quiet,   // the result and what failed
    normal,  // every event but the expectations that hold
    verbose  // every event, every expectation
};

}  // namespace controller_sim
