// The model of the procedures, read against logs written out by hand: each
// outcome of the main call, a failed contract check, a fault that escapes.

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "procedures_model/Procedures.h"
#include "zel_test/CaseName.h"

namespace {

namespace model = procedures_model;
using model::Flags;
using model::Handled;

// Error code put into the raised faults. The expected logs spell it out as "reportBootUDError(3)",
// so a change here must be made there too.
constexpr int kCode = 3;

// The events shared by the upgrade cases, up to the main call, installFile, whose outcome decides
// what follows. It must stay above kOutcomes: that table is filled through upgradeThen, and
// globals in one source file are initialized in the order of their definitions.
const std::vector<std::string> kUpgradeStart = {
    "ConfigServer.isEswInstallRequired()",
    "SwdlServer.setSwDownloadActive(true)",
    "trace/2 starting esw firmware upgrade",
    "ConfigServer.getSwdlDirectory()",
    "ConfigServer.getInstallArgument()",
    "BootAndUDServer.installFile(\"/var/swdl\", \"swdl.kpg\", 42)"};

// Works on a copy, so the shared start stays unchanged for the next row.
std::vector<std::string> upgradeThen(const std::vector<std::string>& afterInstallFile) {
    std::vector<std::string> events = kUpgradeStart;
    events.insert(events.end(), afterInstallFile.begin(), afterInstallFile.end());
    return events;
}

struct OutcomeCase {
    std::string name;
    bool upgrade;
    // Empty when the main call returns normally; otherwise the handler that its exception should
    // reach.
    std::optional<Handled> mainCallRaises;
    std::vector<std::string> events;
    Flags flags;
};

// Found by GoogleTest through the argument's namespace, so it must stay in the same namespace as
// OutcomeCase. A failure then shows the case name instead of raw bytes.
void PrintTo(const OutcomeCase& c, std::ostream* out) { *out << c.name; }

// Each row ends with the post, whether or not the main call raised. The upgrade rows also switch
// the download off just before it. The install-required mark is cleared after success and after a
// failed installation, but not after a restart request or a boot error, where no such event is
// listed.
const std::vector<OutcomeCase> kOutcomes = {
    {"installFileReturns",
     true,
     std::nullopt,
     upgradeThen({"sds-event/5 ", "ConfigServer.setEswInstallRequired(false)",
                  "ConfigServer.notifySwDownloadDone()", "trace/2 esw firmware upgrade succesfull",
                  "SwdlServer.setSwDownloadActive(false)", "ActiveObject.post"}),
     {false, true}},
    {"installFileRaisesRestartDownload",
     true,
     Handled::restartDownload,
     upgradeThen({"raise at installFile", "trace/2 esw firmware upgrade needs to be restarted",
                  "SwdlServer.setSwDownloadActive(false)", "ActiveObject.post"}),
     {false, true}},
    {"installFileRaisesEswInstallationFailed",
     true,
     Handled::eswInstallationFailed,
     upgradeThen({"raise at installFile", "sds-msg/11964 Unable to install file",
                  "ConfigServer.setEswInstallRequired(false)",
                  "ConfigServer.notifySwDownloadDone()",
                  "trace/2 esw software download successful but firmware upgrade failed",
                  "SwdlServer.setSwDownloadActive(false)", "ActiveObject.post"}),
     {false, true}},
    {"installFileRaisesBootUD",
     true,
     Handled::bootUD,
     upgradeThen({"raise at installFile", "sds-msg/11964 Unable to install file",
                  "ConfigServer.reportBootUDError(3)", "trace/2 esw firmware upgrade failed",
                  "SwdlServer.setSwDownloadActive(false)", "ActiveObject.post"}),
     {true, false}},
    {"startApplicationReturns",
     false,
     std::nullopt,
     {"ConfigServer.isEswInstallRequired()", "BootAndUDServer.startApplication()",
      "trace/2 Start application sent to ESW", "ActiveObject.post"},
     {true, false}},
    {"startApplicationRaisesNoEswInstalled",
     false,
     Handled::noEswInstalled,
     {"ConfigServer.isEswInstallRequired()", "BootAndUDServer.startApplication()",
      "raise at startApplication", "trace/2 Start application indicates ESW install required",
      "ConfigServer.setEswInstallRequired(true)", "ActiveObject.post"},
     {false, false}},
    {"startApplicationRaisesBootUD",
     false,
     Handled::bootUD,
     {"ConfigServer.isEswInstallRequired()", "BootAndUDServer.startApplication()",
      "raise at startApplication", "trace/2 Unable to send start application",
      "ConfigServer.reportBootUDError(3)", "ActiveObject.post"},
     {true, false}},
};

class ModelOutcome : public testing::TestWithParam<OutcomeCase> {};

TEST_P(ModelOutcome, IsTheLogWrittenOutByHand) {
    const OutcomeCase& c = GetParam();
    const model::Procedure& p = c.upgrade ? model::upgrade() : model::start();
    std::vector<model::ArmedFault> faults;
    if (c.mainCallRaises) {
        faults.push_back({p.mainCall, 1, model::handlerTrigger(*c.mainCallRaises, kCode)});
    }

    const model::Expectation expected = model::expect(p, model::Situation{}, faults);

    EXPECT_EQ(expected.events, c.events);
    EXPECT_EQ(expected.flags, c.flags);
    EXPECT_TRUE(expected.outcome.returned()) << expected.outcome;
    EXPECT_TRUE(expected.posted);
}

// A new row in kOutcomes becomes a test without further registration.
INSTANTIATE_TEST_SUITE_P(MainCall, ModelOutcome, testing::ValuesIn(kOutcomes),
                         zel_test::CaseName());

TEST(Model, ChecksOnStopAtTheFirstFailingCheck) {
    model::Situation situation;
    situation.checks = true;
    // With both flags set, either procedure meets a check that fails: upgrade stops at
    // !mActionDone, start at !mActionDoneRestartRequired.
    situation.flags = {true, true};

    const model::Expectation upgrade = model::expect(model::upgrade(), situation);
    const model::Expectation start = model::expect(model::start(), situation);

    // Nothing follows the failed check, not even setSwDownloadActive(true), so the download is not
    // marked active and the flags keep their values.
    EXPECT_EQ(upgrade.events,
              (std::vector<std::string>{"ConfigServer.isEswInstallRequired()",
                                        "contract pre-condition failure: !mActionDone"}));
    EXPECT_EQ(start.events, (std::vector<std::string>{
                                "ConfigServer.isEswInstallRequired()",
                                "contract pre-condition failure: !mActionDoneRestartRequired"}));
    EXPECT_FALSE(upgrade.posted);
    EXPECT_EQ(upgrade.flags, situation.flags);
}

TEST(Model, AFaultOutsideEveryHandlerEscapesAfterItsRaise) {
    const model::Expectation expected =
        model::expect(model::upgrade(), model::Situation{},
                      {{model::Call::setSwDownloadActive, 2, model::exceptionKinds().front()}});

    EXPECT_EQ(expected.outcome,
              (model::Outcome{model::OutcomeKind::fault,
                              simulated_controller::ExceptionKind::restartDownload,
                              0,
                              {}}));
    EXPECT_EQ(expected.events.back(), "raise at setSwDownloadActive");
    EXPECT_EQ(expected.flags, (Flags{false, true}));
    EXPECT_FALSE(expected.posted);
}

}  // namespace
