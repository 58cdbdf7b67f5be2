#pragma once

// An expected call as a scenario writes it: an operation alone
// ("ConfigServer.notifySwDownloadDone"), which matches every call of it, or
// with its arguments ("ConfigServer.setEswInstallRequired(false)"), which
// matches a call with exactly those values. Read once, when the scenario is
// parsed, and compared as typed values with the calls the run makes.

#include <optional>
#include <string>
#include <variant>

#include "simulated_controller/Operation.h"
#include "simulated_controller/Value.h"

namespace controller_sim {

using simulated_controller::Arguments;
using simulated_controller::Operation;

/// A call the run made.
struct MadeCall {
    Operation operation{};
    Arguments arguments;
};

struct CallPattern {
    Operation operation{};
    std::optional<Arguments> arguments;  // none: any arguments
};

/// Reads `written`: an operation's name (or a former spelling), optionally
/// followed by its arguments in parentheses, separated by commas: true,
/// false, a whole number, a text in double quotes (\" and \\ inside), or a
/// bare word for an object (client). On failure, says what is wrong.
std::variant<CallPattern, std::string> parseCallPattern(const std::string& written);

/// The pattern as the run's messages write it, with the operation's name.
std::string renderPattern(const CallPattern& pattern);

bool callMatches(const CallPattern& pattern, const MadeCall& call);

}  // namespace controller_sim
