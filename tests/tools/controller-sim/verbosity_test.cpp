// The verdict does not depend on how much the output shows: every built-in
// scenario, and one that fails, ends with the same exit code and the same
// result event at every verbosity (-q, default, -v) and every trace level.

#include <gtest/gtest.h>

#include <array>
#include <chrono>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "controller_sim_test/ProgramRun.h"
#include "controller_sim_test/RunConsistency.h"
#include "scenario/BuiltinScenarios.h"
#include "zel_test/CaseName.h"

namespace {

using controller_sim_test::eventsOf;
using controller_sim_test::number;
using controller_sim_test::ProgramRun;
using controller_sim_test::runProgram;
using controller_sim_test::text;
using nlohmann::json;

constexpr std::chrono::seconds kRunTimeLimit{60};

struct OutputCase {
    const char* verbosity;  // "" for the default
    int traceLevel;
};

// clang-format off
constexpr std::array<OutputCase, 12> kOutputs = {{
    // verbosity  trace level
    {"--quiet",   0},
    {"--quiet",   1},
    {"--quiet",   2},
    {"--quiet",   3},
    {"",          0},
    {"",          1},
    {"",          2},
    {"",          3},
    {"--verbose", 0},
    {"--verbose", 1},
    {"--verbose", 2},
    {"--verbose", 3},
}};
// clang-format on

struct ScenarioCase {
    std::string name;
    std::string scenario;  // a built-in name or a file
};

std::vector<ScenarioCase> scenarioCases() {
    std::vector<ScenarioCase> cases;
    for (const auto& builtin : controller_sim::builtinScenarios()) {
        std::string name = builtin.name;
        for (char& c : name) {
            c = c == '-' ? '_' : c;
        }
        cases.push_back({name, builtin.name});
    }
    cases.push_back(
        {"post_condition_unexpected", CONTROLLER_SIM_SCENARIOS "/post-condition-unexpected.toml"});
    return cases;
}

std::vector<std::string> command(const std::string& scenario,
                                 const std::vector<std::string>& more) {
    std::vector<std::string> args;
    if (!controller_sim_test::emulator().empty()) {
        args.push_back(controller_sim_test::emulator());
    }
    args.insert(args.end(), {CONTROLLER_SIM_PROGRAM, "--plugin", CONTROLLER_SIM_PLUGIN,
                             "--scenario", scenario});
    args.insert(args.end(), more.begin(), more.end());
    return args;
}

// The verdict a JSON run states in its last event, the result: the exit
// code and the verdict ("none" when the run wrote no result).
std::string verdictOf(const ProgramRun& run) {
    std::vector<std::string> unparsed;
    const std::vector<json> events = eventsOf(run.out, unparsed);
    if (events.empty() || text(events.back(), "type") != "result") {
        return "none";
    }
    return "exit " + std::to_string(number(events.back(), "exit_code")) + ", " +
           text(events.back(), "verdict");
}

class VerdictTest : public ::testing::TestWithParam<ScenarioCase> {};

TEST_P(VerdictTest, IsTheSameAtEveryVerbosityAndTraceLevel) {
    const ProgramRun reference =
        runProgram(command(GetParam().scenario, {"--format", "json"}), kRunTimeLimit);
    const std::string expected = verdictOf(reference);
    ASSERT_NE(expected, "none") << reference.out << reference.err;

    for (const OutputCase& output : kOutputs) {
        std::vector<std::string> options = {"--trace-level", std::to_string(output.traceLevel)};
        if (*output.verbosity != '\0') {
            options.emplace_back(output.verbosity);
        }
        SCOPED_TRACE(std::string("verbosity '") + output.verbosity + "', trace level " +
                     std::to_string(output.traceLevel));

        const ProgramRun readable =
            runProgram(command(GetParam().scenario, options), kRunTimeLimit);
        options.insert(options.end(), {"--format", "json"});
        const ProgramRun stream = runProgram(command(GetParam().scenario, options), kRunTimeLimit);

        EXPECT_EQ(readable.shellStatus(), reference.shellStatus()) << readable.out << readable.err;
        EXPECT_NE(readable.out.find("result: "), std::string::npos) << readable.out;
        EXPECT_EQ(verdictOf(stream), expected) << stream.out;
    }
}

INSTANTIATE_TEST_SUITE_P(Scenarios, VerdictTest, ::testing::ValuesIn(scenarioCases()),
                         zel_test::CaseName());

}  // namespace
