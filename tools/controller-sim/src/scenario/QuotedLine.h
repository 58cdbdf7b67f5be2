#pragma once

// The line of a scenario that an error points at, quoted under the error's
// "file:line:column:" line with a caret under the column, as Ninja and the
// compilers quote it.

#include <string>
#include <string_view>

namespace controller_sim {

/// Line `line` of `text` (from 1, without its line break) and, below it, a
/// caret under character `column` (from 1): two lines joined by a line
/// break, without one at the end. The quote is ASCII without control
/// characters, so that it cannot steer the terminal: a tab is shown as a
/// space, another control character as \xHH, a character that is not ASCII
/// as \uXXXX and a byte that is not UTF-8 as \xHH; the caret stands under
/// what stands for the character. A line of more than a screen is cut to
/// the part around the column, with "..." where it was cut. Empty when the
/// text has no such line or the line is blank.
std::string quotedLine(std::string_view text, int line, int column);

}  // namespace controller_sim
