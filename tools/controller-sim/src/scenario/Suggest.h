#pragma once

// "Did you mean": the known name closest to a mistyped one, for every
// message that refuses a name (an option, a key, a built-in scenario, a
// value of a vocabulary).

#include <optional>
#include <string>
#include <vector>

namespace controller_sim {

/// The name of `known` nearest to `given` by edit distance (letters
/// compared without case; a swap of two neighbours is one edit), when it is
/// near enough to be a slip of the keyboard; none otherwise.
std::optional<std::string> closestName(const std::string& given,
                                       const std::vector<std::string>& known);

/// " (did you mean 'NAME'?)" for the closest name, or "" when none is close.
std::string didYouMean(const std::string& given, const std::vector<std::string>& known);

}  // namespace controller_sim
