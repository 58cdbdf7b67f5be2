#pragma once

// A scenario's [[step]] tables, cut out of its text so that each is parsed
// on its own: toml++ holds a document's whole tree, a few hundred bytes a
// table, where a long scenario's steps are kept in a fraction of that.

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace controller_sim::scenario_reading {

/// [[step]] tables as they are written, one after the other, from the
/// header line of the first up to the next table header that is not a
/// step's. A few hundred are parsed at a time: the tree of that many is
/// small, and toml++ costs more a call than a table.
struct StepText {
    std::string_view text;
    int line = 0;  // of the first header
    int steps = 0;
};

struct StepTexts {
    /// The text without the [[step]] tables: each is left as the line breaks
    /// it spans, so that every other table keeps its lines and columns.
    std::string rest;
    std::vector<StepText> steps;
};

/// The most [[step]] tables one StepText holds.
inline constexpr int kStepsParsedAtOnce = 256;

/// Cuts the tables whose header is `[[step]]` (spaces allowed inside the
/// brackets) out of `text`; `headerLines` are where the lines of its table
/// headers start, in order. A header that names `step` in another way
/// (quoted, dotted, a single bracket) stays in `rest`, which then holds a
/// `step` key: the document is then read whole, as TOML reads it.
StepTexts cutSteps(std::string_view text, const std::vector<std::size_t>& headerLines);

}  // namespace controller_sim::scenario_reading
