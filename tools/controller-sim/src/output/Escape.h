#pragma once

// Text from a scenario, a path or a platform message, made safe for the
// terminal before the text output shows it.

#include <string>

namespace controller_sim {

/// `text` with control characters (U+0000..U+001F, U+007F..U+009F) written
/// as \xHH or \u00HH, so that a scenario's text cannot steer the terminal.
std::string escapedControls(const std::string& text);

}  // namespace controller_sim
