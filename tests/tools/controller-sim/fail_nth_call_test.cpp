// The "fail at the n-th call" loop: each built-in scenario runs again and
// again in controller-sim, with call 1, 2, 3, ... of the run made to raise,
// until a run no longer reaches call n. Every run must end in a documented
// state (exit 0, 1 or 3; never a signal, a sanitizer report or a hang), and
// its completions must add up: one for each executeAction that returned,
// none for one that raised.

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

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

#include "BuiltinScenarios.h"
#include "Runner.h"

extern char** environ;  // POSIX declares it in no header

namespace {

using controller_sim::kExitExpectationFailed;
using controller_sim::kExitPluginFailed;
using controller_sim::kExitSuccess;
using nlohmann::json;
using ::testing::AnyOf;
using ::testing::HasSubstr;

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

struct ProgramRun {
    bool timedOut = false;
    std::optional<int> signal;  // the signal that ended it
    int exitCode = -1;
    std::string out;
    std::string err;
};

// Runs `args` with stdout and stderr captured, killing it after `limit`.
ProgramRun runProgram(const std::vector<std::string>& args, std::chrono::seconds limit) {
    std::array<int, 2> outPipe{};
    std::array<int, 2> errPipe{};
    if (::pipe2(outPipe.data(), O_CLOEXEC) != 0 || ::pipe2(errPipe.data(), O_CLOEXEC) != 0) {
        throw std::runtime_error(std::string("pipe2: ") + std::strerror(errno));
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, outPipe[1], STDOUT_FILENO);
    posix_spawn_file_actions_adddup2(&actions, errPipe[1], STDERR_FILENO);
    std::vector<char*> argv;
    argv.reserve(args.size() + 1);
    for (const std::string& arg : args) {
        argv.push_back(const_cast<char*>(arg.c_str()));  // posix_spawn takes char*
    }
    argv.push_back(nullptr);
    pid_t pid = 0;
    const int spawned = ::posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(outPipe[1]);
    ::close(errPipe[1]);
    if (spawned != 0) {
        ::close(outPipe[0]);
        ::close(errPipe[0]);
        throw std::runtime_error("cannot start " + args[0] + ": " + std::strerror(spawned));
    }

    ProgramRun run;
    const auto deadline = std::chrono::steady_clock::now() + limit;
    std::array<pollfd, 2> fds = {pollfd{outPipe[0], POLLIN, 0}, pollfd{errPipe[0], POLLIN, 0}};
    std::array<std::string*, 2> sinks = {&run.out, &run.err};
    std::array<char, 65536> buffer{};
    int open = 2;
    while (open > 0) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) {
            run.timedOut = true;
            ::kill(pid, SIGKILL);
            break;
        }
        const int ready = ::poll(fds.data(), fds.size(), static_cast<int>(left.count()));
        if (ready < 0 && errno == EINTR) {
            continue;
        }
        for (std::size_t i = 0; i < fds.size(); ++i) {
            if (fds[i].fd < 0 || fds[i].revents == 0) {
                continue;
            }
            const ssize_t got = ::read(fds[i].fd, buffer.data(), buffer.size());
            if (got > 0) {
                sinks[i]->append(buffer.data(), static_cast<std::size_t>(got));
            } else if (got == 0 || errno != EINTR) {
                ::close(fds[i].fd);
                fds[i].fd = -1;
                --open;
            }
        }
    }
    for (const pollfd& fd : fds) {
        if (fd.fd >= 0) {
            ::close(fd.fd);
        }
    }
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    if (WIFSIGNALED(status)) {
        run.signal = WTERMSIG(status);
    } else if (WIFEXITED(status)) {
        run.exitCode = WEXITSTATUS(status);
    }
    return run;
}

std::vector<json> eventsOf(const std::string& out, std::vector<std::string>& unparsed) {
    std::vector<json> events;
    std::istringstream lines(out);
    std::string line;
    while (std::getline(lines, line)) {
        json event = json::parse(line, nullptr, false);
        if (event.is_discarded() || !event.is_object()) {
            unparsed.push_back(line);
        } else {
            events.push_back(std::move(event));
        }
    }
    return events;
}

