// What an expectation holds for and what its failure says: a contract
// violation named exactly, the call that raised, what the run did instead of
// an expected call or record, and relative paths that mean the same from any
// directory. Each row runs the real program on a small scenario written to
// a directory of its own.

#include <unistd.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "controller_sim_test/ProgramRun.h"
#include "zel_test/CaseName.h"

namespace {

namespace fs = std::filesystem;
using controller_sim_test::ProgramRun;
using controller_sim_test::ProgramSetup;
using ::testing::HasSubstr;

// Where a row runs the program from, and so how it names the scenario.
enum class RunFrom {
    beside,  // the scenario's directory: --scenario ./s.toml
    parent,  // the directory above it: --scenario sub/s.toml
};

struct ExpectationCase {
    const char* name;
    std::string scenario;  // sub/s.toml; {dir} stands for sub's absolute path
    RunFrom from;
    int exit;
    const char* message;  // a part of stdout; {dir} as above
};

void PrintTo(const ExpectationCase& sample, std::ostream* out) { *out << sample.name; }

// The action's checks on, an upgrade, then transition 0 without a reset:
// the start application's pre-condition !mActionDoneRestartRequired fails.
const std::string kUpgradeThenStart =
    "[lifecycle]\ncontract_checks = true\n[[step]]\ntransition = 2\n[[step]]\ntransition = 0\n";
// The configuration server is busy at evaluateState's first call.
const std::string kRefreshFails =
    "[[fault]]\noperation = \"ConfigServer.refreshState\"\nraise = \"runtime_error\"\n"
    "message = \"busy\"\n";
// An upgrade with no package: installFile raises BootUDException 3, which
// the action reports with reportBootUDError(3) and message 11964.
const std::string kUpgradeWithoutPackage =
    "[package]\nkind = \"absent\"\n[[step]]\ntransition = 2\n";
// An upgrade from the package directory "incoming" beside the scenario.
const std::string kUpgradeFromIncoming =
    "[controller]\nswdl_directory = \"incoming\"\n[[step]]\ntransition = 2\n"
    "calls = ['BootAndUDServer.installFile(\"{dir}/incoming\", \"swdl.kpg\", 7)']\n";

std::string withDirectory(std::string text, const std::string& dir) {
    for (std::size_t at = text.find("{dir}"); at != std::string::npos;
         at = text.find("{dir}", at + dir.size())) {
        text.replace(at, 5, dir);
    }
    return text;
}

class Expectation : public ::testing::TestWithParam<ExpectationCase> {
protected:
    void SetUp() override {
        mRoot =
            fs::path(::testing::TempDir()) /
            ("controller-sim-expectation-" + std::to_string(::getpid()) + "-" + GetParam().name);
        fs::remove_all(mRoot);
        fs::create_directories(mRoot / "sub" / "incoming");
        fs::create_directories(mRoot / "tmp");
    }
    void TearDown() override {
        std::error_code ignored;
        fs::remove_all(mRoot, ignored);
    }

