// A plug-in that misbehaves: whatever it does inside the run's process (exit,
// abort, hang, leave a process behind, flood its messages, forge a result on
// every descriptor), the run's verdict is its supervisor's, never a pass it
// did not earn, in a single run and in a suite, and nothing is left in TMPDIR.

#include <signal.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "controller_sim_test/ProgramRun.h"
#include "controller_sim_test/RunConsistency.h"
#include "zel_test/CaseName.h"

namespace {

namespace fs = std::filesystem;
using controller_sim_test::ProgramRun;
using controller_sim_test::ProgramSetup;

// A scenario the real plug-in fails (it answers 2, not 1), and one it passes.
constexpr const char* kFails = "[[step]]\ntransition = 2\nanswer = 1\n";
constexpr const char* kPasses = "[[step]]\ntransition = 2\nanswer = 2\n";

struct MisbehaviourCase {
    std::string name;
    const char* misbehave;  // CONTROLLER_SIM_MISBEHAVE
    const char* scenario;   // kFails or kPasses
    const char* verdict;    // of the run, single and in a suite
    int exitCode;
    bool single;  // also run alone (a process left behind holds the test's own pipes)
};

void PrintTo(const MisbehaviourCase& sample, std::ostream* out) { *out << sample.name; }

// The verdict of the last `result` among the JSON lines of `out` ("" when none).
std::string lastVerdict(const std::string& out) {
    std::vector<std::string> unparsed;
    std::string verdict;
    for (const nlohmann::json& event : controller_sim_test::eventsOf(out, unparsed)) {
        if (controller_sim_test::text(event, "type") == "result") {
            verdict = controller_sim_test::text(event, "verdict");
        }
    }
    return verdict;
}

class Misbehaviour : public ::testing::TestWithParam<MisbehaviourCase> {
protected:
    void SetUp() override {
        mRoot =
            fs::path(::testing::TempDir()) /
            ("controller-sim-supervision-" + std::to_string(::getpid()) + "-" + GetParam().name);
        fs::remove_all(mRoot);
        fs::create_directories(mRoot / "tmp");
        std::ofstream(mRoot / "scenario.toml") << GetParam().scenario;
    }
    void TearDown() override {
        std::error_code ignored;
        fs::remove_all(mRoot, ignored);
    }

    ProgramRun run(const std::vector<std::string>& extra) const {
        ProgramSetup setup;
        const std::string emulator = controller_sim_test::emulator();
        if (!emulator.empty()) {
            setup.args.push_back(emulator);
        }
        setup.args.insert(setup.args.end(),
                          {CONTROLLER_SIM_PROGRAM, "--plugin", CONTROLLER_SIM_MISBEHAVING_PLUGIN,
                           "--scenario", "./scenario.toml", "--timeout", "1"});
        setup.args.insert(setup.args.end(), extra.begin(), extra.end());
        setup.environment = {"TMPDIR=" + (mRoot / "tmp").string(),
                             std::string("CONTROLLER_SIM_MISBEHAVE=") + GetParam().misbehave};
        setup.workingDirectory = mRoot.string();
        setup.limit = std::chrono::seconds(30);
        return controller_sim_test::runProgram(setup);
    }

    std::string leftInTmp() const {
        std::string left;
        for (const fs::directory_entry& entry : fs::directory_iterator(mRoot / "tmp")) {
            if (entry.path().filename().string().rfind("tsan.rodata.", 0) != 0) {
                left += " " + entry.path().filename().string();
            }
        }
        return left;
    }