std::string text(const json& event, const char* key) {
    const auto found = event.find(key);
    return found != event.end() && found->is_string() ? found->get<std::string>() : "";
}

int number(const json& event, const char* key) {
    const auto found = event.find(key);
    return found != event.end() && found->is_number_integer() ? found->get<int>() : 0;
}

// What the events of a run say about each step's executeAction.
struct StepEvents {
    bool executeCalled = false;
    bool executeRaised = false;
    int completions = 0;
    std::string summaryCompletion;
};

// Finds what does not add up in one run's events; empty when all is well.
std::vector<std::string> inconsistencies(const std::vector<json>& events, int exitCode) {
    std::vector<std::string> problems;
    std::map<int, StepEvents> steps;
    bool lifecycleFailed = false;
    for (const json& event : events) {
        const std::string type = text(event, "type");
        const int step = number(event, "step");
        if (type == "call" && text(event, "operation") == "executeAction") {
            steps[step].executeCalled = true;
        } else if (type == "error" && steps[step].executeCalled &&
                   (text(event, "text").rfind("executeAction raised", 0) == 0 ||
                    event.contains("component"))) {
            // Raised out of executeAction, or a contract violation inside it.
            steps[step].executeRaised = true;
        } else if (type == "completion") {
            ++steps[number(event, "of_step")].completions;
        } else if (type == "summary") {
            steps[number(event, "of_step")].summaryCompletion = text(event, "completion");
        } else if (type == "error" && event.contains("callback")) {
            lifecycleFailed = true;
        }
    }
    for (const auto& [index, step] : steps) {
        const std::string which = "step " + std::to_string(index);
        const bool returned = step.executeCalled && !step.executeRaised;
        if (returned && (step.completions != 1 || step.summaryCompletion != "reported")) {
            problems.push_back(
                which + ": executeAction returned, but " + std::to_string(step.completions) +
                " completion(s) ran; the summary says '" + step.summaryCompletion + "'");
        }
        if (!returned && step.completions != 0) {
            problems.push_back(which + ": " +
                               (step.executeCalled ? "executeAction raised" : "nothing executed") +
                               ", yet " + std::to_string(step.completions) + " completion(s) ran");
        }
    }
    if (exitCode == kExitPluginFailed && !lifecycleFailed) {
        problems.emplace_back("exit 3 without a failed lifecycle callback");
    }
    return problems;
}

std::string lastPart(const std::string& output) {
    constexpr std::size_t kShown = 6000;
    return output.size() <= kShown ? output : "..." + output.substr(output.size() - kShown);
}

// The checker itself: each kind of inconsistent run is caught.
struct ConsistencyCase {
    const char* name;
    const char* events;  // JSON lines
    int exitCode;
    const char* problem;  // part of the one problem found; "" for none
};

void PrintTo(const ConsistencyCase& sample, std::ostream* out) { *out << sample.name; }

class RunConsistency : public ::testing::TestWithParam<ConsistencyCase> {};

TEST_P(RunConsistency, FindsWhatDoesNotAddUp) {
    const ConsistencyCase& sample = GetParam();
    std::vector<std::string> unparsed;
    const std::vector<json> events = eventsOf(sample.events, unparsed);
    ASSERT_TRUE(unparsed.empty());

    const std::vector<std::string> problems = inconsistencies(events, sample.exitCode);

    if (std::string(sample.problem).empty()) {
        EXPECT_TRUE(problems.empty()) << problems.front();
        return;
    }
    ASSERT_EQ(problems.size(), 1U);
    EXPECT_THAT(problems.front(), HasSubstr(sample.problem));
}

