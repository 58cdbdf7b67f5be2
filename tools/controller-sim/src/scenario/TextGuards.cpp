#include "scenario/TextGuards.h"

#include "scenario/TomlSection.h"
#include "simulated_controller/Files.h"

namespace controller_sim::scenario_reading {

// A scenario is ASCII text: other characters are written as \u escapes in
// double-quoted strings. toml++ up to 3.3 reaches undefined behaviour on
// some raw non-ASCII characters (its Unicode whitespace check), and ASCII
// is a rule a person can keep, where a copy of the library's tables is not.
// Refuses the first character that is not ASCII, with its line and column
// (counted in characters, as toml++ counts them).
void refuseNonAscii(std::string_view text) {
    int line = 1;
    int column = 1;
    for (std::size_t at = 0; at < text.size(); ++at) {
        const auto lead = static_cast<unsigned char>(text[at]);
        if (lead == '\n') {
            ++line;
            column = 1;
            continue;
        }
        if (lead < 0x80U) {
            ++column;
            continue;
        }
        const std::size_t length = lead >= 0xF0U ? 4 : lead >= 0xE0U ? 3 : lead >= 0xC0U ? 2 : 1;
        std::uint32_t c = lead & (0x7FU >> (length == 1 ? 0 : length));
        bool valid = length > 1 && lead < 0xF8U && at + length <= text.size();
        for (std::size_t i = 1; valid && i < length; ++i) {
            const auto next = static_cast<unsigned char>(text[at + i]);
            valid = (next & 0xC0U) == 0x80U;
            c = (c << 6U) | (next & 0x3FU);
        }
        std::array<char, 16> code{};
        if (!valid) {
            std::snprintf(code.data(), code.size(), "0x%02X", static_cast<unsigned>(lead));
            throw Failure{line, column,
                          std::string("the byte ") + code.data() +
                              " is not text: a scenario is ASCII text; save it as such"};
        }
        std::array<char, 16> escape{};
        std::snprintf(code.data(), code.size(), "U+%04X", static_cast<unsigned>(c));
        std::snprintf(escape.data(), escape.size(), c > 0xFFFFU ? "\\U%08X" : "\\u%04X",
                      static_cast<unsigned>(c));
        throw Failure{line, column,
                      "the character '" + std::string(text.substr(at, length)) + "' (" +
                          code.data() +
                          ") is not ASCII, and a scenario is ASCII text: in a double-quoted "
                          "string write it as " +
                          escape.data() + ", elsewhere leave it out"};
    }
}

void refuseOversizedText(const std::string& text) {
    if (text.size() > kMaxScenarioBytes) {
        throw Failure{1, 1,
                      "the scenario is " + std::to_string(text.size()) + " bytes, more than the " +
                          sizeText(kMaxScenarioBytes) + " a scenario may have"};
    }
}

// toml++ parses nested arrays, inline tables, table headers and dotted keys
// by recursion, and a few thousand levels overflow the stack. The nesting is
// counted here, before toml++ sees the text: brackets and braces outside
// strings and comments, plus the dots of the key or header being read (a
// dotted key nests one table per dot).
void refuseDeepNesting(std::string_view text) {
    int line = 1;
    int column = 0;
    int brackets = 0;
    int dots = 0;
    for (std::size_t at = 0; at < text.size(); ++at) {
        const char c = text[at];
        if ((static_cast<unsigned char>(c) & 0xC0U) != 0x80U) {
            ++column;
        }
        if (c == '\n') {
            ++line;
            column = 0;
            dots = 0;
            continue;
        }
        if (c == '#') {
            at = std::min(text.find('\n', at), text.size()) - 1;
            continue;
        }
        if (c == '"' || c == '\'') {
            const bool multiline = text.compare(at, 3, std::string(3, c)) == 0;
            const std::string end = multiline ? std::string(3, c) : std::string(1, c);
            std::size_t close = at + end.size();
            while (close < text.size() && text.compare(close, end.size(), end) != 0) {
                if (!multiline && text[close] == '\n') {
                    break;  // toml++ refuses the unterminated string
                }
                if (text[close] == '\n') {
                    ++line;
                    column = 0;
                }
                close += c == '"' && text[close] == '\\' ? 2U : 1U;
            }
            at = std::min(close + end.size(), text.size()) - 1;
            continue;
        }
        if (c == '[' || c == '{') {
            ++brackets;
            dots = 0;
        } else if (c == ']' || c == '}') {
            brackets = std::max(0, brackets - 1);
            dots = 0;
        } else if (c == ',' || c == '=') {
            dots = 0;
        } else if (c == '.') {
            ++dots;
        }
        if (brackets + dots > kMaxNesting) {
            throw Failure{line, column,
                          "tables, arrays and dotted keys are nested more than " +
                              std::to_string(kMaxNesting) +
                              " levels deep here; a scenario needs a few"};
        }
    }
}

}  // namespace controller_sim::scenario_reading
