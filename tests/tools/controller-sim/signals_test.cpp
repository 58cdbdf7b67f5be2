// controller-sim told to stop: a signal never changes the verdict. A run
// that a signal stops writes no expectation or verdict of its steps after it,
// ends with a `stopped` result, leaves nothing in TMPDIR and ends by that
// signal; a signal ignored at the start stays ignored; a signal whose default
// would leave the run's files behind is handled or harmless.

#include <signal.h>
#include <unistd.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "controller_sim_test/ProgramRun.h"
#include "zel_test/CaseName.h"
#include "zel_test/Environment.h"

namespace {

namespace fs = std::filesystem;
using controller_sim_test::ProgramRun;
using controller_sim_test::ProgramSetup;
using ::testing::HasSubstr;
using ::testing::Not;

// The upgrade's copy is throttled to kInstallTime, so the run lasts long
// enough to be stopped in any of its phases up to the copy's end, and a
// directory removed under it would fail its expectations.
constexpr const char* kSlowUpgrade = R"(description = "an upgrade that takes a quarter of a second"
[controller]
install_required = true
install_bytes_per_second = 262144
[package]
payload_size = 65536
[[step]]
transition = 2
answer = 2
completion = "reported"
[[step]]
action = "restart"
[[step]]
transition = 0
answer = 1
completion = "reported"
[expect]
calls = ["BootAndUDServer.installFile", "ConfigServer.notifySwDownloadDone", "BootAndUDServer.startApplication"]
records = ["sds-event/5", "esw firmware upgrade succesfull"]
completions = 2
[expect.final]
esw_installed = true
downloads_done = 1
)";
// 65536 payload bytes at 262144 bytes a second.
constexpr std::chrono::microseconds kInstallTime{250'000};

// A package larger than a file may grow under kFileSizeLimit.
constexpr const char* kLargePackage = R"([package]
payload_size = 1048576
[[step]]
transition = 2
)";

constexpr rlim_t kFileSizeLimit = 65536;
// The line the run prints just before the simulated install begins.
constexpr const char* kInstallBegins = "ConfigServer.getInstallArgument()";

std::vector<std::string> programArguments(const std::vector<std::string>& args) {
    std::vector<std::string> result;
    const std::string emulator = controller_sim_test::emulator();
    if (!emulator.empty()) {
        result.push_back(emulator);
    }
    result.emplace_back(CONTROLLER_SIM_PROGRAM);
    result.emplace_back("--plugin");
    result.emplace_back(CONTROLLER_SIM_PLUGIN);
    result.insert(result.end(), args.begin(), args.end());
    return result;
}

std::vector<std::string> linesOf(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) {
        lines.push_back(line);
    }
    return lines;
}

// What is wrong with the JSON events of a run that `signal` stopped ("" when
// nothing): after the signal nothing is judged, so no expectation fails and
// the only result, the last event, says the run was stopped.
std::string stoppedRunProblem(const std::string& out, int signal) {
    const std::vector<std::string> lines = linesOf(out);
    const std::string exitCode = R"("exit_code":)" + std::to_string(128 + signal) + ",";
    for (std::size_t i = 0; i < lines.size(); ++i) {
        const std::string& line = lines[i];
        if (line.find(R"("held":false)") != std::string::npos) {
            return "an expectation failed: " + line;
        }
        if (line.find(R"("type":"result")") == std::string::npos) {
            continue;
        }
        if (line.find(R"("verdict":"stopped")") == std::string::npos ||
            line.find(exitCode) == std::string::npos ||
            line.find(R"("signal":"SIG)") == std::string::npos) {
            return "a result other than the stop's: " + line;
        }
        if (i + 1 != lines.size()) {
            return "events after the stop's result: " + lines[i + 1];
        }
    }
    return "";
}

// What is wrong with the JSON events of a run that ended with its own
// verdict before a signal reached it ("" when nothing): one result, its last
// event, passed, and no expectation failed.
std::string passedRunProblem(const std::string& out) {
    const std::vector<std::string> lines = linesOf(out);
    std::size_t results = 0;
    for (const std::string& line : lines) {
        if (line.find(R"("held":false)") != std::string::npos) {
            return "an expectation failed: " + line;
        }
        results += line.find(R"("type":"result")") != std::string::npos ? 1U : 0U;
    }
    if (results != 1 || lines.empty() ||
        lines.back().find(R"("type":"result")") == std::string::npos ||
        lines.back().find(R"("verdict":"passed")") == std::string::npos ||
        lines.back().find(R"("exit_code":0,)") == std::string::npos) {
        return "not one passed result as its last event: " + (lines.empty() ? "" : lines.back());
    }
    return "";
}

