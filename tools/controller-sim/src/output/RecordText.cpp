/*
 * Builds the one-line form of a record; the overload for a Record takes it apart and passes its
 * fields to the other, so both give the same text.
 */
#include "output/RecordText.h"

#include <string_view>

namespace controller_sim {

std::string recordText(const std::string& kind, std::int64_t levelOrNumber,
                       const std::string& component, const std::string& function,
                       const std::string& text) {
    // Cuts at the last "::", so "a::B::run" becomes "run"; a name without one is kept whole.
    const std::size_t colons = function.rfind("::");
    const std::string_view shortFunction = colons == std::string::npos
                                               ? std::string_view(function)
                                               : std::string_view(function).substr(colons + 2);
    const std::string number = std::to_string(levelOrNumber);
    std::string line;
    // The 8 covers the five separator characters and the two quotes that stand for an empty text.
    line.reserve(kind.size() + number.size() + component.size() + shortFunction.size() +
                 text.size() + 8);
    line += kind;
    line += '/';
    line += number;
    line += ' ';
    line += component;
    line += ' ';
    line += shortFunction;
    line += ": ";
    line += text.empty() ? std::string_view("\"\"") : std::string_view(text);
    return line;
}

std::string recordText(const vorn::standin::rilk::Record& record) {
    return recordText(vorn::standin::rilk::kindName(record.kind), record.levelOrNumber,
                      record.component, record.function, record.text);
}

}  // namespace controller_sim
