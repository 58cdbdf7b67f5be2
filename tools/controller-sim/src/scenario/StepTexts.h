#pragma once

// A scenario's [[step]] tables, cut out of its text so that each is parsed
// on its own: toml++ holds a document's whole tree, a few hundred bytes a
// table, where a long scenario's steps are kept in a fraction of that.

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace controller_sim::scenario_reading {

/// One [[step]] table as it is written: from its header line up to the
/// next table header.
struct StepText {
    std::string_view text;
    int line = 0;  // of the header
};

struct StepTexts {
    /// The text without the [[step]] tables: each is left as the line breaks
    /// it spans, so that every other table keeps its lines and columns.
    std::string rest;
    std::vector<StepText> steps;
};

/// Cuts the tables whose header is `[[step]]` (spaces allowed inside the
/// brackets) out of `text`; `headerLines` are where the lines of its table
/// headers start, in order. A header that names `step` in another way
/// (quoted, dotted, a single bracket) stays in `rest`, which then holds a
/// `step` key: the document is then read whole, as TOML reads it.
StepTexts cutSteps(std::string_view text, const std::vector<std::size_t>& headerLines);

}  // namespace controller_sim::scenario_reading