// Runs each of `setups`, `parallel` at a time, and gives what `problemOf`
// finds wrong with each run (nothing when it says ""), after which run it
// was and when its signal came.
std::vector<std::string> problemsOfRuns(
    const std::vector<ProgramSetup>& setups, unsigned parallel,
    const std::function<std::string(std::size_t, const ProgramRun&)>& problemOf) {
    std::atomic<std::size_t> next{0};
    std::mutex failuresMutex;
    std::vector<std::string> failures;
    const auto worker = [&] {
        for (std::size_t i = next++; i < setups.size(); i = next++) {
            const ProgramRun run = controller_sim_test::runProgram(setups[i]);
            const std::string problem = problemOf(i, run);
            if (problem.empty()) {
                continue;
            }
            const ProgramSetup& setup = setups[i];
            const std::lock_guard<std::mutex> lock(failuresMutex);
            failures.push_back(
                "run " + std::to_string(i) + " (signal " + std::to_string(setup.signal) +
                (setup.signalAfter ? " after " + std::to_string(setup.signalAfter->count()) + " us"
                                   : " once stdout shows " + setup.signalWhen) +
                "): " + problem);
        }
    };
    std::vector<std::thread> workers;
    for (unsigned i = 0; i < parallel; ++i) {
        workers.emplace_back(worker);
    }
    for (std::thread& thread : workers) {
        thread.join();
    }
    return failures;
}

class SignalTest : public ::testing::Test {
protected:
    void SetUp() override {
        const auto* test = ::testing::UnitTest::GetInstance()->current_test_info();
        mRoot = fs::path(::testing::TempDir()) /
                ("controller-sim-signals-" + std::to_string(::getpid()) + "-" + test->name());
        fs::remove_all(mRoot);
        fs::create_directories(mRoot);
        std::ofstream(mRoot / "slow.toml") << kSlowUpgrade;
        std::ofstream(mRoot / "large.toml") << kLargePackage;
    }
    void TearDown() override {
        std::error_code ignored;
        fs::remove_all(mRoot, ignored);
    }

    // A run of `scenario` in the case's directory, with a TMPDIR of its own.
    ProgramSetup setupFor(const std::string& scenario, const std::string& tmpdir,
                          const std::vector<std::string>& extra = {}) const {
        fs::create_directories(mRoot / tmpdir);
        std::vector<std::string> args = {"--scenario", "./" + scenario};
        args.insert(args.end(), extra.begin(), extra.end());
        ProgramSetup setup;
        setup.args = programArguments(args);
        setup.environment = {"TMPDIR=" + (mRoot / tmpdir).string()};
        setup.workingDirectory = mRoot.string();
        return setup;
    }

    std::string leftIn(const std::string& tmpdir) const {
        std::string left;
        for (const fs::directory_entry& entry : fs::recursive_directory_iterator(mRoot / tmpdir)) {
            // ThreadSanitizer's runtime keeps a file of its own in TMPDIR while
            // it starts up; a signal then leaves it, and it is not the run's.
            if (entry.path().filename().string().rfind("tsan.rodata.", 0) == 0) {
                continue;
            }
            left += " " + entry.path().string();
        }
        return left;
    }

    fs::path mRoot;
};

struct SignalCase {
    const char* name;
    int signal;  // sent once the install has begun
    int exit;    // as the shell shows it
};

void PrintTo(const SignalCase& sample, std::ostream* out) { *out << sample.name; }

