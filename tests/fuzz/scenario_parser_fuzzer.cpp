// Fuzz target for the controller simulator's scenario parser: every input
// either parses into a scenario with at least one step or is refused with a
// message that says where (line and column), and the line it quotes is safe
// for the terminal. A crash, a sanitizer report, a hang or a leak is a
// finding.

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <variant>

#include "scenario/Scenario.h"

namespace {

// None, or the line in printable ASCII and a line of spaces with the caret.
bool quotesSafely(const std::string& quoted) {
    if (quoted.empty()) {
        return true;
    }
    const std::size_t lineBreak = quoted.find('\n');
    if (lineBreak == std::string::npos || quoted.back() != '^' ||
        quoted.find_first_not_of(' ', lineBreak + 1) != quoted.size() - 1) {
        return false;
    }
    for (std::size_t i = 0; i < lineBreak; ++i) {
        if (quoted[i] < ' ' || quoted[i] > '~') {
            return false;
        }
    }
    return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);

    const controller_sim::ParseResult result =
        controller_sim::parseScenario(text, "fuzz.toml", "fuzz-base");

    if (const auto* error = std::get_if<controller_sim::ScenarioError>(&result)) {
        if (error->line < 1 || error->column < 1 || error->message.empty()) {
            std::fprintf(stderr, "refused without a position or a message: '%s'\n",
                         error->describe().c_str());
            std::abort();
        }
        if (!quotesSafely(error->quoted)) {
            std::fprintf(stderr, "the line is quoted with a control character or no caret: '%s'\n",
                         error->quoted.c_str());
            std::abort();
        }
        return 0;
    }
    const auto& scenario = std::get<controller_sim::Scenario>(result);
    if (scenario.steps.empty()) {
        std::fputs("a scenario without steps was accepted\n", stderr);
        std::abort();
    }
    if (scenario.source != "fuzz.toml") {
        std::fprintf(stderr, "the scenario names '%s' as its source, not 'fuzz.toml'\n",
                     scenario.source.c_str());
        std::abort();
    }
    return 0;
}
