// A plug-in that misbehaves: whatever it does inside the run's process (exit,
// abort, hang, leave a process behind, flood its messages, forge a result on
// every descriptor), the run's verdict is its supervisor's, never a pass it
// did not earn, in a single run and in a suite, and nothing is left in TMPDIR.

#include <signal.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <optional>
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
                           "--scenario", "./scenario.toml"});
        // A time limit for the runs that hang only: under a sanitizer a run
        // that goes on takes longer than a second.
        if (std::string(GetParam().verdict) == "timed-out") {
            setup.args.insert(setup.args.end(), {"--timeout", "1"});
        }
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
    if (!controller_sim_test::emulator().empty()) {
        GTEST_SKIP() << "a suite's runs start the program again, which the emulator cannot";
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
    if (!controller_sim_test::emulator().empty()) {
        GTEST_SKIP() << "a suite's runs start the program again, which the emulator cannot";
    }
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

namespace {

// What stands at the report's path before the suite runs.
enum class AtPath { nothing, staleReport, directory, fifo, device, linkToFile, linkToFifo };

struct ReportCase {
    std::string name;
    const char* path;  // --junit's value, in the case's directory
    AtPath at;
    int exitCode;
    bool runs;     // the scenarios run (else the path is refused first)
    bool written;  // a report is there afterwards
    std::optional<rlim_t> fileSizeLimit;
};

void PrintTo(const ReportCase& sample, std::ostream* out) { *out << sample.name; }

class ReportPath : public ::testing::TestWithParam<ReportCase> {};

// The report goes only where a regular file may be, is checked before the
// first run, and a failed write leaves no report, not even an older one.
TEST_P(ReportPath, IsARegularFileOrRefusedBeforeTheRuns) {
    if (!controller_sim_test::emulator().empty()) {
        GTEST_SKIP() << "a suite's runs start the program again, which the emulator cannot";
    }
    const ReportCase& sample = GetParam();
    const fs::path root =
        fs::path(::testing::TempDir()) /
        ("controller-sim-report-" + std::to_string(::getpid()) + "-" + sample.name);
    fs::remove_all(root);
    fs::create_directories(root / "tmp");
    std::ofstream(root / "scenario.toml") << kPasses;
    const fs::path report = root / "report.xml";
    switch (sample.at) {
        case AtPath::nothing:
            break;
        case AtPath::staleReport:
            std::ofstream(report) << "an older report";
            break;
        case AtPath::directory:
            fs::create_directory(report);
            break;
        case AtPath::fifo:
            ASSERT_EQ(::mkfifo(report.c_str(), 0600), 0);
            break;
        case AtPath::device:
            // A node of its own, never the machine's: only root can make one.
            if (::mknod(report.c_str(), S_IFCHR | 0600, makedev(1, 3)) != 0) {
                GTEST_SKIP() << "making a device node needs root";
            }
            break;
        case AtPath::linkToFile:
            std::ofstream(root / "target.xml") << "an older report";
            fs::create_symlink("target.xml", report);
            break;
        case AtPath::linkToFifo:
            ASSERT_EQ(::mkfifo((root / "pipe").c_str(), 0600), 0);
            fs::create_symlink("pipe", report);
            break;
    }
    const fs::file_type before = fs::symlink_status(report).type();

    ProgramSetup setup;
    const std::string emulator = controller_sim_test::emulator();
    if (!emulator.empty()) {
        setup.args.push_back(emulator);
    }
    setup.args.insert(setup.args.end(), {CONTROLLER_SIM_PROGRAM, "--plugin", CONTROLLER_SIM_PLUGIN,
                                         "--junit", sample.path, "./scenario.toml"});
    setup.environment = {"TMPDIR=" + (root / "tmp").string()};
    setup.workingDirectory = root.string();
    setup.fileSizeLimit = sample.fileSizeLimit;
    setup.limit = std::chrono::seconds(20);
    const ProgramRun run = controller_sim_test::runProgram(setup);

    EXPECT_EQ(run.shellStatus(), sample.exitCode) << run.out << run.err;
    EXPECT_EQ(run.out.find("./scenario.toml") != std::string::npos, sample.runs) << run.out;
    if (sample.at == AtPath::linkToFile) {
        EXPECT_TRUE(fs::is_symlink(report)) << "the link the user named was replaced";
        std::ifstream in(root / "target.xml");
        std::stringstream text;
        text << in.rdbuf();
        EXPECT_NE(text.str().find("<testsuites"), std::string::npos) << text.str();
    } else if (sample.written) {
        EXPECT_TRUE(fs::is_regular_file(report));
    } else if (sample.at == AtPath::nothing || sample.at == AtPath::staleReport) {
        EXPECT_FALSE(fs::exists(report)) << "a report is left after a failed write";
    } else {
        EXPECT_EQ(fs::symlink_status(report).type(), before) << "what stood there was replaced";
    }
    EXPECT_NE(run.err.find(sample.exitCode == 0 ? "" : "--junit"), std::string::npos) << run.err;
    std::error_code ignored;
    fs::remove_all(root, ignored);
}

// clang-format off
INSTANTIATE_TEST_SUITE_P(
    Cases, ReportPath,
    ::testing::Values(
        //         name               path          at what               exit runs   written fileSizeLimit
        ReportCase{"new_file",        "report.xml", AtPath::nothing,      0,   true,  true,   std::nullopt},
        ReportCase{"stale_report",    "report.xml", AtPath::staleReport,  0,   true,  true,   std::nullopt},
        ReportCase{"empty",           "",           AtPath::nothing,      2,   false, false,  std::nullopt},
        ReportCase{"directory",       "report.xml", AtPath::directory,    5,   false, false,  std::nullopt},
        ReportCase{"fifo",            "report.xml", AtPath::fifo,         5,   false, false,  std::nullopt},
        ReportCase{"device",          "report.xml", AtPath::device,       5,   false, false,  std::nullopt},
        ReportCase{"link_to_a_file",  "report.xml", AtPath::linkToFile,   0,   true,  true,   std::nullopt},
        ReportCase{"link_to_a_fifo",  "report.xml", AtPath::linkToFifo,   5,   false, false,  std::nullopt},
        ReportCase{"no_directory",    "none/report.xml", AtPath::nothing, 5,   false, false,  std::nullopt},
        // A write that fails (here beyond the file size limit, as on a full
        // disk) takes the older report away too.
        ReportCase{"write_fails",     "report.xml", AtPath::staleReport,  5,   true,  false,  rlim_t{1024}}),
    zel_test::CaseName{});
// clang-format on

}  // namespace

namespace {

// Every entry of a suite's directory named as a scenario is run or counted
// as one that could not run, with what it is.
TEST(SuiteDirectory, CountsEveryEntryNamedAsAScenario) {
    if (!controller_sim_test::emulator().empty()) {
        GTEST_SKIP() << "a suite's runs start the program again, which the emulator cannot";
    }
    const fs::path root = fs::path(::testing::TempDir()) /
                          ("controller-sim-suite-entries-" + std::to_string(::getpid()));
    fs::remove_all(root);
    fs::create_directories(root / "suite" / "directory.toml");
    fs::create_directories(root / "tmp");
    std::ofstream(root / "suite" / "runs.toml") << kPasses;
    std::ofstream(root / "suite" / "README") << "not a scenario";
    ASSERT_EQ(::mkfifo((root / "suite" / "fifo.toml").c_str(), 0600), 0);
    fs::create_symlink("nothing", root / "suite" / "dangling.toml");
    fs::create_symlink("loop.toml", root / "suite" / "loop.toml");

    ProgramSetup setup;
    const std::string emulator = controller_sim_test::emulator();
    if (!emulator.empty()) {
        setup.args.push_back(emulator);
    }
    setup.args.insert(setup.args.end(), {CONTROLLER_SIM_PROGRAM, "--plugin", CONTROLLER_SIM_PLUGIN,
                                         "--junit", "report.xml", "./suite"});
    setup.environment = {"TMPDIR=" + (root / "tmp").string()};
    setup.workingDirectory = root.string();
    setup.limit = std::chrono::seconds(20);
    const ProgramRun run = controller_sim_test::runProgram(setup);

    EXPECT_EQ(run.shellStatus(), 2) << run.out << run.err;
    for (const char* line :
         {"./suite/dangling.toml is a symbolic link to nothing",
          "./suite/directory.toml is a directory, not a scenario file",
          "./suite/fifo.toml is a FIFO, not a scenario file",
          "./suite/loop.toml is a loop of symbolic links", "1 of 5 scenarios passed"}) {
        EXPECT_NE(run.out.find(line), std::string::npos) << line << "\n" << run.out;
    }
    std::ifstream in(root / "report.xml");
    std::stringstream report;
    report << in.rdbuf();
    EXPECT_NE(report.str().find("tests=\"5\" failures=\"0\" errors=\"4\""), std::string::npos)
        << report.str();
    std::error_code ignored;
    fs::remove_all(root, ignored);
}

}  // namespace

namespace {

// --events-fd takes a descriptor open for writing, and a write that fails
// there fails the run, as one to stdout does.
TEST(EventsDescriptor, IsWritableAndItsFailureFailsTheRun) {
    if (!controller_sim_test::emulator().empty()) {
        GTEST_SKIP() << "the shell that opens the descriptor runs the program natively";
    }
    const fs::path root =
        fs::path(::testing::TempDir()) / ("controller-sim-events-fd-" + std::to_string(::getpid()));
    fs::remove_all(root);
    fs::create_directories(root / "tmp");
    std::ofstream(root / "read-only") << "";
    const auto run = [&](const std::string& redirection) {
        ProgramSetup setup;
        setup.args = {"/bin/sh", "-c",
                      std::string("exec \"$0\" --plugin \"$1\" --events-fd 5 ") + redirection,
                      CONTROLLER_SIM_PROGRAM, CONTROLLER_SIM_PLUGIN};
        setup.environment = {"TMPDIR=" + (root / "tmp").string()};
        setup.workingDirectory = root.string();
        return controller_sim_test::runProgram(setup);
    };

    const ProgramRun readOnly = run("5<read-only");
    EXPECT_EQ(readOnly.shellStatus(), 2) << readOnly.err;
    EXPECT_NE(readOnly.err.find("open for reading only"), std::string::npos) << readOnly.err;

    // A full disk of its own: a node made for the test, never the machine's.
    if (::mknod((root / "full").c_str(), S_IFCHR | 0600, makedev(1, 7)) == 0) {
        const ProgramRun full = run("5>full");
        EXPECT_EQ(full.shellStatus(), 5) << full.err;
        EXPECT_NE(full.err.find("cannot write the events to the descriptor of --events-fd"),
                  std::string::npos)
            << full.err;
    }
    EXPECT_TRUE(fs::is_empty(root / "tmp"));
    std::error_code ignored;
    fs::remove_all(root, ignored);
}

}  // namespace

namespace {

// A scenario's own time limit stops a run that hangs, without --timeout.
TEST(ScenarioTimeLimit, StopsARunThatHangs) {
    const fs::path root = fs::path(::testing::TempDir()) /
                          ("controller-sim-scenario-timeout-" + std::to_string(::getpid()));
    fs::remove_all(root);
    fs::create_directories(root / "tmp");
    std::ofstream(root / "scenario.toml") << "timeout = 1\n" << kPasses;
    ProgramSetup setup;
    const std::string emulator = controller_sim_test::emulator();
    if (!emulator.empty()) {
        setup.args.push_back(emulator);
    }
    setup.args.insert(setup.args.end(), {CONTROLLER_SIM_PROGRAM, "--plugin",
                                         CONTROLLER_SIM_MISBEHAVING_PLUGIN, "./scenario.toml"});
    setup.environment = {"TMPDIR=" + (root / "tmp").string(), "CONTROLLER_SIM_MISBEHAVE=hang"};
    setup.workingDirectory = root.string();
    setup.limit = std::chrono::seconds(20);
    const ProgramRun run = controller_sim_test::runProgram(setup);
    EXPECT_EQ(run.shellStatus(), 9) << run.out << run.err;
    EXPECT_NE(run.out.find("result: timed out"), std::string::npos) << run.out;
    EXPECT_TRUE(fs::is_empty(root / "tmp"));
    std::error_code ignored;
    fs::remove_all(root, ignored);
}

}  // namespace
