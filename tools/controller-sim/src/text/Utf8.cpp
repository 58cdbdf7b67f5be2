/*
 * Decodes the UTF-8 character at a byte offset, reporting malformed bytes through `problem`
 * instead of throwing. The lead byte fixes the expected length, continuation bytes are gathered up
 * to it, and the resulting value is checked last. `at` must lie inside `text`, as the first byte
 * is read unchecked.
 */
#include "text/Utf8.h"

namespace controller_sim {

Utf8Character utf8CharacterAt(std::string_view text, std::size_t at) {
    const auto lead = static_cast<unsigned char>(text[at]);
    Utf8Character decoded;
    if (lead < 0x80U) {
        decoded.codePoint = lead;
        return decoded;
    }
    if (lead < 0xC2U || lead > 0xF4U) {
        decoded.problem = lead < 0xC0U   ? "a continuation byte without a lead byte"
                          : lead < 0xC2U ? "an overlong encoding"
                                         : "no UTF-8 lead byte";
        // An overlong pair still names both of its bytes.
        if (lead >= 0xC0U && at + 1 < text.size() &&
            (static_cast<unsigned char>(text[at + 1]) & 0xC0U) == 0x80U) {
            decoded.length = 2;
        }
        return decoded;
    }
    const std::size_t length = lead >= 0xF0U ? 4 : lead >= 0xE0U ? 3 : 2;
    // The shift leaves the lead's payload bits: for E2 82 AC, length 3 keeps 0x2, and the loop
    // makes 0x82, then 0x20AC.
    std::uint32_t c = lead & (0x7FU >> length);
    std::size_t got = 1;
    while (got < length && at + got < text.size() &&
           (static_cast<unsigned char>(text[at + got]) & 0xC0U) == 0x80U) {
        c = (c << 6U) | (static_cast<unsigned char>(text[at + got]) & 0x3FU);
        ++got;
    }
    decoded.length = got;
    decoded.codePoint = c;
    // Tested first because a partial value would mislead the range checks below.
    if (got < length) {
        decoded.problem = "a sequence cut short";
    } else if ((length == 3 && c < 0x800U) || (length == 4 && c < 0x10000U)) {
        decoded.problem = "an overlong encoding";
    } else if (c >= 0xD800U && c <= 0xDFFFU) {
        decoded.problem = "a UTF-16 surrogate, which UTF-8 never encodes";
    } else if (c > 0x10FFFFU) {
        decoded.problem = "a code point past U+10FFFF";
    }
    return decoded;
}

}  // namespace controller_sim
