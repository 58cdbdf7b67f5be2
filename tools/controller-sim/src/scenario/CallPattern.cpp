/*
 * Turns an expected call written as text into an operation with optional typed arguments, and
 * compares it with the calls a run makes. parseCallPattern splits off the operation's name and
 * hands the text between the parentheses to readArguments, which walks it with one shared position
 * and lets readArgument take one value at a time. Problems travel up as the string alternative of
 * the variant, and the first one ends the parse.
 */
#include "scenario/CallPattern.h"

#include <cctype>
#include <cerrno>
#include <cstdlib>

namespace controller_sim {

using simulated_controller::Arguments;
using simulated_controller::callText;
using simulated_controller::Object;
using simulated_controller::Operation;
using simulated_controller::operationFromName;
using simulated_controller::operationName;
using simulated_controller::Value;

namespace {

// The cast matters because isalnum is undefined for a negative char, which a byte above 0x7F can
// be.
bool isBareWordCharacter(char c) {
    return std::isalnum(static_cast<unsigned char>(c)) != 0 || c == '_' || c == ':' || c == '.';
}

// One argument from `text` at `at`, which is moved past it.
std::variant<Value, std::string> readArgument(const std::string& text, std::size_t& at) {
    // The caller makes sure that `at` is inside the text, so this access needs no check of its
    // own.
    if (text[at] == '"') {
        std::string value;
        for (++at; at < text.size(); ++at) {
            // A backslash takes the next character as it is, whatever it is: \" gives a quote that
            // does not end the text, and \n gives the letter n.
            if (text[at] == '\\' && at + 1 < text.size()) {
                value += text[++at];
            } else if (text[at] == '"') {
                ++at;
                return Value{value};
            } else {
                value += text[at];
            }
        }
        return std::string("a text argument has no closing \"");
    }
    const std::size_t from = at;
    while (at < text.size() && (isBareWordCharacter(text[at]) || text[at] == '-')) {
        ++at;
    }
    const std::string word = text.substr(from, at - from);
    if (word.empty()) {
        return "an argument is expected at '" + text.substr(from) + "'";
    }
    if (word == "true" || word == "false") {
        return Value{word == "true"};
    }
    // Needs at least one digit, so a lone "-" is not numeric and is refused further down. "1-2"
    // does pass here; strtoll then stops at the second character, and the check on `end` refuses
    // it.
    const bool numeric = word.find_first_not_of("-0123456789") == std::string::npos &&
                         word.find_first_of("0123456789") != std::string::npos;
    if (numeric) {
        // strtoll sets errno on overflow but does not clear it on success, so an old value would
        // make a good number look out of range.
        errno = 0;
        char* end = nullptr;
        const long long number = std::strtoll(word.c_str(), &end, 10);
        if (errno != 0 || end == nullptr || *end != '\0') {
            return "'" + word + "' is not a whole number of at most 64 bits";
        }
        return Value{static_cast<std::int64_t>(number)};
    }
    if (word.find('-') != std::string::npos) {
        return "'" + word + "' is neither a number nor a name";
    }
    return Value{Object{word}};
}

std::variant<Arguments, std::string> readArguments(const std::string& text) {
    Arguments arguments;
    std::size_t at = 0;
    const auto skipSpaces = [&] {
        while (at < text.size() && text[at] == ' ') {
            ++at;
        }
    };
    skipSpaces();
    // Empty parentheses give an empty list, which is not the same as no list: "name()" matches
    // only calls without arguments, "name" matches calls with any.
    if (at == text.size()) {
        return arguments;
    }
    // Each turn starts where an argument must stand. For "true," the second turn finds the end of
    // the text and reports the comma that nothing follows.
    for (;;) {
        skipSpaces();
        if (at == text.size()) {
            return std::string("an argument is expected after the last ','");
        }
        auto argument = readArgument(text, at);
        if (auto* problem = std::get_if<std::string>(&argument)) {
            return *problem;
        }
        arguments.push_back(std::get<Value>(argument));
        skipSpaces();
        if (at == text.size()) {
            return arguments;
        }
        if (text[at] != ',') {
            return "',' or ')' is expected at '" + text.substr(at) + "'";
        }
        ++at;
    }
}

}  // namespace

std::variant<CallPattern, std::string> parseCallPattern(const std::string& written) {
    const std::size_t open = written.find('(');
    // Without a parenthesis `open` is npos, and substr then takes the whole text as the name.
    const std::string name = written.substr(0, open);
    const std::optional<Operation> operation = operationFromName(name);
    if (!operation) {
        return std::string("names no operation");
    }
    CallPattern pattern{*operation, std::nullopt};
    if (open == std::string::npos) {
        return pattern;
    }
    if (written.back() != ')') {
        return std::string("has no closing ')'");
    }
    // Drops the name, the opening parenthesis and the final one: for "f(a)", size 4 and open 1, it
    // takes 1 character from position 2. The check above leaves at least "()" here, so the length
    // cannot go below 0. A ')' inside a quoted text stays in the arguments.
    auto arguments = readArguments(written.substr(open + 1, written.size() - open - 2));
    if (auto* problem = std::get_if<std::string>(&arguments)) {
        return *problem;
    }
    pattern.arguments = std::get<Arguments>(std::move(arguments));
    return pattern;
}

std::string renderPattern(const CallPattern& pattern) {
    return pattern.arguments ? callText(pattern.operation, *pattern.arguments)
                             : operationName(pattern.operation);
}

bool callMatches(const CallPattern& pattern, const MadeCall& call) {
    return pattern.operation == call.operation &&
           (!pattern.arguments || *pattern.arguments == call.arguments);
}

}  // namespace controller_sim
