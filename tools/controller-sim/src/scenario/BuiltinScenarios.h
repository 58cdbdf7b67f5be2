#pragma once

// The scenarios built into the program (from scenarios/*.toml), the default first.

#include <string>
#include <vector>

namespace controller_sim {

struct BuiltinScenario {
    const char* name;
    const char* text;
};

const std::vector<BuiltinScenario>& builtinScenarios();

/// Their names, the default first.
std::vector<std::string> builtinScenarioNames();

/// The built-in scenario called `name`, or nullptr.
const BuiltinScenario* findBuiltinScenario(const std::string& name);

}  // namespace controller_sim