// Every signal whose default would end a run with its files left behind:
// the run is stopped by it, or it is harmless (exit 0).
// clang-format off
constexpr SignalCase kEverySignal[] = {
    //         name         signal     exit
    SignalCase{"sighup",    SIGHUP,    128 + SIGHUP},
    SignalCase{"sigint",    SIGINT,    128 + SIGINT},
    SignalCase{"sigquit",   SIGQUIT,   128 + SIGQUIT},
    SignalCase{"sigusr1",   SIGUSR1,   128 + SIGUSR1},
    SignalCase{"sigusr2",   SIGUSR2,   128 + SIGUSR2},
    SignalCase{"sigalrm",   SIGALRM,   128 + SIGALRM},
    SignalCase{"sigterm",   SIGTERM,   128 + SIGTERM},
    SignalCase{"sigxcpu",   SIGXCPU,   128 + SIGXCPU},
    SignalCase{"sigvtalrm", SIGVTALRM, 128 + SIGVTALRM},
    SignalCase{"sigprof",   SIGPROF,   128 + SIGPROF},
    SignalCase{"sigpipe",   SIGPIPE,   0},
    SignalCase{"sigxfsz",   SIGXFSZ,   0},
};
// clang-format on

std::vector<int> stoppingSignals() {
    std::vector<int> signals;
    for (const SignalCase& sample : kEverySignal) {
        if (sample.exit != 0) {
            signals.push_back(sample.signal);
        }
    }
    return signals;
}

// Many runs, each stopped at a random moment from its exec to the end of its
// install, side by side: whenever the signal comes, the run ends by it with
// nothing judged after it and nothing left in its TMPDIR. No run can reach
// its verdict before its install has taken kInstallTime, but the signal
// reaches the run through its supervisor, which a busy machine may let pass
// it on only after the run's verdict: that verdict then stands, with the
// exit status that gives it. Most runs must still be stopped.
TEST_F(SignalTest, StopAtAnyMomentNeverJudgesAndLeavesNothing) {
    // Under an emulator each run costs ten times the processor time.
    const int runs = zel_test::positiveCountFromEnvironment(
        "CONTROLLER_SIM_SIGNAL_RUNS", controller_sim_test::emulator().empty() ? 240 : 48);
    constexpr unsigned kParallelRuns = 16;
    std::mt19937 random(20261224);
    std::uniform_int_distribution<std::int64_t> moment(0, kInstallTime.count());
    const std::vector<int> signals = stoppingSignals();
    std::vector<ProgramSetup> setups;
    for (int i = 0; i < runs; ++i) {
        ProgramSetup setup =
            setupFor("slow.toml", "tmp-" + std::to_string(i), {"--format", "json"});
        setup.signal = signals[static_cast<std::size_t>(i) % signals.size()];
        setup.signalAfter = std::chrono::microseconds(moment(random));
        setups.push_back(std::move(setup));
    }

    std::atomic<int> stoodBeforeTheSignal{0};
    const std::vector<std::string> failures =
        problemsOfRuns(setups, kParallelRuns, [&](std::size_t i, const ProgramRun& run) {
            const int signal = setups[i].signal;
            std::string problem;
            if (!run.signal && run.exitCode == 0 && passedRunProblem(run.out).empty()) {
                ++stoodBeforeTheSignal;
                if (const std::string left = leftIn("tmp-" + std::to_string(i)); !left.empty()) {
                    problem = "left in TMPDIR:" + left;
                }
            } else if (run.signal != signal) {
                problem = "ended with " + std::to_string(run.shellStatus()) + ", not by signal " +
                          std::to_string(signal) + ": " + passedRunProblem(run.out);
            } else if (problem = stoppedRunProblem(run.out, signal); problem.empty()) {
                if (run.err.find("expectation failed") != std::string::npos) {
                    problem = "stderr: " + run.err;
                } else if (const std::string left = leftIn("tmp-" + std::to_string(i));
                           !left.empty()) {
                    problem = "left in TMPDIR:" + left;
                }
            }
            return problem;
        });

    EXPECT_THAT(failures, ::testing::IsEmpty());
    EXPECT_LE(stoodBeforeTheSignal.load(), runs / 2) << "the signals did not stop the runs";
}