    fs::path mRoot;
};

TEST_P(Misbehaviour, IsJudgedBySupervisorAloneAndInASuite) {
    const MisbehaviourCase& sample = GetParam();
    if (sample.single) {
        SCOPED_TRACE("single run");
        const ProgramRun alone = run({"--format", "json"});
        EXPECT_EQ(alone.shellStatus(), sample.exitCode) << alone.err;
        if (std::string(sample.misbehave) != "close-output-and-hang") {
            EXPECT_EQ(lastVerdict(alone.out), sample.verdict) << alone.out;
        }
        EXPECT_EQ(leftInTmp(), "");
    }
    SCOPED_TRACE("suite");
    const auto start = std::chrono::steady_clock::now();
    const ProgramRun suite = run({"--junit", "report.xml"});
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    EXPECT_EQ(suite.shellStatus(), sample.exitCode) << suite.out << suite.err;
    EXPECT_LT(seconds, 4.5) << "the suite waited for what its run left behind";
    std::ifstream in(mRoot / "report.xml");
    std::stringstream report;
    report << in.rdbuf();
    const bool passed = std::string(sample.verdict) == "passed";
    EXPECT_NE(report.str().find(passed ? "failures=\"0\" errors=\"0\""
                                       : "type=\"" + std::string(sample.verdict) + "\""),
              std::string::npos)
        << report.str();
    EXPECT_LT(report.str().size(), 3U << 20U) << "the run's messages are not bounded";
    EXPECT_EQ(leftInTmp(), "");
}

// clang-format off
INSTANTIATE_TEST_SUITE_P(
    Cases, Misbehaviour,
    ::testing::Values(
        //               name                     misbehave                scenario verdict        exit single
        MisbehaviourCase{"exits_0",               "exit-0",                kFails,  "no-verdict",  8,   true},
        MisbehaviourCase{"exits_0_at_exit",       "exit-0-at-exit",        kFails,  "no-verdict",  8,   true},
        MisbehaviourCase{"aborts_at_exit",        "abort-at-exit",         kPasses, "crashed",     7,   true},
        MisbehaviourCase{"aborts",                "abort",                 kPasses, "crashed",     7,   true},
        MisbehaviourCase{"hangs",                 "hang",                  kPasses, "timed-out",   9,   true},
        MisbehaviourCase{"closes_output_and_hangs", "close-output-and-hang", kPasses, "timed-out", 9,   true},
        MisbehaviourCase{"keeps_the_pipes",       "keep-the-pipes",        kPasses, "passed",      0,   false},
        MisbehaviourCase{"floods_stderr",         "flood-stderr",          kPasses, "passed",      0,   true},
        MisbehaviourCase{"writes_a_result_everywhere", "result-everywhere", kFails, "no-verdict",  8,   true}),
    zel_test::CaseName{});
// clang-format on

}  // namespace

namespace {

// A suite whose stdout is not a terminal, stopped while its last scenario
// runs: the lines of those that ended are out, and so are the summary and
// the report of what completed, the rest as not run; it ends by the signal.
TEST(StoppedSuite, KeepsWhatCompletedAndEndsBySignal) {
    const fs::path root = fs::path(::testing::TempDir()) /
                          ("controller-sim-stopped-suite-" + std::to_string(::getpid()));
    fs::remove_all(root);
    fs::create_directories(root / "suite");
    fs::create_directories(root / "tmp");
    for (const char* name : {"a.toml", "b.toml", "c.toml"}) {
        std::ofstream(root / "suite" / name) << kPasses;
    }
    // 65536 bytes at 8192 a second: far longer than the test waits.
    std::ofstream(root / "suite" / "z.toml")
        << "[controller]\ninstall_required = true\ninstall_bytes_per_second = 8192\n"
           "[package]\npayload_size = 65536\n[[step]]\ntransition = 2\nanswer = 2\n";

    ProgramSetup setup;
    const std::string emulator = controller_sim_test::emulator();
    if (!emulator.empty()) {
        setup.args.push_back(emulator);
    }
    setup.args.insert(setup.args.end(), {CONTROLLER_SIM_PROGRAM, "--plugin", CONTROLLER_SIM_PLUGIN,
                                         "-j", "1", "--junit", "report.xml", "./suite"});
    setup.environment = {"TMPDIR=" + (root / "tmp").string()};
    setup.workingDirectory = root.string();
    setup.signal = SIGTERM;
    setup.signalWhen = "./suite/c.toml";
    const ProgramRun run = controller_sim_test::runProgram(setup);

    EXPECT_EQ(run.shellStatus(), 128 + SIGTERM) << run.out << run.err;
    for (const char* line : {"./suite/a.toml", "./suite/b.toml", "./suite/c.toml"}) {
        EXPECT_NE(run.out.find(line), std::string::npos) << run.out;
    }
    EXPECT_NE(run.out.find("result: stopped by SIGTERM: 3 of 3 scenarios passed"),
              std::string::npos)
        << run.out;
    EXPECT_NE(run.out.find("1 not run (exit 143)"), std::string::npos) << run.out;
    std::ifstream in(root / "report.xml");
    std::stringstream report;
    report << in.rdbuf();
    EXPECT_NE(report.str().find("tests=\"4\""), std::string::npos) << report.str();
    EXPECT_NE(report.str().find("<testcase name=\"./suite/z.toml\""), std::string::npos);
    EXPECT_NE(report.str().find("not run: the suite was stopped by SIGTERM"), std::string::npos);
    EXPECT_TRUE(fs::is_empty(root / "tmp"));
    std::error_code ignored;
    fs::remove_all(root, ignored);
}

}  // namespace
