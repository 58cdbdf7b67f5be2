#pragma once

// Text from a scenario, a path or a platform message, made safe for the
// terminal before the text output shows it, and for PlantUML before the
// diagram draws it.

#include <cstddef>
#include <string>

namespace controller_sim {

/// `text` as the terminal is to show it, so that no name, path or message
/// can steer the terminal or pass for another: control characters (C0 and
/// DEL as \xhh, C1 as \u00hh), line and paragraph separators and
/// bidirectional controls (\uhhhh), each byte that is not UTF-8 (\xhh), and
/// a backslash as \\, so that two texts never show the same.
std::string escapedControls(const std::string& text);

/// The columns `text` takes on the terminal once escaped by
/// escapedControls(): one a character (a wide character counts as one).
std::size_t shownWidth(const std::string& text);

/// `text` as a PlantUML label that the renderer shows as written: letters,
/// digits, spaces and ( ) , . : ; ? @ + ' as they are, every other
/// character as PlantUML's <U+XXXX>, so that neither the preprocessor
/// (%functions, !directives, $variables), links ([[...]]), creole nor the
/// renderer's charset reads it. Control characters, line and paragraph
/// separators and bidirectional controls (which the renderer refuses, or
/// which reorder the line) are shown as \xHH or \uHHHH, and a byte that is
/// not UTF-8 as \xHH.
std::string plantUmlLabel(const std::string& text);

}  // namespace controller_sim