// What is wrong with a suite that `run` shows ("" when nothing): its own
// result, when it wrote one, is its only one and its last event, the exit
// status gives it, and `report` counts what it says.
std::string suiteEndProblem(const ProgramRun& run, const fs::path& report, int signal) {
    std::vector<nlohmann::json> results;
    std::size_t lines = 0;
    bool resultLast = false;
    for (const std::string& line : linesOf(run.out)) {
        const nlohmann::json event = nlohmann::json::parse(line, nullptr, false);
        ++lines;
        resultLast = false;
        if (event.is_object() && !event.contains("scenario") &&
            event.value("type", "") == "result") {
            results.push_back(event);
            resultLast = true;
        }
    }
    if (results.empty()) {
        // Stopped before the suite began: nothing to agree with.
        return run.signal == signal && !fs::exists(report)
                   ? ""
                   : "no result, exit " + std::to_string(run.shellStatus());
    }
    if (results.size() > 1 || !resultLast) {
        return std::to_string(results.size()) + " results" +
               (resultLast ? "" : ", the last event not one") + ":\n" + run.out;
    }
    const nlohmann::json& result = results.front();
    const bool stopped = result.value("verdict", "") == "stopped";
    if (result.value("exit_code", -1) != run.shellStatus() || stopped != run.signal.has_value()) {
        return "the result says " + result.dump() + ", but the suite ended with " +
               std::to_string(run.shellStatus());
    }
    std::ifstream file(report);
    std::stringstream text;
    text << file.rdbuf();
    // A stopped suite's report has the scenarios not run as errors.
    const std::size_t ended = result.value("scenarios", std::size_t{0});
    const std::string counts =
        "tests=\"2\" failures=\"" + std::to_string(result.value("scenarios_failed", 0)) +
        "\" errors=\"" +
        std::to_string(result.value("scenarios_errors", std::size_t{0}) + 2 - ended) + "\"";
    if (text.str().find("<testsuite name=\"controller-sim\" " + counts) == std::string::npos) {
        return "the report does not say " + counts + " as the result does: " + text.str();
    }
    return "";
}

// A suite stopped at any moment, and just as it writes its report (after its
// coverage) and its result: it ends with one result at most, which its exit
// status and its report agree with, and leaves no report in the making.
TEST_F(SignalTest, StopOfASuiteAtAnyMomentGivesOneResultThatAllAgreeWith) {
    if (!controller_sim_test::emulator().empty()) {
        GTEST_SKIP() << "a suite's runs start the program again, which the emulator cannot";
    }
    const auto suite = [&](int i) {
        ProgramSetup setup;
        setup.args = programArguments({"--format", "json", "--coverage", "-j", "2", "--junit",
                                       "report-" + std::to_string(i) + ".xml", "start-installed",
                                       "boot-ud-error"});
        // ThreadSanitizer's runtime sleeps a second as each process exits,
        // and a suite is three: without it the case stays cheap.
        const char* tsan = std::getenv("TSAN_OPTIONS");
        setup.environment = {
            "TMPDIR=" + (mRoot / "tmp").string(),
            "TSAN_OPTIONS=" + std::string(tsan != nullptr ? tsan : "") + ":atexit_sleep_ms=0"};
        setup.workingDirectory = mRoot.string();
        return setup;
    };
    fs::create_directories(mRoot / "tmp");
    // The moments span the whole suite as long as it takes on this build.
    const auto began = std::chrono::steady_clock::now();
    const ProgramRun unstopped = controller_sim_test::runProgram(suite(-1));
    const auto takes = std::chrono::duration_cast<std::chrono::microseconds>(
        std::chrono::steady_clock::now() - began);
    ASSERT_EQ(unstopped.shellStatus(), 0) << unstopped.out << unstopped.err;
    ASSERT_EQ(suiteEndProblem(unstopped, mRoot / "report--1.xml", 0), "");

    const int runs = zel_test::positiveCountFromEnvironment("CONTROLLER_SIM_SIGNAL_RUNS", 48);
    constexpr unsigned kParallelRuns = 8;
    std::mt19937 random(20270102);
    std::uniform_int_distribution<std::int64_t> moment(0, takes.count() * 3 / 2);
    std::vector<ProgramSetup> setups;
    for (int i = 0; i < runs; ++i) {
        ProgramSetup setup = suite(i);
        setup.signal = i % 2 == 0 ? SIGTERM : SIGINT;
        // The suite's coverage comes just before its report, the tally only
        // in its result.
        constexpr const char* kEnding[] = {R"("type":"coverage")", "scenarios_passed"};
        if (i % 3 < 2) {
            setup.signalWhen = kEnding[i % 3];
        } else {
            setup.signalAfter = std::chrono::microseconds(moment(random));
        }
        setups.push_back(std::move(setup));
    }
    const std::vector<std::string> failures =
        problemsOfRuns(setups, kParallelRuns, [&](std::size_t i, const ProgramRun& run) {
            const std::string report = "report-" + std::to_string(i) + ".xml";
            std::string problem = suiteEndProblem(run, mRoot / report, setups[i].signal);
            for (const fs::directory_entry& entry : fs::directory_iterator(mRoot)) {
                if (entry.path().filename().string().rfind("." + report, 0) == 0) {
                    problem += " left " + entry.path().filename().string();
                }
            }
            return problem;
        });

    EXPECT_THAT(failures, ::testing::IsEmpty());
    EXPECT_EQ(leftIn("tmp"), "");
}

