/*
 * Words the refusals of a scenario's TOML values and throws them as a Failure at their place in
 * the text. A value outside its vocabulary goes from oneOf to failAt, which narrows toml++'s
 * position through clampToInt.
 */
#include "scenario/TomlSection.h"

#include <boost/algorithm/string/join.hpp>

namespace controller_sim::scenario_reading {

// Each name carries its article, so it can stand in a sentence as it is; none falls out of the
// switch to the last return.
const char* typeName(toml::node_type type) {
    switch (type) {
        case toml::node_type::table:
            return "a table";
        case toml::node_type::array:
            return "an array";
        case toml::node_type::string:
            return "a string";
        case toml::node_type::integer:
            return "an integer";
        case toml::node_type::floating_point:
            return "a floating-point number";
        case toml::node_type::boolean:
            return "a boolean";
        case toml::node_type::date:
        case toml::node_type::time:
        case toml::node_type::date_time:
            return "a date or time";
        case toml::node_type::none:
            break;
    }
    return "nothing";
}

// Compares before casting, so a large index cannot turn negative: 3000000000 gives 2147483647.
int clampToInt(toml::source_index value) {
    return value > static_cast<toml::source_index>(std::numeric_limits<int>::max())
               ? std::numeric_limits<int>::max()
               : static_cast<int>(value);
}

// Never returns; only the region's beginning is reported.
void failAt(const toml::source_region& where, std::string message) {
    throw Failure{clampToInt(where.begin.line), clampToInt(where.begin.column), std::move(message)};
}

std::string joined(const std::vector<std::string>& names) {
    return boost::algorithm::join(names, ", ");
}

std::string oneOf(const Section& section, std::string_view key,
                  const std::vector<std::string>& allowed) {
    std::string value = section.string(key).value_or("");
    // The match is exact, though the hint ignores case: "Fast" is refused where "fast" is allowed,
    // then suggested. An absent value is checked as "".
    if (std::find(allowed.begin(), allowed.end(), value) == allowed.end()) {
        failAt(section.require(key).source(),
               section.where(key) + " must be one of: " + joined(allowed) + "; not '" + value +
                   "'" + didYouMean(value, allowed));
    }
    return value;
}

}  // namespace controller_sim::scenario_reading