#define ZEL_EXECUTE(step) "{\"type\":\"call\",\"operation\":\"executeAction\",\"step\":" #step "}\n"
#define ZEL_COMPLETION(step) "{\"type\":\"completion\",\"of_step\":" #step "}\n"
#define ZEL_SUMMARY(step, completion) \
    "{\"type\":\"summary\",\"of_step\":" #step ",\"completion\":\"" completion "\"}\n"
#define ZEL_RAISED(step) \
    "{\"type\":\"error\",\"step\":" #step ",\"text\":\"executeAction raised X\"}\n"

INSTANTIATE_TEST_SUITE_P(
    Cases, RunConsistency,
    ::testing::Values(
        ConsistencyCase{"returned_and_completed",
                        ZEL_EXECUTE(1) ZEL_COMPLETION(1) ZEL_SUMMARY(1, "reported"), kExitSuccess,
                        ""},
        ConsistencyCase{"raised_without_completion",
                        ZEL_EXECUTE(1) ZEL_RAISED(1) ZEL_SUMMARY(1, "not posted"),
                        kExitExpectationFailed, ""},
        ConsistencyCase{"returned_without_completion", ZEL_EXECUTE(1) ZEL_SUMMARY(1, "timed out"),
                        kExitExpectationFailed,
                        "step 1: executeAction returned, but 0 completion(s) ran"},
        ConsistencyCase{"completed_twice",
                        ZEL_EXECUTE(2) ZEL_COMPLETION(2) ZEL_COMPLETION(2)
                            ZEL_SUMMARY(2, "reported"),
                        kExitSuccess, "step 2: executeAction returned, but 2 completion(s) ran"},
        ConsistencyCase{"raised_and_completed",
                        ZEL_EXECUTE(1) ZEL_RAISED(1) ZEL_COMPLETION(1) ZEL_SUMMARY(1, "not posted"),
                        kExitExpectationFailed,
                        "step 1: executeAction raised, yet 1 completion(s) ran"},
        ConsistencyCase{"exit_3_without_lifecycle_failure", ZEL_SUMMARY(1, "-"), kExitPluginFailed,
                        "exit 3 without a failed lifecycle callback"},
        ConsistencyCase{"exit_3_after_lifecycle_failure",
                        "{\"type\":\"error\",\"callback\":\"connectModule\"}\n", kExitPluginFailed,
                        ""}),
    [](const ::testing::TestParamInfo<ConsistencyCase>& sample) {
        return std::string(sample.param.name);
    });

#undef ZEL_EXECUTE
#undef ZEL_COMPLETION
#undef ZEL_SUMMARY
#undef ZEL_RAISED

struct LoopCase {
    std::string scenario;
    std::string kind;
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
            cases.push_back({builtin.name, kKinds[kind]});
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
        ASSERT_THAT(run.exitCode, AnyOf(kExitSuccess, kExitExpectationFailed, kExitPluginFailed))
            << where << ": exit " << run.exitCode << ", not one of 0, 1, 3\n"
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
        if (!report.value("fired", true)) {
            reachedTheEnd = true;
            EXPECT_EQ(run.exitCode, kExitSuccess) << "without a fault the scenario must pass\n"
                                                  << lastPart(run.out + run.err);
            EXPECT_EQ(number(report, "calls"), n - 1);
        }
    }

    EXPECT_TRUE(reachedTheEnd) << "every one of " << kMaxCalls << " calls was reached";
    std::cout << sample.scenario << " / " << sample.kind << ": " << runs
              << " runs (exit 0: " << exits[kExitSuccess]
              << ", 1: " << exits[kExitExpectationFailed] << ", 3: " << exits[kExitPluginFailed]
              << ")\n";
}

INSTANTIATE_TEST_SUITE_P(BuiltinScenarios, FailNthCall, ::testing::ValuesIn(everyScenarioAndKind()),
                         [](const ::testing::TestParamInfo<LoopCase>& sample) {
                             std::string name = sample.param.scenario + "_" + sample.param.kind;
                             for (char& c : name) {
                                 c = c == '-' ? '_' : c;
                             }
                             return name;
                         });

}  // namespace
