#include "output/Escape.h"

#include <cstdio>

namespace controller_sim {

std::string escapedControls(const std::string& text) {
    std::string escaped;
    escaped.reserve(text.size());
    char code[8];
    for (std::size_t at = 0; at < text.size(); ++at) {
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