    fs::path mRoot;
};

TEST_P(Expectation, HoldsOrSaysWhatHappened) {
    const ExpectationCase& sample = GetParam();
    const std::string dir = fs::canonical(mRoot / "sub").string();
    std::ofstream(mRoot / "sub" / "s.toml") << withDirectory(sample.scenario, dir);
    ProgramSetup setup;
    if (const std::string emulator = controller_sim_test::emulator(); !emulator.empty()) {
        setup.args.push_back(emulator);
    }
    const bool beside = sample.from == RunFrom::beside;
    setup.args.insert(setup.args.end(),
                      {CONTROLLER_SIM_PROGRAM, "--verbose", "--plugin", CONTROLLER_SIM_PLUGIN,
                       "--scenario", beside ? "./s.toml" : "sub/s.toml"});
    setup.environment = {"TMPDIR=" + (mRoot / "tmp").string()};
    setup.workingDirectory = (beside ? mRoot / "sub" : mRoot).string();

    const ProgramRun run = controller_sim_test::runProgram(setup);

    EXPECT_EQ(run.shellStatus(), sample.exit) << run.out << run.err;
    EXPECT_THAT(run.out, HasSubstr(withDirectory(sample.message, dir))) << run.err;
}

// clang-format off
const ExpectationCase kCases[] = {
    //             name                               scenario                                                                                       run from          exit  what it says
    // A contract violation is named by its kind, its whole message or its whole condition.
    ExpectationCase{"violation_condition_is_whole",     kUpgradeThenStart + "contract_violation = \"!mActionDoneRestartRequired\"\n",           RunFrom::beside,  0,    "should stop this step: pre-condition"},
    ExpectationCase{"violation_condition_part_is_not",  kUpgradeThenStart + "contract_violation = \"!mActionDone\"\n",                          RunFrom::beside,  1,    "a contract violation \"!mActionDone\" should stop this step, but another one did: pre-condition (contract violation in ZEL"},
    ExpectationCase{"violation_run_part_is_not",        kUpgradeThenStart + "[expect]\ncontract_violation = \"!mActionDone\"\n",                RunFrom::beside,  1,    "a contract violation \"!mActionDone\" should occur, but another one did: pre-condition"},
    ExpectationCase{"violation_kind_part_is_not",       kUpgradeThenStart + "[expect]\ncontract_violation = \"pre\"\n",                         RunFrom::beside,  1,    "a contract violation \"pre\" should occur, but another one did"},
    ExpectationCase{"violation_whole_message",          kUpgradeThenStart + "[expect]\ncontract_violation = \"pre-condition failure: !mActionDoneRestartRequired\"\n", RunFrom::beside, 0, "should occur: pre-condition"},
    // evaluateState raising has its own expectation; raised is executeAction's.
    ExpectationCase{"evaluate_raised_holds",            kRefreshFails + "[[step]]\ntransition = 0\nevaluate_raised = \"busy\"\n",                  RunFrom::beside,  0,    "evaluateState should raise \"busy\", raised std::runtime_error: busy"},
    ExpectationCase{"raised_names_the_call_that_raised", kRefreshFails + "[[step]]\ntransition = 0\nraised = \"busy\"\n",                          RunFrom::beside,  1,    "executeAction should raise \"busy\", but it was not called: evaluateState raised std::runtime_error: busy (say evaluate_raised"},
    ExpectationCase{"evaluate_raised_but_it_answered",  "[[step]]\ntransition = 2\nevaluate_raised = \"busy\"\n",                                      RunFrom::beside,  1,    "evaluateState should raise \"busy\", but evaluateState answered 2 (something to do)"},
    ExpectationCase{"raised_but_nothing_to_do",         "[controller]\napplication_started = true\n[[step]]\ntransition = 0\nraised = \"busy\"\n",    RunFrom::beside,  1,    "but it was not called: evaluateState answered 0 (nothing to do)"},
    // A failed call or record names the nearest one the run made, and its step.
    ExpectationCase{"nearest_call_other_arguments",     kUpgradeWithoutPackage + "calls = [\"ConfigServer.reportBootUDError(8)\"]\n",             RunFrom::beside,  1,    "call ConfigServer.reportBootUDError(8) should happen, but ConfigServer.reportBootUDError(3) was called in step 1"},
    ExpectationCase{"nearest_call_none",                "[controller]\ninstall_required = false\nesw_installed = true\n[[step]]\ntransition = 0\ncalls = [\"ConfigServer.reportBootUDError(8)\"]\n", RunFrom::beside, 1, "but no call of ConfigServer.reportBootUDError was made in this step"},
    ExpectationCase{"nearest_call_out_of_order",        kUpgradeWithoutPackage + "[expect]\ncalls = [\"ConfigServer.reportBootUDError(3)\", \"SwdlServer.setSwDownloadActive(true)\"]\n", RunFrom::beside, 1, "but SwdlServer.setSwDownloadActive(true) was called in step 1, before the calls before it"},
    ExpectationCase{"nearest_absent_call_step",         kUpgradeWithoutPackage + "[expect]\nabsent_calls = [\"ConfigServer.reportBootUDError\"]\n", RunFrom::beside, 1, "should not happen, but ConfigServer.reportBootUDError(3) was called in step 1"},
    ExpectationCase{"nearest_record_of_its_number",     kUpgradeWithoutPackage + "records = [\"sds-msg/11964 ZEL doSwDownload: no such text\"]\n", RunFrom::beside, 1, "should be written, but sds-msg/11964 ZEL doSwDownload: Unable to install file was written in step 1"},
    ExpectationCase{"nearest_record_of_its_kind",       kUpgradeWithoutPackage + "records = [\"sds-event/5\"]\n",                                 RunFrom::beside,  1,    "a record containing \"sds-event/5\" should be written, but no sds-event record was written in this step"},
    ExpectationCase{"nearest_record_by_its_words",      kUpgradeWithoutPackage + "records = [\"Unable to open file\"]\n",                         RunFrom::beside,  1,    "but sds-msg/11964 ZEL doSwDownload: Unable to install file was written in step 1"},
    // A relative swdl_directory is the scenario's, by the same path from anywhere.
    ExpectationCase{"swdl_directory_beside",            kUpgradeFromIncoming, RunFrom::beside, 0, "result: passed"},
    ExpectationCase{"swdl_directory_from_parent",       kUpgradeFromIncoming, RunFrom::parent, 0, "result: passed"},
};
// clang-format on

INSTANTIATE_TEST_SUITE_P(Rows, Expectation, ::testing::ValuesIn(kCases), zel_test::CaseName());

}  // namespace
