// Every record of every outcome of the procedures and of evaluateState, with
// all its fields: kind, level or number, text, the function that wrote it,
// the component, the file and line of its site, and the thread. Each is
// written while the operation holds the client's lock, so that the log's
// order is the order of the decisions.

#include <gtest/gtest.h>

#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "MemberAccess.h"
#include "src/swdownload_action.h"
#include "standin/lang/Control.h"
#include "standin/rilk/Control.h"
#include "vorn/quorl/zel/Exceptions.h"
#include "zel_test/CaseName.h"
#include "zel_test/ControllerFixture.h"
#include "zel_test/Worker.h"

namespace {

namespace zel = vorn::quorl::zel;
namespace rilk = vorn::standin::rilk;
using zel::SwDownloadActionClient;
using zel_test::Call;
using zel_test::Members;
using RecordKind = rilk::RecordKind;

// Compared as a whole with the file of each record, so moving or renaming the client's source
// means changing this string too.
constexpr const char* kSourceFile =
    "dvcstatus/zel/transition_actions/swdownload/src/swdownload_action.cpp";
// Qualified function names without return type or parameters, matched exactly, so a record moved
// into a helper function would fail its case.
constexpr const char* kEvaluateState = "vorn::quorl::zel::SwDownloadActionClient::evaluateState";
constexpr const char* kDoSwDownload = "vorn::quorl::zel::SwDownloadActionClient::doSwDownload";
constexpr const char* kDoStartAplication =
    "vorn::quorl::zel::SwDownloadActionClient::doStartAplication";

// Holds only what differs from record to record. Component, file and thread are the same for every
// record, so the test body checks them directly.
struct ExpectedRecord {
    RecordKind kind;
    // Trace level for a trace (2 in this table), otherwise the number of the service event or
    // message, such as 11964 for the failed installation.
    int levelOrNumber;
    const char* function;
    const char* text;
};

// For execute, installRequired picks the procedure: true leads to doSwDownload, false to
// doStartAplication.
enum class Op { evaluateState, execute };

struct RecordCase {
    const char* name;
    Op op;
    bool installRequired;
    bool applicationStarted;
    // Without a value nothing is armed and the operation runs to its normal end.
    std::optional<zel_test::Fault> fault;
    // In the order of writing and complete: one record too many fails the case just as a missing
    // one does.
    std::vector<ExpectedRecord> records;
};

// Found by argument-dependent lookup, so it must stay in the namespace of RecordCase; GoogleTest
// then prints the name rather than raw bytes.
void PrintTo(const RecordCase& c, std::ostream* out) { *out << c.name; }

// Opens all five upgrade cases, even those where installFile raises, so it must be written before
// that call. kCases copies it during static initialisation, so it has to stay defined above the
// table.
const ExpectedRecord kUpgradeStarts{RecordKind::trace, 2, kDoSwDownload,
                                    "starting esw firmware upgrade"};
// Expected from the handlers of EswInstallationFailedException and BootUDException, but not from
// that of RestartDownloadException, which writes a trace alone.
const ExpectedRecord kUnableToInstall{RecordKind::serviceMessage, 11964, kDoSwDownload,
                                      "Unable to install file"};

zel_test::Fault at(Call call, zel_test::Thrower thrower) { return {call, std::move(thrower), 1}; }

// clang-format off
const std::vector<RecordCase> kCases = {
    {"evaluateSomethingToDo", Op::evaluateState, false, false, std::nullopt,
        {{RecordKind::trace, 2, kEvaluateState, "SwDownloadActionClient has SOMETHING_TO_DO"}}},
    {"evaluateNothingToDo", Op::evaluateState, false, true, std::nullopt,
        {{RecordKind::trace, 2, kEvaluateState, "SwDownloadActionClient has NOTHING_TO_DO"}}},
    {"upgradeSucceeds", Op::execute, true, false, std::nullopt,
        {kUpgradeStarts,
         {RecordKind::serviceEvent, 5, kDoSwDownload, ""},
         {RecordKind::trace, 2, kDoSwDownload, "esw firmware upgrade succesfull"}}},
    {"upgradeToBeRestarted", Op::execute, true, false, at(Call::installFile, zel_test::raise<zel::RestartDownloadException>()),
        {kUpgradeStarts,
         {RecordKind::trace, 2, kDoSwDownload, "esw firmware upgrade needs to be restarted"}}},
    {"upgradeInstallationFailed", Op::execute, true, false, at(Call::installFile, zel_test::raise<zel::EswInstallationFailedException>()),
        {kUpgradeStarts, kUnableToInstall,
         {RecordKind::trace, 2, kDoSwDownload, "esw software download successful but firmware upgrade failed"}}},
    {"upgradeBootUD", Op::execute, true, false, at(Call::installFile, zel_test::raise<zel::BootUDException>(5)),
        {kUpgradeStarts, kUnableToInstall,
         {RecordKind::trace, 2, kDoSwDownload, "esw firmware upgrade failed"}}},
    {"upgradeEscapes", Op::execute, true, false, at(Call::installFile, zel_test::raise<std::runtime_error>("lost")),
        {kUpgradeStarts}},
    {"startSent", Op::execute, false, false, std::nullopt,
        {{RecordKind::trace, 2, kDoStartAplication, "Start application sent to ESW"}}},
    {"startNoEswInstalled", Op::execute, false, false, at(Call::startApplication, zel_test::raise<zel::NoEswInstalledException>()),
        {{RecordKind::trace, 2, kDoStartAplication, "Start application indicates ESW install required"}}},
    {"startBootUD", Op::execute, false, false, at(Call::startApplication, zel_test::raise<zel::BootUDException>(3)),
        {{RecordKind::trace, 2, kDoStartAplication, "Unable to send start application"}}},
};
// clang-format on

class RecordFields : public testing::TestWithParam<RecordCase> {};

TEST_P(RecordFields, EveryRecordCarriesAllItsFieldsAndIsWrittenUnderTheLock) {
    const RecordCase& c = GetParam();
    zel_test::ControllerFixture sim;
    vorn::standin::lang::setContractChecks(true);
    const auto sut = std::make_shared<SwDownloadActionClient>();
    sut->connect();
    sim.state.installRequired = c.installRequired;
    sim.state.applicationStarted = c.applicationStarted;
    if (c.fault) {
        sim.armFault(*c.fault);
    }
    const std::thread::id caller = std::this_thread::get_id();
    std::mutex seenMutex;
    std::vector<std::string> writtenWithoutTheLock;
    const rilk::SinkId sink = rilk::addSink([&](const rilk::Record& record) {
        if (record.thread == caller && zel_test::lockIsFree(*sut)) {
            const std::lock_guard<std::mutex> lock(seenMutex);
            writtenWithoutTheLock.push_back(record.text);
        }
    });
    const std::size_t before = sim.records().size();

    zel_test::runToOutcomeText([&] {
        if (c.op == Op::evaluateState) {
            sut->evaluateState(0);
        } else {
            sut->executeAction(0, [] {});
        }
    });

    rilk::removeSink(sink);
    ASSERT_TRUE(zel_test::drain(*Members::service(*sut).mActiveObject));
    std::vector<rilk::Record> records = sim.records();
    records.erase(records.begin(), records.begin() + static_cast<std::ptrdiff_t>(before));
    ASSERT_EQ(records.size(), c.records.size()) << sim.dump();
    for (std::size_t i = 0; i < records.size(); ++i) {
        const rilk::Record& got = records[i];
        const ExpectedRecord& want = c.records[i];
        SCOPED_TRACE("record " + std::to_string(i) + ": " + got.text);
        EXPECT_EQ(got.kind, want.kind);
        EXPECT_EQ(got.levelOrNumber, want.levelOrNumber);
        EXPECT_EQ(got.text, want.text);
        EXPECT_EQ(got.function, want.function);
        EXPECT_EQ(got.component, "ZEL");
        EXPECT_EQ(got.file, kSourceFile);
        EXPECT_GT(got.line, 0);
        EXPECT_EQ(got.thread, caller);
        if (i > 0) {
            // Each outcome's records come from sites further down the file.
            EXPECT_GT(got.line, records[i - 1].line);
        }
    }
    EXPECT_EQ(writtenWithoutTheLock, std::vector<std::string>{})
        << "records written while another thread could take the lock";
}

INSTANTIATE_TEST_SUITE_P(EveryOutcome, RecordFields, testing::ValuesIn(kCases),
                         zel_test::CaseName());

}  // namespace
