// Fuzz target for the controller simulator's scenario parser: every input
// either parses into a scenario with at least one step or is refused with a
// message that says where (line and column). A crash, a sanitizer report, a
// hang or a leak is a finding.

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <variant>

#include "scenario/Scenario.h"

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
