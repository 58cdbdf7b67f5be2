/*
 * Builds the two-line quote that shows where in a text an error lies. findLine cuts out the line,
 * shownCharacters turns each of its characters into a piece of printable ASCII, and quotedLine
 * picks the pieces around the column and adds up their widths to place the caret. Keeping one
 * piece per character lets a column index the pieces directly, though a piece may be several
 * characters wide.
 */
#include "scenario/QuotedLine.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <vector>

#include "text/Escape.h"
#include "text/Utf8.h"

namespace controller_sim {
namespace {

// What is shown of a line at most, and of it before the column when it is cut.
constexpr std::size_t kShownCharacters = 100;
// Counts characters of the line, not columns of the output. A cut line therefore shows up to 60
// characters before the column and up to 40 from the column on.
constexpr std::size_t kShownBeforeColumn = 60;

std::string hexBytes(std::string_view bytes) {
    std::string shown;
    for (const char byte : bytes) {
        std::array<char, 8> code{};
        // Without the step through unsigned char, a negative char would be sign-extended and print
        // as \xffffffc3 instead of \xc3.
        std::snprintf(code.data(), code.size(), "\\x%02x",
                      static_cast<unsigned>(static_cast<unsigned char>(byte)));
        shown += code.data();
    }
    return shown;
}

// The line's characters as they are shown, each as ASCII without a control.
std::vector<std::string> shownCharacters(std::string_view line) {
    std::vector<std::string> shown;
    for (std::size_t at = 0; at < line.size();) {
        const auto lead = static_cast<unsigned char>(line[at]);
        if (lead < 0x80U) {
            shown.push_back(lead == '\t' ? std::string(" ")
                                         : escapedControls(std::string(1, line[at])));
            ++at;
            continue;
        }
        const Utf8Character character = utf8CharacterAt(line, at);
        if (character.problem != nullptr) {
            // The bytes of one malformed sequence form a single piece, so they count as one
            // column.
            shown.push_back(hexBytes(line.substr(at, character.length)));
        } else {
            std::array<char, 16> code{};
            std::snprintf(code.data(), code.size(),
                          character.codePoint > 0xFFFFU ? "\\U%08X" : "\\u%04X",
                          static_cast<unsigned>(character.codePoint));
            shown.emplace_back(code.data());
        }
        at += character.length;
    }
    return shown;
}

// Line `line` of `text`, without its line break; none past the last line.
bool findLine(std::string_view text, int line, std::string_view& found) {
    std::size_t start = 0;
    for (int number = 1; number < line; ++number) {
        const std::size_t end = text.find('\n', start);
        if (end == std::string_view::npos) {
            return false;
        }
        start = end + 1;
    }
    if (start > text.size()) {
        return false;
    }
    const std::size_t end = text.find('\n', start);
    found =
        text.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
    // Lines are split at '\n' alone, so a CRLF line still ends in '\r', which would otherwise be
    // shown as an escape.
    if (!found.empty() && found.back() == '\r') {
        found.remove_suffix(1);
    }
    return true;
}

}  // namespace

std::string quotedLine(std::string_view text, int line, int column) {
    std::string_view written;
    if (line < 1 || column < 1 || !findLine(text, line, written) ||
        written.find_first_not_of(" \t") == std::string_view::npos) {
        return {};
    }
    const std::vector<std::string> characters = shownCharacters(written);
    // A column past the line's end stands just after it.
    const std::size_t at = std::min(static_cast<std::size_t>(column - 1), characters.size());
    // For column 81 of a 150-character line, `at` is 80, `first` 20 and `last` 120, so both ends
    // are cut.
    const std::size_t first = at > kShownBeforeColumn ? at - kShownBeforeColumn : 0;
    const std::size_t last = std::min(characters.size(), first + kShownCharacters);
    std::string quote = first > 0 ? "..." : "";
    // Starts after the leading "..." if there is one, then grows by the shown width of each piece
    // before the column: with é as the first character, a caret for column 2 is indented by 6.
    std::size_t caret = quote.size();
    for (std::size_t i = first; i < last; ++i) {
        if (i < at) {
            caret += characters[i].size();
        }
        quote += characters[i];
    }
    if (last < characters.size()) {
        quote += "...";
    }
    return quote + "\n" + std::string(caret, ' ') + "^";
}

}  // namespace controller_sim