class EverySignal : public SignalTest, public ::testing::WithParamInterface<SignalCase> {};

// A handled signal ends the run by itself, after the stop's result; a
// harmless one lets the run finish with its verdict.
TEST_P(EverySignal, EndsByItAfterCleanupOrIsHarmless) {
    const SignalCase& sample = GetParam();
    ProgramSetup setup = setupFor("slow.toml", "tmp", {"--format", "json"});
    setup.signal = sample.signal;
    setup.signalWhen = kInstallBegins;

    const ProgramRun run = controller_sim_test::runProgram(setup);

    EXPECT_EQ(run.shellStatus(), sample.exit) << run.err;
    if (run.signal) {
        EXPECT_EQ(stoppedRunProblem(run.out, sample.signal), "");
        EXPECT_THAT(run.out, HasSubstr(R"("verdict":"stopped")"));
    } else {
        EXPECT_THAT(run.out, HasSubstr(R"("verdict":"passed")"));
    }
    EXPECT_EQ(leftIn("tmp"), "");
}

INSTANTIATE_TEST_SUITE_P(Signals, EverySignal, ::testing::ValuesIn(kEverySignal),
                         zel_test::CaseName{});

class IgnoredAtStart : public SignalTest, public ::testing::WithParamInterface<SignalCase> {};

// As under nohup: the signal ignored when the program starts does not stop
// the run, which finishes with its verdict.
TEST_P(IgnoredAtStart, StaysIgnored) {
    const SignalCase& sample = GetParam();
    ProgramSetup setup = setupFor("slow.toml", "tmp");
    setup.ignoredSignals = {sample.signal};
    setup.signal = sample.signal;
    setup.signalWhen = kInstallBegins;

    const ProgramRun run = controller_sim_test::runProgram(setup);

    EXPECT_EQ(run.shellStatus(), sample.exit) << run.err;
    EXPECT_THAT(run.out, HasSubstr("result: passed"));
    EXPECT_EQ(leftIn("tmp"), "");
}

// clang-format off
INSTANTIATE_TEST_SUITE_P(Signals, IgnoredAtStart, ::testing::Values(
    //         name       signal   exit
    SignalCase{"sighup",  SIGHUP,  0},
    SignalCase{"sigint",  SIGINT,  0},
    SignalCase{"sigquit", SIGQUIT, 0},
    SignalCase{"sigterm", SIGTERM, 0}),
    zel_test::CaseName{});
// clang-format on

// Beyond `ulimit -f` a write fails instead of the process being killed: the
// run says which file it could not write, ends with exit 4 and cleans up.
TEST_F(SignalTest, FileSizeLimitIsAWriteError) {
    ProgramSetup setup = setupFor("large.toml", "tmp");
    setup.fileSizeLimit = kFileSizeLimit;

    const ProgramRun run = controller_sim_test::runProgram(setup);

    EXPECT_EQ(run.shellStatus(), 4) << run.out << run.err;
    EXPECT_THAT(run.err, HasSubstr("swdl.kpg"));
    EXPECT_THAT(run.err, HasSubstr("File too large"));
    EXPECT_THAT(run.out, HasSubstr("result: the run's files could not be prepared (exit 4)"));
    EXPECT_THAT(run.out, Not(HasSubstr("result: passed")));
    EXPECT_EQ(leftIn("tmp"), "");
}

}  // namespace
