#include "text/Escape.h"

#include <cstdio>
#include <cstring>

#include "text/Utf8.h"

namespace controller_sim {

namespace {

// Line and paragraph separators, which end a line where none is, and the
// bidirectional controls, which show the text in another order than written.
bool layoutControl(char32_t c) {
    return c == 0x2028U || c == 0x2029U || c == 0x061CU || c == 0x200EU || c == 0x200FU ||
           (c >= 0x202AU && c <= 0x202EU) || (c >= 0x2066U && c <= 0x2069U);
}

}  // namespace

std::string escapedControls(const std::string& text) {
    std::string escaped;
    escaped.reserve(text.size());
    char code[16];
    std::size_t length = 1;
    for (std::size_t at = 0; at < text.size(); at += length) {
        const auto c = static_cast<unsigned char>(text[at]);
        length = 1;
        const Utf8Character character =
            c >= 0x80U ? utf8CharacterAt(text, at) : Utf8Character{1, c, nullptr};
        const char32_t point = character.codePoint;
        if (c == '\\') {
            escaped += "\\\\";  // so that a written escape is never read as one made here
        } else if (c < 0x20U || c == 0x7FU || character.problem != nullptr) {
            // A control character, or one byte that is not UTF-8.
            std::snprintf(code, sizeof code, "\\x%02x", c);
            escaped += code;
        } else if ((point >= 0x80U && point <= 0x9FU) || layoutControl(point)) {
            std::snprintf(code, sizeof code, "\\u%04x", static_cast<unsigned>(point));
            escaped += code;
            length = character.length;
        } else {
            escaped.append(text, at, character.length);
            length = character.length;
        }
    }
    return escaped;
}

std::size_t shownWidth(const std::string& text) {
    std::size_t columns = 0;
    for (const char c : escapedControls(text)) {
        // The escaped text is UTF-8: a character is a byte that continues none.
        columns += (static_cast<unsigned char>(c) & 0xC0U) != 0x80U ? 1U : 0U;
    }
    return columns;
}

}  // namespace controller_sim

namespace controller_sim {
namespace {

// Characters that PlantUML takes as they are in every label.
bool plainInPlantUml(char32_t c) {
    return (c >= U'a' && c <= U'z') || (c >= U'A' && c <= U'Z') || (c >= U'0' && c <= U'9') ||
           (c != 0 && c < 0x80U && std::strchr(" (),.:;?@+'", static_cast<int>(c)) != nullptr);
}

// PlantUML's own code for `c`, which its renderer shows as the character.
std::string plantUmlCode(char32_t c) {
    char code[16];
    std::snprintf(code, sizeof code, "<U+%04X>", static_cast<unsigned>(c));
    return code;
}

// `shown` with every character but the plain ones as <U+XXXX>.
std::string plantUmlCodes(const std::string& shown) {
    std::string label;
    label.reserve(shown.size());
    for (const char c : shown) {
        const auto code = static_cast<unsigned char>(c);
        if (plainInPlantUml(code)) {
            label += c;
        } else {
            label += plantUmlCode(code);
        }
    }
    return label;
}

}  // namespace

std::string plantUmlLabel(const std::string& text) {
    // The diagram shows a backslash as itself (PlantUML's code for it), so it
    // has no need of the terminal's \\.
    const std::string& visible = text;
    std::string label;
    label.reserve(visible.size());
    std::size_t length = 0;
    for (std::size_t at = 0; at < visible.size(); at += length) {
        const Utf8Character character = utf8CharacterAt(visible, at);
        const char32_t c = character.codePoint;
        length = character.problem == nullptr ? character.length : 1;
        char shown[16];
        if (character.problem != nullptr) {
            std::snprintf(shown, sizeof shown, "\\x%02x",
                          static_cast<unsigned>(static_cast<unsigned char>(visible[at])));
            label += plantUmlCodes(shown);
        } else if (c < 0x20U || c == 0x7FU) {
            std::snprintf(shown, sizeof shown, "\\x%02x", static_cast<unsigned>(c));
            label += plantUmlCodes(shown);
        } else if ((c >= 0x80U && c <= 0x9FU) || layoutControl(c)) {
            std::snprintf(shown, sizeof shown, "\\u%04x", static_cast<unsigned>(c));
            label += plantUmlCodes(shown);
        } else if (plainInPlantUml(c)) {
            label += static_cast<char>(c);
        } else {
            label += plantUmlCode(c);
        }
    }
    return label;
}

}  // namespace controller_sim
