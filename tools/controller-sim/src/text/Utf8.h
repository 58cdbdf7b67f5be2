#pragma once

// Reading UTF-8 one character at a time, for every place that shows or
// refuses text byte by byte: the scenario guard, the terminal and diagram
// escaping, the JUnit report.

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace controller_sim {

/// The character at `at` of `text`: its code point and length, or why the
/// bytes there are not one (`problem` set): a continuation byte without a
/// lead byte, a sequence cut short, an overlong form, a surrogate or a code
/// point past U+10FFFF. `length` then counts the bytes that belong to the
/// malformed sequence, for a message that names them.
struct Utf8Character {
    std::size_t length = 1;
    std::uint32_t codePoint = 0;
    const char* problem = nullptr;
};

Utf8Character utf8CharacterAt(std::string_view text, std::size_t at);

}  // namespace controller_sim
