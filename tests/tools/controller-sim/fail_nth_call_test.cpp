// The "fail at the n-th call" loop: each built-in scenario runs again and
// again in controller-sim, with call 1, 2, 3, ... of the run made to raise,
// until a run no longer reaches call n (exit 6). Every run must end in a
// documented state (exit 0, 1, 3 or 6; never a signal, a sanitizer report or a hang), and
// its completions must add up: one for each executeAction that returned,
// none for one that raised.

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "controller_sim_test/ProgramRun.h"
#include "controller_sim_test/RunConsistency.h"
#include "run/Runner.h"
#include "scenario/BuiltinScenarios.h"
#include "zel_test/CaseName.h"

namespace {

const int kExitCallNotReached = controller_sim::exitCodeOf(controller_sim::Verdict::callNotReached);
const int kExitExpectationFailed = controller_sim::exitCodeOf(controller_sim::Verdict::failed);
const int kExitPluginFailed = controller_sim::exitCodeOf(controller_sim::Verdict::pluginFailed);
const int kExitSuccess = controller_sim::exitCodeOf(controller_sim::Verdict::passed);
using controller_sim_test::eventsOf;
using controller_sim_test::flag;
using controller_sim_test::inconsistencies;
using controller_sim_test::number;
using controller_sim_test::ProgramRun;
using controller_sim_test::runProgram;
using controller_sim_test::text;
using nlohmann::json;
using ::testing::AnyOf;

// A run takes milliseconds; this only turns a hang into a failure. A lost
// completion costs a run the scenario's completion time limit (5 s).
constexpr std::chrono::seconds kRunTimeLimit{60};
// No scenario makes this many calls; a loop that gets here never ends.
constexpr int kMaxCalls = 1000;

// The kinds the loop raises: a handled one, a std::exception the action does
// not handle, running out of memory, and a type not derived from std::exception.
constexpr std::array<const char*, 4> kKinds = {"BootUDException", "runtime_error", "bad_alloc",
                                               "foreign"};
// Under an emulator (the cross build) a run takes a hundred times as long, so
// only the first kinds run there: one handled, one not.
constexpr std::size_t kKindsUnderEmulator = 2;

std::string environment(const char* name) {
    const char* value = std::getenv(name);
    return value != nullptr ? value : "";
}

std::string lastPart(const std::string& output) {
    constexpr std::size_t kShown = 6000;
    return output.size() <= kShown ? output : "..." + output.substr(output.size() - kShown);
}

struct LoopCase {
    std::string scenario;
    std::string kind;
    std::string name;  // scenario_kind, as a test name
};

void PrintTo(const LoopCase& sample, std::ostream* out) {
    *out << sample.scenario << " with " << sample.kind;
}

std::vector<LoopCase> everyScenarioAndKind() {
    const std::size_t kinds =
        std::getenv("ZEL_TEST_EMULATOR") != nullptr ? kKindsUnderEmulator : kKinds.size();
    std::vector<LoopCase> cases;
    for (const controller_sim::BuiltinScenario& builtin : controller_sim::builtinScenarios()) {
        for (std::size_t kind = 0; kind < kinds; ++kind) {
            std::string name = std::string(builtin.name) + "_" + kKinds[kind];
            std::replace(name.begin(), name.end(), '-', '_');
            cases.push_back({builtin.name, kKinds[kind], name});
        }
    }
    return cases;
}

class FailNthCall : public ::testing::TestWithParam<LoopCase> {};

TEST_P(FailNthCall, EveryRunEndsInADocumentedStateUntilCallNIsNotReached) {
    const LoopCase& sample = GetParam();
    const std::string program = CONTROLLER_SIM_PROGRAM;
    const std::string plugin = CONTROLLER_SIM_PLUGIN;
    const std::string emulator = environment("ZEL_TEST_EMULATOR");

    int runs = 0;
    bool reachedTheEnd = false;
    std::map<int, int> exits;
    for (int n = 1; n <= kMaxCalls && !reachedTheEnd; ++n) {
        std::vector<std::string> args;
        if (!emulator.empty()) {
            args.push_back(emulator);
        }
        args.insert(args.end(),
                    {program, "--plugin", plugin, "--scenario", sample.scenario, "--format", "json",
                     "--fail-nth-call", std::to_string(n), "--fail-kind", sample.kind});

        const ProgramRun run = runProgram(args, kRunTimeLimit);
        ++runs;

        const std::string where = "call " + std::to_string(n) + " made to raise " + sample.kind;
        ASSERT_FALSE(run.timedOut)
            << where << ": the run did not end within " << kRunTimeLimit.count() << " s\n"
            << lastPart(run.out + run.err);
        ASSERT_FALSE(run.signal) << where << ": the run was killed by signal " << *run.signal
                                 << " (" << strsignal(*run.signal) << ")\n"
                                 << lastPart(run.err);
        ASSERT_THAT(run.exitCode, AnyOf(kExitSuccess, kExitExpectationFailed, kExitPluginFailed,
                                        kExitCallNotReached))
            << where << ": exit " << run.exitCode << ", not one of 0, 1, 3, 6\n"
            << lastPart(run.out + run.err);
        ++exits[run.exitCode];

        std::vector<std::string> unparsed;
        const std::vector<json> events = eventsOf(run.out, unparsed);
        EXPECT_TRUE(unparsed.empty())
            << where << ": output that is not a JSON event: " << unparsed.front();
        std::vector<const json*> reports;
        for (const json& event : events) {
            if (text(event, "type") == "fail-nth-call") {
                reports.push_back(&event);
            }
        }
        ASSERT_EQ(reports.size(), 1U)
            << where << ": the run must say once whether call " << n << " was reached\n"
            << lastPart(run.out + run.err);
        const json& report = *reports.front();
        for (const std::string& problem : inconsistencies(events, run.exitCode)) {
            ADD_FAILURE() << where << " (" << text(report, "faulted") << "): " << problem;
        }
        // The exit code alone ends the loop; the event must agree with it.
        EXPECT_EQ(flag(report, "fired", true), run.exitCode != kExitCallNotReached)
            << where << ": exit " << run.exitCode << " against the event " << report.dump();
        if (run.exitCode == kExitCallNotReached) {
            reachedTheEnd = true;
            EXPECT_EQ(number(report, "calls"), n - 1);
        }
    }

    EXPECT_TRUE(reachedTheEnd) << "every one of " << kMaxCalls << " calls was reached";
    std::cout << sample.scenario << " / " << sample.kind << ": " << runs
              << " runs (exit 0: " << exits[kExitSuccess]
              << ", 1: " << exits[kExitExpectationFailed] << ", 3: " << exits[kExitPluginFailed]
              << ", 6: " << exits[kExitCallNotReached] << ")\n";
}

INSTANTIATE_TEST_SUITE_P(BuiltinScenarios, FailNthCall, ::testing::ValuesIn(everyScenarioAndKind()),
                         zel_test::CaseName{});

}  // namespace
