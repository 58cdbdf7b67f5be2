#pragma once

// What a scenario's text must be before toml++ reads it: at most 1 MiB,
// ASCII, with every string closed, and nested at most 64 levels deep. Each
// guard raises a Failure at the place that breaks it.

#include <cstddef>
#include <string>
#include <string_view>

namespace controller_sim::scenario_reading {

// A scenario holds a few kilobytes; this bounds what is read and parsed.
inline constexpr std::size_t kMaxScenarioBytes = std::size_t{1} << 20U;
// Nesting of tables, arrays and dotted keys, as the tree nests; a scenario
// needs 3.
inline constexpr int kMaxNesting = 64;

void refuseOversizedText(const std::string& text);
void refuseNonAscii(std::string_view text);
void refuseDeepNesting(std::string_view text);

}  // namespace controller_sim::scenario_reading
