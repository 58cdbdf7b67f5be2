// The client's operations run against the model of the procedures: every
// outcome of the boot-and-update server, a fault of every kind at every call
// site, procedures entered with a flag set, with contract checks and trace
// on and off; then the contract checks' own reports and a client without its
// server handles.

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "ConnectedClient.h"
#include "MemberAccess.h"
#include "procedures_model/Procedures.h"
#include "src/swdownload_action.h"
#include "standin/lang/Control.h"
#include "standin/rilk/Control.h"
#include "vorn/quorl/zel/Exceptions.h"
#include "zel_test/CaseName.h"
#include "zel_test/ControllerFixture.h"
#include "zel_test/Worker.h"

namespace {

namespace zel = vorn::quorl::zel;
namespace lang = vorn::standin::lang;
namespace model = procedures_model;
using model::Flags;
using zel::SwDownloadActionClient;
using zel_test::Call;
using zel_test::ConnectedClient;
using zel_test::Fault;
using zel_test::flagsOf;
using zel_test::Members;

constexpr const char* kSourceFile =
    "dvcstatus/zel/transition_actions/swdownload/src/swdownload_action.cpp";
constexpr const char* kDoSwDownloadName = "vorn::quorl::zel::SwDownloadActionClient::doSwDownload";
constexpr const char* kDoStartAplicationName =
    "vorn::quorl::zel::SwDownloadActionClient::doStartAplication";
constexpr const char* kStartPostcondition =
    "post-condition failure: (mActionDoneRestartRequired && !mActionDone) || "
    "(!mActionDoneRestartRequired && mActionDone) || "
    "(!mActionDoneRestartRequired && !mActionDone)";
constexpr int kUpgradeErrorCode = 3;

// One run of an operation: the model's procedure, the flags on entry and the
// armed faults; what must follow comes from the model.
struct ExecutionCase {
    std::string name;
    const model::Procedure* procedure;
    Flags entry;
    std::vector<model::ArmedFault> faults;
};

void PrintTo(const ExecutionCase& c, std::ostream* out) { *out << c.name; }

struct Mode {
    const char* name;
    bool checks;
    bool trace;
};

void PrintTo(const Mode& mode, std::ostream* out) { *out << mode.name; }

// clang-format off
const std::vector<Mode> kAllModes = {
    // name              checks  trace
    {"plain",            false,  true},
    {"quiet",            false,  false},
    {"checked",          true,   true},
    {"checkedQuiet",     true,   false},
};
// clang-format on
const std::vector<Mode> kChecksOffModes = {kAllModes[0], kAllModes[1]};

class Execution : public ConnectedClient,
                  public testing::WithParamInterface<std::tuple<ExecutionCase, Mode>> {};

TEST_P(Execution, AsModelled) {
    // Named references rather than a structured binding, which a C++17
    // lambda cannot capture.
    const ExecutionCase& c = std::get<0>(GetParam());
    const Mode& mode = std::get<1>(GetParam());
    const model::Procedure& p = *c.procedure;
    lang::setContractChecks(mode.checks);
    vorn::standin::rilk::setTraceThreshold(mode.trace ? 2 : 0);
    sim.state.installRequired = p.installRequired;
    sim.state.applicationStarted = p.applicationStarted;
    zel_test::setFlags(*sut, c.entry.actionDone, c.entry.restartRequired);
    for (const model::ArmedFault& fault : c.faults) {
        sim.armFault(zel_test::toFault(fault));
    }

    const model::Outcome outcome =
        model::runToOutcome([&] { zel_test::drive(p.operation, *sut, completions.callback()); });

    model::Situation situation;
    situation.flags = c.entry;
    situation.checks = mode.checks;
    situation.trace = mode.trace;
    const model::Expectation expected = model::expect(p, situation, c.faults);
    EXPECT_EQ(sim.events(), expected.events);
    EXPECT_EQ(outcome, expected.outcome);
    EXPECT_EQ(flagsOf(*sut), expected.flags);
    EXPECT_EQ(sim.state.installRequired, expected.toldInstallRequired.value_or(p.installRequired));
    EXPECT_TRUE(zel_test::lockIsFree(*sut));
    EXPECT_EQ(lang::liveGuards(), 0);
    ASSERT_TRUE(zel_test::drain(worker()));
    const bool completes = expected.posted && expected.outcome.returned();
    EXPECT_EQ(completions.runs().size(), completes ? 1U : 0U);
}

// The completion log is a member of the fixture; a callback that the worker
// still holds when the test body ends must have run before the log goes.
TEST_F(ConnectedClient, CompletionStillQueuedWhenATestEndsRunsBeforeTheLogGoes) {
    zel_test::WorkerGate gate(worker());
    ASSERT_TRUE(gate.waitUntilHeld());

    sut->executeAction(0, completions.callback());

    EXPECT_TRUE(completions.runs().empty());
    // The gate opens as the body ends; the fixture's destructor drains.
}

std::vector<ExecutionCase> faultTable(const model::Procedure& p) {
    std::vector<ExecutionCase> cases;
    for (model::FaultCase& fault : model::faultsAtEveryCall(p)) {
        cases.push_back({std::move(fault.name), &p, Flags{}, std::move(fault.faults)});
    }
    return cases;
}

// A fault at the procedure's main call that its handler of `handled` catches.
model::ArmedFault atMainCall(const model::Procedure& p, model::Handled handled) {
    return {p.mainCall, 1, model::handlerTrigger(handled, kUpgradeErrorCode)};
}

using model::Handled;
const Flags kNone{false, false};
const Flags kDone{true, false};
const Flags kRestart{false, true};
const Flags kBoth{true, true};

const std::vector<ExecutionCase> kUnfaulted = {
    {"upgradeCompletes", &model::upgrade(), kNone, {}},
    {"startIsSent", &model::start(), kNone, {}},
};

// With checks off a procedure entered with a flag set does all its work; it
// only ever sets flags, except for NoEswInstalled, which clears both. With
// checks on the same entries stop at a pre-condition.
const model::Procedure& kUpgrade = model::upgrade();
const model::Procedure& kStart = model::start();
// clang-format off
const std::vector<ExecutionCase> kEnteredWithFlagSet = {
    // name                     procedure  entry     faults
    {"upgradeEnteredDone",      &kUpgrade, kDone,    {}},
    {"upgradeEnteredRestart",   &kUpgrade, kRestart, {}},
    {"upgradeBootUDRestart",    &kUpgrade, kRestart, {atMainCall(kUpgrade, Handled::bootUD)}},
    {"startEnteredDone",        &kStart,   kDone,    {}},
    {"startEnteredRestart",     &kStart,   kRestart, {}},
    {"startNoEswRestart",       &kStart,   kRestart, {atMainCall(kStart, Handled::noEswInstalled)}},
    {"startNoEswBoth",          &kStart,   kBoth,    {atMainCall(kStart, Handled::noEswInstalled)}},
    {"startBootUDRestart",      &kStart,   kRestart, {atMainCall(kStart, Handled::bootUD)}},
};
// clang-format on

// The start-application handlers entered with a flag set, each of their
// server calls failing: with checks off a flag write moved before or after
// the server call shows in the flags.
std::vector<ExecutionCase> startHandlersEnteredWithAFlag() {
    std::vector<ExecutionCase> cases;
    const model::Raise failure = model::exceptionKinds()[5];  // std::runtime_error
    for (const auto& [entryName, entry] :
         {std::pair{"Done", kDone}, std::pair{"Restart", kRestart}, std::pair{"Both", kBoth}}) {
        for (model::FaultCase& c : model::faultsAtEveryCall(kStart)) {
            const bool inHandler = c.faults.size() == 2;
            if (inHandler && c.faults.front().raise.name == failure.name) {
                cases.push_back({c.name + "_with" + entryName, &kStart, entry, c.faults});
            }
        }
    }
    return cases;
}

INSTANTIATE_TEST_SUITE_P(Unfaulted, Execution,
                         testing::Combine(testing::ValuesIn(kUnfaulted),
                                          testing::ValuesIn(kAllModes)),
                         zel_test::CaseName());
INSTANTIATE_TEST_SUITE_P(UpgradeFaults, Execution,
                         testing::Combine(testing::ValuesIn(faultTable(kUpgrade)),
                                          testing::ValuesIn(kAllModes)),
                         zel_test::CaseName());
INSTANTIATE_TEST_SUITE_P(StartFaults, Execution,
                         testing::Combine(testing::ValuesIn(faultTable(kStart)),
                                          testing::ValuesIn(kAllModes)),
                         zel_test::CaseName());
// Contract checks play no part in these three; trace only in evaluateState.
INSTANTIATE_TEST_SUITE_P(ConnectFaults, Execution,
                         testing::Combine(testing::ValuesIn(faultTable(model::connect())),
                                          testing::Values(kAllModes[0])),
                         zel_test::CaseName());
INSTANTIATE_TEST_SUITE_P(DisconnectFaults, Execution,
                         testing::Combine(testing::ValuesIn(faultTable(model::disconnect())),
                                          testing::Values(kAllModes[0])),
                         zel_test::CaseName());
INSTANTIATE_TEST_SUITE_P(
    EvaluateStateFaults, Execution,
    testing::Combine(testing::ValuesIn(faultTable(model::evaluateStateAsksBoth())),
                     testing::ValuesIn(kChecksOffModes)),
    zel_test::CaseName());
INSTANTIATE_TEST_SUITE_P(FlagSetOnEntry, Execution,
                         testing::Combine(testing::ValuesIn(kEnteredWithFlagSet),
                                          testing::ValuesIn(kAllModes)),
                         zel_test::CaseName());
INSTANTIATE_TEST_SUITE_P(FlagInHandler, Execution,
                         testing::Combine(testing::ValuesIn(startHandlersEnteredWithAFlag()),
                                          testing::ValuesIn(kChecksOffModes)),
                         zel_test::CaseName());

// ---------------------------------------------------------------------------
// Contract checks on: a violated pre-condition stops the procedure before any
// server call.

struct PreconditionCase {
    const char* name;
    bool installRequired;
    Flags flagsOnEntry;
    const char* function;
    const char* message;
};

void PrintTo(const PreconditionCase& c, std::ostream* out) { *out << c.name; }

constexpr const char* kNotDone = "pre-condition failure: !mActionDone";
constexpr const char* kNotRestart = "pre-condition failure: !mActionDoneRestartRequired";

// clang-format off
const std::vector<PreconditionCase> kPreconditionCases = {
    // name                                      upgrade  entry     function                 message
    {"startWithDoneFailsItsSecondCheck",         false,   kDone,    kDoStartAplicationName,  kNotDone},
    {"startWithRestartFailsItsFirstCheck",       false,   kRestart, kDoStartAplicationName,  kNotRestart},
    {"startWithBothFailsItsFirstCheck",          false,   kBoth,    kDoStartAplicationName,  kNotRestart},
    {"upgradeWithDoneFailsItsFirstCheck",        true,    kDone,    kDoSwDownloadName,       kNotDone},
    {"upgradeWithRestartFailsItsSecondCheck",    true,    kRestart, kDoSwDownloadName,       kNotRestart},
    {"upgradeWithBothFailsItsFirstCheck",        true,    kBoth,    kDoSwDownloadName,       kNotDone},
};
// clang-format on

class PreconditionViolation : public ConnectedClient,
                              public testing::WithParamInterface<PreconditionCase> {};

TEST_P(PreconditionViolation, ReachesFatalBeforeAnyServerCall) {
    const PreconditionCase& c = GetParam();
    lang::setContractChecks(true);
    sim.state.installRequired = c.installRequired;
    zel_test::setFlags(*sut, c.flagsOnEntry.actionDone, c.flagsOnEntry.restartRequired);

    std::optional<lang::ContractViolation> violation;
    try {
        sut->executeAction(0, completions.callback());
    } catch (const lang::ContractViolation& raised) {
        violation = raised;
    }

    ASSERT_TRUE(violation.has_value());
    EXPECT_EQ(violation->component, "ZEL");
    EXPECT_EQ(violation->file, kSourceFile);
    EXPECT_EQ(violation->function, c.function);
    EXPECT_GT(violation->line, 0);
    EXPECT_EQ(violation->message, c.message);
    EXPECT_EQ(sim.events(), (std::vector<std::string>{"ConfigServer.isEswInstallRequired()",
                                                      std::string("contract ") + c.message}));
    EXPECT_EQ(flagsOf(*sut), c.flagsOnEntry);
    EXPECT_EQ(lang::liveGuards(), 0);
    EXPECT_TRUE(zel_test::lockIsFree(*sut));
    ASSERT_TRUE(zel_test::drain(worker()));
    EXPECT_TRUE(completions.runs().empty());
}

INSTANTIATE_TEST_SUITE_P(Procedures, PreconditionViolation, testing::ValuesIn(kPreconditionCases),
                         zel_test::CaseName());

// Each check reports its own line, in the order in which the checks run.
struct CheckLines {
    int first;
    int second;
    int post;
};

class ContractCheckLines : public ConnectedClient {
protected:
    int lineOfViolation(bool installRequired, Flags entry, const std::vector<Fault>& faults = {}) {
        sim.state.installRequired = installRequired;
        zel_test::setFlags(*sut, entry.actionDone, entry.restartRequired);
        for (const Fault& fault : faults) {
            sim.armFault(fault);
        }
        try {
            sut->executeAction(0, completions.callback());
        } catch (const lang::ContractViolation& violation) {
            return violation.line;
        }
        ADD_FAILURE() << "no contract violation";
        return 0;
    }
};

TEST_F(ContractCheckLines, FirstCheckLiesBeforeSecondAndPostconditionLast) {
    lang::setContractChecks(true);

    const CheckLines upgrade = {
        lineOfViolation(true, kDone), lineOfViolation(true, kRestart),
        lineOfViolation(true, kNone,
                        {{Call::notifySwDownloadDone,
                          zel_test::raise<zel::BootUDException>(kUpgradeErrorCode)}})};
    // Checks are switched on only once startApplication has run, so that the
    // procedure can be entered with the restart flag set.
    lang::setContractChecks(false);
    const int startPost = lineOfViolation(
        false, kRestart, {{Call::startApplication, [] { lang::setContractChecks(true); }}});
    const CheckLines start = {lineOfViolation(false, kRestart), lineOfViolation(false, kDone),
                              startPost};

    EXPECT_GT(upgrade.first, 0);
    EXPECT_LT(upgrade.first, upgrade.second);
    EXPECT_LT(upgrade.second, upgrade.post);
    EXPECT_GT(start.first, 0);
    EXPECT_LT(start.first, start.second);
    EXPECT_LT(start.second, start.post);
    EXPECT_EQ(lang::liveGuards(), 0);
}

TEST_F(ConnectedClient, StartPostconditionRejectsBothFlagsWithItsFullText) {
    sim.state.installRequired = false;
    zel_test::setFlags(*sut, false, true);
    lang::setContractChecks(false);
    // The "fault" switches checks on while the procedure runs and raises nothing.
    sim.armFault(Call::startApplication, [] { lang::setContractChecks(true); });

    const std::string outcome =
        zel_test::runToOutcomeText([&] { sut->executeAction(0, completions.callback()); });

    EXPECT_EQ(outcome, std::string("ContractViolation: ") + kStartPostcondition);
    EXPECT_EQ(sim.events(),
              (std::vector<std::string>{
                  "ConfigServer.isEswInstallRequired()", "BootAndUDServer.startApplication()",
                  "raise at startApplication", "trace/2 Start application sent to ESW",
                  std::string("contract ") + kStartPostcondition}));
    EXPECT_EQ(flagsOf(*sut), (Flags{true, true}));
    EXPECT_EQ(lang::liveGuards(), 0);
    ASSERT_TRUE(zel_test::drain(worker()));
    EXPECT_TRUE(completions.runs().empty());
}

// ---------------------------------------------------------------------------
// Without its server handles a procedure raises std::logic_error once its
// pre-conditions hold, before it calls any server.

struct NotConnectedCase {
    const char* name;
    bool installRequired;
    bool connectedBefore;
};

void PrintTo(const NotConnectedCase& c, std::ostream* out) { *out << c.name; }

class NotConnected : public testing::TestWithParam<NotConnectedCase> {};

TEST_P(NotConnected, RaisesLogicErrorAndCallsNoServer) {
    const NotConnectedCase& c = GetParam();
    zel_test::ControllerFixture sim;
    sim.state.installRequired = c.installRequired;
    const auto sut = std::make_shared<SwDownloadActionClient>();
    zel_test::CompletionLog completions(*Members::service(*sut).mActiveObject);
    if (c.connectedBefore) {
        sut->connect();
        sut->disconnect();
    }
    lang::setContractChecks(true);
    sim.clearEvents();

    const std::string outcome =
        zel_test::runToOutcomeText([&] { sut->executeAction(0, completions.callback()); });

    EXPECT_EQ(outcome.rfind("std::logic_error: software-download action is not connected", 0), 0U)
        << outcome;
    EXPECT_EQ(sim.events(), std::vector<std::string>{"ConfigServer.isEswInstallRequired()"});
    EXPECT_EQ(flagsOf(*sut), Flags{});
    EXPECT_EQ(lang::liveGuards(), 0);
    EXPECT_TRUE(zel_test::lockIsFree(*sut));
    ASSERT_TRUE(zel_test::drain(*Members::service(*sut).mActiveObject));
    EXPECT_TRUE(completions.runs().empty());
}

INSTANTIATE_TEST_SUITE_P(Procedures, NotConnected,
                         testing::Values(NotConnectedCase{"upgradeNeverConnected", true, false},
                                         NotConnectedCase{"upgradeAfterDisconnect", true, true},
                                         NotConnectedCase{"startNeverConnected", false, false},
                                         NotConnectedCase{"startAfterDisconnect", false, true}),
                         zel_test::CaseName());

}  // namespace
