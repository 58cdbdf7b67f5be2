#include "output/Escape.h"

#include <cstdio>
#include <cstring>

namespace controller_sim {

std::string escapedControls(const std::string& text) {
    std::string escaped;
    escaped.reserve(text.size());
    char code[8];
    for (std::size_t at = 0; at < text.size(); ++at) {
        // Where char is signed, a byte such as 0xC2 would be negative and fail the comparisons
        // below.
        const auto c = static_cast<unsigned char>(text[at]);
        if (c < 0x20U || c == 0x7FU) {
            std::snprintf(code, sizeof code, "\\x%02x", c);
            escaped += code;
        } else if (c == 0xC2U && at + 1 < text.size() &&
                   static_cast<unsigned char>(text[at + 1]) >= 0x80U &&
                   static_cast<unsigned char>(text[at + 1]) <= 0x9FU) {
            std::snprintf(code, sizeof code, "\\u%04x",
                          static_cast<unsigned>(static_cast<unsigned char>(text[++at])));
            escaped += code;
        } else {
            escaped += static_cast<char>(c);
        }
    }
    return escaped;
}

}  // namespace controller_sim

namespace controller_sim {
namespace {

constexpr char32_t kNoCharacter = 0xFFFFFFFFU;

// The character that starts at `at`, and its length; kNoCharacter for a
// byte that does not start a well-formed UTF-8 sequence (overlong forms,
// surrogates and values past U+10FFFF included).
char32_t decodeUtf8(const std::string& text, std::size_t at, std::size_t& length) {
    const auto lead = static_cast<unsigned char>(text[at]);
    length = 1;
    std::size_t continuation = 0;
    char32_t value = 0;
    char32_t least = 0;
    if (lead < 0x80U) {
        return lead;
    }
    if (lead >= 0xC2U && lead <= 0xDFU) {
        continuation = 1;
        value = lead & 0x1FU;
        least = 0x80;
    } else if (lead >= 0xE0U && lead <= 0xEFU) {
        continuation = 2;
        value = lead & 0x0FU;
        least = 0x800;
    } else if (lead >= 0xF0U && lead <= 0xF4U) {
        continuation = 3;
        value = lead & 0x07U;
        least = 0x10000;
    } else {
        return kNoCharacter;
    }
    if (at + continuation >= text.size()) {
        return kNoCharacter;
    }
    for (std::size_t next = 1; next <= continuation; ++next) {
        const auto byte = static_cast<unsigned char>(text[at + next]);
        if ((byte & 0xC0U) != 0x80U) {
            return kNoCharacter;
        }
        value = (value << 6U) | (byte & 0x3FU);
    }
    if (value < least || value > 0x10FFFFU || (value >= 0xD800U && value <= 0xDFFFU)) {
        return kNoCharacter;
    }
    length = continuation + 1;
    return value;
}

// Characters that PlantUML takes as they are in every label.
bool plainInPlantUml(char32_t c) {
    // strchr also finds the terminating zero, so without the test for 0 a NUL would count as
    // plain.
    return (c >= U'a' && c <= U'z') || (c >= U'A' && c <= U'Z') || (c >= U'0' && c <= U'9') ||
           (c != 0 && c < 0x80U && std::strchr(" (),.:;?@+'", static_cast<int>(c)) != nullptr);
}

// Line and paragraph separators, which the renderer refuses, and the
// bidirectional controls, which show the text in another order than written.
bool layoutControl(char32_t c) {
    return c == 0x2028U || c == 0x2029U || c == 0x061CU || c == 0x200EU || c == 0x200FU ||
           (c >= 0x202AU && c <= 0x202EU) || (c >= 0x2066U && c <= 0x2069U);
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
    // The callers pass only ASCII escapes, so one byte is one character: \x1b becomes <U+005C>x1b.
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
    const std::string visible = escapedControls(text);
    std::string label;
    label.reserve(visible.size());
    std::size_t length = 0;
    for (std::size_t at = 0; at < visible.size(); at += length) {
        const char32_t c = decodeUtf8(visible, at, length);
        char shown[16];
        if (c == kNoCharacter) {
            std::snprintf(shown, sizeof shown, "\\x%02x",
                          static_cast<unsigned>(static_cast<unsigned char>(visible[at])));
            label += plantUmlCodes(shown);
        } else if (layoutControl(c)) {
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
