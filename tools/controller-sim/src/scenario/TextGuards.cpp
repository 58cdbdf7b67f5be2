#include "scenario/TextGuards.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdio>
#include <optional>
#include <vector>

#include "scenario/TomlSection.h"
#include "simulated_controller/Files.h"
#include "text/Utf8.h"

namespace controller_sim::scenario_reading {

using simulated_controller::sizeText;

namespace {

std::string hexByte(unsigned char byte) {
    std::array<char, 8> text{};
    std::snprintf(text.data(), text.size(), "%02X", static_cast<unsigned>(byte));
    return text.data();
}

}  // namespace

// A scenario is ASCII text: other characters are written as \u escapes in
// double-quoted strings. toml++ up to 3.3 reaches undefined behaviour on
// some raw non-ASCII characters (its Unicode whitespace check), and ASCII
// is a rule a person can keep, where a copy of the library's tables is not.
// Refuses the first character that is not ASCII, with its line and column
// (counted in characters, as toml++ counts them); bytes that are not UTF-8
// are named as bytes, with their offset in the file.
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
        const Utf8Character decoded = utf8CharacterAt(text, at);
        if (decoded.problem != nullptr) {
            std::string bytes;
            for (std::size_t i = 0; i < decoded.length; ++i) {
                bytes +=
                    (i == 0 ? "0x" : " 0x") + hexByte(static_cast<unsigned char>(text[at + i]));
            }
            const bool one = decoded.length == 1;
            throw Failure{line, column,
                          std::string(one ? "the byte " : "the bytes ") + bytes +
                              " at byte offset " + std::to_string(at) + (one ? " is" : " are") +
                              " not UTF-8 text (" + decoded.problem +
                              "): a scenario is ASCII text; save it as such"};
        }
        std::array<char, 16> code{};
        std::array<char, 16> escape{};
        std::snprintf(code.data(), code.size(), "U+%04X", static_cast<unsigned>(decoded.codePoint));
        std::snprintf(escape.data(), escape.size(),
                      decoded.codePoint > 0xFFFFU ? "\\U%08X" : "\\u%04X",
                      static_cast<unsigned>(decoded.codePoint));
        throw Failure{line, column,
                      "the character '" + std::string(text.substr(at, decoded.length)) + "' (" +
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

namespace {

// A walk over the text as TOML reads it: strings and comments are skipped
// by their own grammar, so that only brackets, braces and dots outside them
// count.
class NestingWalk {
public:
    explicit NestingWalk(std::string_view text) : mText(text) {}

    /// Walks the whole text.
    void run() {
        while (mAt < mText.size()) {
            const char c = mText[mAt];
            if (c == '\n') {
                endLine();
            } else if (c == '#') {
                while (mAt + 1 < mText.size() && mText[mAt + 1] != '\n') {
                    advance();
                }
            } else if (c == '"' || c == '\'') {
                skipString(c);
                continue;
            } else if (c == '[' || c == '{') {
                open(c);
            } else if (c == ']' || c == '}') {
                close();
            } else if (c == ',') {
                mDepth = mElementDepth;
            } else if (c == '.') {
                deeper();
            }
            if (c != ' ' && c != '\t' && c != '\r' && c != '\n') {
                mLineStart = false;
            }
            advance();
        }
    }

private:
    struct Level {
        int elementDepth;  // where the enclosing element started
        int depth;         // the depth before the bracket opened
    };

    void advance() {
        if (mAt < mText.size() && mText[mAt] == '\n') {
            ++mLine;
            mColumn = 1;
        } else {
            ++mColumn;
        }
        ++mAt;
    }

    void deeper() {
        ++mDepth;
        if (mDepth > kMaxNesting) {
            throw Failure{mLine, mColumn,
                          "tables, arrays and dotted keys are nested more than " +
                              std::to_string(kMaxNesting) +
                              " levels deep here; a scenario needs a few"};
        }
    }

    // A table header ([a.b] or [[a.b]]) at the start of a line sets the depth
    // of the keys under it; elsewhere a bracket or brace opens a value.
    void open(char c) {
        if (c == '[' && mLevels.empty() && (mLineStart || (mInHeader && mText[mAt - 1] == '['))) {
            if (!mInHeader) {
                mInHeader = true;
                mDepth = 0;
            }
            deeper();
            return;
        }
        mLevels.push_back({mElementDepth, mDepth});
        deeper();
        mElementDepth = mDepth;
    }

    void close() {
        if (mInHeader) {
            mHeaderDepth = mDepth;
            return;
        }
        if (!mLevels.empty()) {
            mElementDepth = mLevels.back().elementDepth;
            mDepth = mLevels.back().depth;
            mLevels.pop_back();
        }
    }

    void endLine() {
        mInHeader = false;
        if (mLevels.empty()) {
            mDepth = mHeaderDepth;
            mElementDepth = mHeaderDepth;
        }
        mLineStart = true;
    }

    // Skips a string of any of TOML's four forms. A multi-line string ends
    // at the first three quotes, and up to two more right after them are
    // its last characters. A string left open is refused where it starts.
    void skipString(char quote) {
        const int line = mLine;
        const int column = mColumn;
        const bool multiline = mText.compare(mAt, 3, std::string(3, quote)) == 0;
        const bool escapes = quote == '"';
        const std::size_t opening = multiline ? 3 : 1;
        for (std::size_t i = 0; i < opening; ++i) {
            advance();
        }
        mLineStart = false;
        while (mAt < mText.size()) {
            const char c = mText[mAt];
            if (!multiline && c == '\n') {
                break;
            }
            if (escapes && c == '\\' && mAt + 1 < mText.size()) {
                if (!multiline && mText[mAt + 1] == '\n') {
                    break;
                }
                advance();
            } else if (c == quote && !multiline) {
                advance();
                return;
            } else if (c == quote && mText.compare(mAt, 3, std::string(3, quote)) == 0) {
                std::size_t run = 0;
                while (mAt < mText.size() && mText[mAt] == quote && run < 5) {
                    advance();
                    ++run;
                }
                return;
            }
            advance();
        }
        const std::string delimiter = multiline ? std::string(3, quote) : std::string(1, quote);
        throw Failure{line, column,
                      "unclosed string: the string that starts here has no closing " + delimiter +
                          (multiline ? " before the end of the file"
                                     : " on its line; close it there, or write text of several "
                                       "lines as " +
                                           std::string(3, quote) + "..." + std::string(3, quote))};
    }

    std::string_view mText;
    std::size_t mAt = 0;
    int mLine = 1;
    int mColumn = 1;
    bool mLineStart = true;
    bool mInHeader = false;
    int mHeaderDepth = 0;   // the tables of the last header
    int mDepth = 0;         // at the place being read
    int mElementDepth = 0;  // where the key or array element being read started
    std::vector<Level> mLevels;
};

}  // namespace

// toml++ parses nested arrays and inline tables by recursion and walks the
// finished tree by recursion, so a few thousand levels overflow the stack.
// The depth of the tree is counted here, before toml++ sees the text: the
// tables of the last header, plus the dotted keys, brackets and braces of
// the line (a dotted key nests one table per dot).
void refuseDeepNesting(std::string_view text) { NestingWalk(text).run(); }

}  // namespace controller_sim::scenario_reading
