#pragma once

// The names the program knows, each list from the one table that defines
// it, printed for tools: the bash completion asks for them, and a test holds
// the event schema and the man page against them.

#include <string>
#include <vector>

namespace controller_sim {

/// "formats", "fault-kinds", ...: the vocabularies --vocabulary prints.
const std::vector<std::string>& vocabularyNames();

/// The names of the vocabulary `name`, one a line; every vocabulary as one
/// JSON object (name: list of names; "exit-codes": verdict to exit code, and
/// "stopped" to the list of codes its signals make) when `name` is empty.
std::string vocabularyText(const std::string& name);

}  // namespace controller_sim
