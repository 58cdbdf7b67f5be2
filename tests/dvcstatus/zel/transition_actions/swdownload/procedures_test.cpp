// The two procedures run through executeAction: what each outcome of the
// boot-and-update server leads to, what a failure at any server call leads
// to, the contract checks, and a client without its server handles. The
// fault table also drives connect, disconnect and evaluateState, and a last
// test proves from unfaulted runs that it faults every call site.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <map>
#include <memory>
#include <new>
#include <optional>
#include <ostream>
#include <set>
#include <stdexcept>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "ConnectedClient.h"
#include "MemberAccess.h"
#include "src/swdownload_action.h"
#include "standin/lang/Control.h"
#include "standin/rilk/Control.h"
#include "vorn/quorl/zel/Exceptions.h"
#include "zel_test/CaseName.h"
#include "zel_test/SimulatedController.h"
#include "zel_test/Worker.h"

namespace {

namespace zel = vorn::quorl::zel;
namespace lang = vorn::standin::lang;
using zel::SwDownloadActionClient;
using zel_test::Call;
using zel_test::Fault;
using zel_test::Members;
using zel_test::Thrower;

constexpr const char* kSourceFile =
    "dvcstatus/zel/transition_actions/swdownload/src/swdownload_action.cpp";
constexpr const char* kDoSwDownloadName = "vorn::quorl::zel::SwDownloadActionClient::doSwDownload";
constexpr const char* kDoStartAplicationName =
    "vorn::quorl::zel::SwDownloadActionClient::doStartAplication";
constexpr const char* kUpgradePostcondition =
    "post-condition failure: (mActionDoneRestartRequired && !mActionDone) || "
    "(!mActionDoneRestartRequired && mActionDone)";
constexpr const char* kStartPostcondition =
    "post-condition failure: (mActionDoneRestartRequired && !mActionDone) || "
    "(!mActionDoneRestartRequired && mActionDone) || "
    "(!mActionDoneRestartRequired && !mActionDone)";

// What the fakes answer by default, as the log shows it.
constexpr const char* kInstallFileCall = "bud.installFile(/var/swdl, swdl.kpg, 42)";
constexpr int kUpgradeErrorCode = 3;
constexpr int kStartErrorCode = 7;
constexpr int kInjectedErrorCode = 5;

struct Flags {
    bool actionDone = false;
    bool restartRequired = false;
};

bool operator==(const Flags& a, const Flags& b) {
    return a.actionDone == b.actionDone && a.restartRequired == b.restartRequired;
}

std::ostream& operator<<(std::ostream& out, const Flags& flags) {
    return out << "{mActionDone=" << flags.actionDone
               << ", mActionDoneRestartRequired=" << flags.restartRequired << "}";
}

Flags flagsOf(SwDownloadActionClient& client) {
    return {Members::actionDone(client), Members::restartRequired(client)};
}

// The client operation that a case drives.
enum class Operation { executeAction, connect, disconnect, evaluateState };

// One execution: what the fakes do, and everything that is seen afterwards
// with contract checks off and trace on; the test derives the other modes.
struct ExecutionCase {
    std::string name;
    bool installRequired = false;
    std::vector<Fault> faults;
    std::vector<std::string> events;
    Flags flagsAfter;
    std::string outcome = "returned";
    Flags flagsOnEntry;
    Operation operation = Operation::executeAction;
    bool applicationStarted = false;  // what the configuration server answers
    std::string faultKind{};          // the kind injected at faults[0], for the registry
};

void PrintTo(const ExecutionCase& c, std::ostream* out) { *out << c.name; }

struct Mode {
    bool checks;
    bool trace;
};

void PrintTo(const Mode& mode, std::ostream* out) {
    *out << (mode.checks ? "checksOn" : "checksOff") << "_"
         << (mode.trace ? "traceOn" : "traceOff");
}

const std::vector<Mode> kAllModes = {{false, true}, {false, false}, {true, true}, {true, false}};
const std::vector<Mode> kChecksOffModes = {{false, true}, {false, false}};

using zel_test::ConnectedClient;

std::vector<std::string> withoutTraces(std::vector<std::string> events) {
    events.erase(
        std::remove_if(events.begin(), events.end(),
                       [](const std::string& event) { return event.rfind("trace/", 0) == 0; }),
        events.end());
    return events;
}

// ---------------------------------------------------------------------------
// One test for every execution table: outcome tables, faults at every call,
// entries with a flag already set.

class Execution : public ConnectedClient,
                  public testing::WithParamInterface<std::tuple<ExecutionCase, Mode>> {};

// Runs the operation that `c` drives on `sut`; executeAction hands over a
// callback from `completions`.
void drive(const ExecutionCase& c, SwDownloadActionClient& sut,
           zel_test::CompletionLog& completions) {
    switch (c.operation) {
        case Operation::executeAction:
            sut.executeAction(0, completions.callback());
            break;
        case Operation::connect:
            sut.connect();
            break;
        case Operation::disconnect:
            sut.disconnect();
            break;
        case Operation::evaluateState:
            sut.evaluateState(0);
            break;
    }
}

TEST_P(Execution, LeavesTheExpectedTraceFlagsAndCompletion) {
    // Named references rather than a structured binding, which a C++17
    // lambda cannot capture.
    const ExecutionCase& c = std::get<0>(GetParam());
    const Mode& mode = std::get<1>(GetParam());
    lang::setContractChecks(mode.checks);
    vorn::standin::rilk::setTraceThreshold(mode.trace ? 2 : 0);
    sim.state.installRequired = c.installRequired;
    sim.state.applicationStarted = c.applicationStarted;
    zel_test::setFlags(*sut, c.flagsOnEntry.actionDone, c.flagsOnEntry.restartRequired);
    for (const Fault& fault : c.faults) {
        sim.failAt(fault);
    }

    const std::string outcome = zel_test::outcomeOf([&] { drive(c, *sut, completions); });

    std::vector<std::string> expectedEvents = mode.trace ? c.events : withoutTraces(c.events);
    std::string expectedOutcome = c.outcome;
    // With checks on, the flags that a post-condition rules out end in fatal
    // right before the post (doSwDownload: both or neither; doStartAplication: both).
    const bool postconditionViolated =
        c.installRequired ? c.flagsAfter.actionDone == c.flagsAfter.restartRequired
                          : c.flagsAfter.actionDone && c.flagsAfter.restartRequired;
    if (c.operation == Operation::executeAction && mode.checks && c.outcome == "returned" &&
        postconditionViolated) {
        const std::string message = c.installRequired ? kUpgradePostcondition : kStartPostcondition;
        ASSERT_EQ(expectedEvents.back(), "post");
        expectedEvents.back() = "contract " + message;
        expectedOutcome = "ContractViolation: " + message;
    }
    SCOPED_TRACE("events:\n" + sim.dump());
    EXPECT_EQ(sim.events(), expectedEvents);
    EXPECT_EQ(outcome, expectedOutcome);
    EXPECT_EQ(flagsOf(*sut), c.flagsAfter);
    EXPECT_TRUE(zel_test::lockIsFree(*sut));
    EXPECT_EQ(lang::liveGuards(), 0);
    ASSERT_TRUE(zel_test::drain(worker()));
    const bool completes = c.operation == Operation::executeAction && expectedOutcome == "returned";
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

std::string executionName(const testing::TestParamInfo<std::tuple<ExecutionCase, Mode>>& param) {
    const Mode& mode = std::get<1>(param.param);
    return std::get<0>(param.param).name + (mode.checks ? "_checksOn" : "_checksOff") +
           (mode.trace ? "_traceOn" : "_traceOff");
}

// ---------------------------------------------------------------------------
// Outcome tables, written out in full.

const std::vector<std::string> kUpgradeStart = {"cfg.isEswInstallRequired",
                                                "swdl.setSwDownloadActive(true)",
                                                "trace/2 starting esw firmware upgrade",
                                                "cfg.getSwdlDirectory",
                                                "cfg.getInstallArgument",
                                                kInstallFileCall};

std::vector<std::string> upgradeEvents(std::vector<std::string> afterInstallFile) {
    std::vector<std::string> events = kUpgradeStart;
    events.insert(events.end(), afterInstallFile.begin(), afterInstallFile.end());
    return events;
}

const std::vector<std::string> kUpgradeCompleted = upgradeEvents(
    {"sds-event/5 ", "cfg.setEswInstallRequired(false)", "cfg.notifySwDownloadDone",
     "trace/2 esw firmware upgrade succesfull", "swdl.setSwDownloadActive(false)", "post"});

const std::vector<std::string> kStartSent = {"cfg.isEswInstallRequired", "bud.startApplication",
                                             "trace/2 Start application sent to ESW", "post"};

const std::vector<ExecutionCase> kUpgradeOutcomes = {
    {"installFileReturns", true, {}, kUpgradeCompleted, {false, true}, "returned", {}},
    {"installFileRaisesRestartDownload",
     true,
     {{Call::installFile, zel_test::raise<zel::RestartDownloadException>()}},
     upgradeEvents({"raise at installFile", "trace/2 esw firmware upgrade needs to be restarted",
                    "swdl.setSwDownloadActive(false)", "post"}),
     {false, true},
     "returned",
     {}},
    {"installFileRaisesEswInstallationFailed",
     true,
     {{Call::installFile, zel_test::raise<zel::EswInstallationFailedException>()}},
     upgradeEvents({"raise at installFile", "sds-msg/11964 Unable to install file",
                    "cfg.setEswInstallRequired(false)", "cfg.notifySwDownloadDone",
                    "trace/2 esw software download successful but firmware upgrade failed",
                    "swdl.setSwDownloadActive(false)", "post"}),
     {false, true},
     "returned",
     {}},
    {"installFileRaisesBootUD",
     true,
     {{Call::installFile, zel_test::raise<zel::BootUDException>(kUpgradeErrorCode)}},
     upgradeEvents({"raise at installFile", "sds-msg/11964 Unable to install file",
                    "cfg.reportBootUDError(" + std::to_string(kUpgradeErrorCode) + ")",
                    "trace/2 esw firmware upgrade failed", "swdl.setSwDownloadActive(false)",
                    "post"}),
     {true, false},
     "returned",
     {}},
    {"installFileRaisesStdException",
     true,
     {{Call::installFile, zel_test::raise<std::exception>()}},
     upgradeEvents({"raise at installFile"}),
     {false, false},
     "std::exception",
     {}},
    {"installFileRaisesForeignFailure",
     true,
     {{Call::installFile, zel_test::raise<zel_test::ForeignFailure>()}},
     upgradeEvents({"raise at installFile"}),
     {false, false},
     "ForeignFailure",
     {}},
};

const std::vector<ExecutionCase> kStartOutcomes = {
    {"startApplicationReturns", false, {}, kStartSent, {true, false}, "returned", {}},
    {"startApplicationRaisesNoEswInstalled",
     false,
     {{Call::startApplication, zel_test::raise<zel::NoEswInstalledException>()}},
     {"cfg.isEswInstallRequired", "bud.startApplication", "raise at startApplication",
      "trace/2 Start application indicates ESW install required", "cfg.setEswInstallRequired(true)",
      "post"},
     {false, false},
     "returned",
     {}},
    {"startApplicationRaisesBootUD",
     false,
     {{Call::startApplication, zel_test::raise<zel::BootUDException>(kStartErrorCode)}},
     {"cfg.isEswInstallRequired", "bud.startApplication", "raise at startApplication",
      "trace/2 Unable to send start application",
      "cfg.reportBootUDError(" + std::to_string(kStartErrorCode) + ")", "post"},
     {true, false},
     "returned",
     {}},
    {"startApplicationRaisesStdException",
     false,
     {{Call::startApplication, zel_test::raise<std::exception>()}},
     {"cfg.isEswInstallRequired", "bud.startApplication", "raise at startApplication"},
     {false, false},
     "std::exception",
     {}},
    {"startApplicationRaisesForeignFailure",
     false,
     {{Call::startApplication, zel_test::raise<zel_test::ForeignFailure>()}},
     {"cfg.isEswInstallRequired", "bud.startApplication", "raise at startApplication"},
     {false, false},
     "ForeignFailure",
     {}},
};

INSTANTIATE_TEST_SUITE_P(UpgradeOutcomes, Execution,
                         testing::Combine(testing::ValuesIn(kUpgradeOutcomes),
                                          testing::ValuesIn(kAllModes)),
                         executionName);
INSTANTIATE_TEST_SUITE_P(StartOutcomes, Execution,
                         testing::Combine(testing::ValuesIn(kStartOutcomes),
                                          testing::ValuesIn(kAllModes)),
                         executionName);

// ---------------------------------------------------------------------------
// A fault of every kind at every call. The procedures are written down as the
// log shows their steps; a case cuts a procedure at one call and continues
// with the handler that catches the fault, if the call lies where one does.

enum class Effect { none, setDone, setRestart, clearBoth };
enum class Handled { none, restartDownload, eswInstallationFailed, bootUD, noEswInstalled };

struct Step {
    std::string event;         // what the log shows; nothing for an accessor
    std::optional<Call> call;  // where a fault can be injected
    int nth = 1;               // which use of `call` within the execution
    Effect effect = Effect::none;
};

Step record(std::string event) { return {std::move(event), std::nullopt, 1, Effect::none}; }
Step serverCall(std::string event, Call call, int nth = 1) {
    return {std::move(event), call, nth, Effect::none};
}
// A connector accessor: not logged by default, but a place for a fault.
Step accessor(Call call, int nth = 1) { return {"", call, nth, Effect::none}; }
Step configHandle(int nth) { return accessor(Call::getConfigServer, nth); }
Step sets(Effect effect) { return {"", std::nullopt, 1, effect}; }

struct FaultKind {
    const char* name;
    Thrower thrower;
    Handled handled;
    std::string escapes;
};

const std::vector<FaultKind> kFaultKinds = {
    {"RestartDownload", zel_test::raise<zel::RestartDownloadException>(), Handled::restartDownload,
     "RestartDownloadException"},
    {"EswInstallationFailed", zel_test::raise<zel::EswInstallationFailedException>(),
     Handled::eswInstallationFailed, "EswInstallationFailedException"},
    {"BootUD", zel_test::raise<zel::BootUDException>(kInjectedErrorCode), Handled::bootUD,
     "BootUDException(" + std::to_string(kInjectedErrorCode) + ")"},
    {"NoEswInstalled", zel_test::raise<zel::NoEswInstalledException>(), Handled::noEswInstalled,
     "NoEswInstalledException"},
    {"StdException", zel_test::raise<std::exception>(), Handled::none, "std::exception"},
    {"RuntimeError", zel_test::raise<std::runtime_error>("injected"), Handled::none,
     "std::runtime_error: injected"},
    {"BadAlloc", zel_test::raise<std::bad_alloc>(), Handled::none, "std::bad_alloc"},
    {"ForeignFailure", zel_test::raise<zel_test::ForeignFailure>(), Handled::none,
     "ForeignFailure"},
};

struct Handler {
    Handled type;
    const char* name;
    Thrower trigger;                       // raised by the guarded part's main call
    std::vector<Step> (*steps)(int code);  // the handler's steps for a BootUD code
};

// A client operation, written as its steps; the two procedures are reached
// through executeAction, whose own question comes first in `before`.
struct Procedure {
    const char* name;
    bool installRequired;
    std::vector<Step> before;  // outside the guarded part, first
    std::vector<Step> guarded;
    Call mainCall;  // the guarded call whose exceptions the tables above vary
    std::vector<Handler> handlers;
    std::vector<Step> after;  // outside the guarded part, last; ends with the post
    Operation operation = Operation::executeAction;
    bool applicationStarted = false;
};

// What executeAction does before it chooses the procedure.
const std::vector<Step> kChooseProcedure = {
    configHandle(1), serverCall("cfg.isEswInstallRequired", Call::isEswInstallRequired)};

std::vector<Step> then(std::vector<Step> first, const std::vector<Step>& second) {
    first.insert(first.end(), second.begin(), second.end());
    return first;
}

std::vector<Step> restartDownloadHandler(int /*code*/) {
    return {record("trace/2 esw firmware upgrade needs to be restarted"), sets(Effect::setRestart)};
}

// Its configuration-server handles are the 4th and 5th use when installFile raised.
std::vector<Step> eswInstallationFailedHandler(int /*code*/) {
    return {record("sds-msg/11964 Unable to install file"),
            sets(Effect::setRestart),
            configHandle(4),
            serverCall("cfg.setEswInstallRequired(false)", Call::setEswInstallRequired),
            configHandle(5),
            serverCall("cfg.notifySwDownloadDone", Call::notifySwDownloadDone),
            record("trace/2 esw software download successful but firmware upgrade failed")};
}

std::vector<Step> upgradeBootUDHandler(int code) {
    return {
        record("sds-msg/11964 Unable to install file"), configHandle(4),
        serverCall("cfg.reportBootUDError(" + std::to_string(code) + ")", Call::reportBootUDError),
        sets(Effect::setDone), record("trace/2 esw firmware upgrade failed")};
}

std::vector<Step> noEswInstalledHandler(int /*code*/) {
    return {record("trace/2 Start application indicates ESW install required"), configHandle(2),
            serverCall("cfg.setEswInstallRequired(true)", Call::setEswInstallRequired),
            sets(Effect::clearBoth)};
}

std::vector<Step> startBootUDHandler(int code) {
    return {
        record("trace/2 Unable to send start application"), configHandle(2),
        serverCall("cfg.reportBootUDError(" + std::to_string(code) + ")", Call::reportBootUDError),
        sets(Effect::setDone)};
}

const Procedure kUpgrade = {
    "upgrade",
    true,
    then(kChooseProcedure,
         {serverCall("swdl.setSwDownloadActive(true)", Call::setSwDownloadActive)}),
    {record("trace/2 starting esw firmware upgrade"), configHandle(2), configHandle(3),
     serverCall("cfg.getSwdlDirectory", Call::getSwdlDirectory),
     serverCall("cfg.getInstallArgument", Call::getInstallArgument),
     serverCall(kInstallFileCall, Call::installFile), sets(Effect::setRestart),
     record("sds-event/5 "), configHandle(4),
     serverCall("cfg.setEswInstallRequired(false)", Call::setEswInstallRequired), configHandle(5),
     serverCall("cfg.notifySwDownloadDone", Call::notifySwDownloadDone),
     record("trace/2 esw firmware upgrade succesfull")},
    Call::installFile,
    {{Handled::restartDownload, "RestartDownloadHandler",
      zel_test::raise<zel::RestartDownloadException>(), restartDownloadHandler},
     {Handled::eswInstallationFailed, "EswInstallationFailedHandler",
      zel_test::raise<zel::EswInstallationFailedException>(), eswInstallationFailedHandler},
     {Handled::bootUD, "BootUDHandler", zel_test::raise<zel::BootUDException>(kUpgradeErrorCode),
      upgradeBootUDHandler}},
    {serverCall("swdl.setSwDownloadActive(false)", Call::setSwDownloadActive, 2),
     serverCall("post", Call::post)},
};

const Procedure kStart = {
    "start",
    false,
    kChooseProcedure,
    {serverCall("bud.startApplication", Call::startApplication),
     record("trace/2 Start application sent to ESW"), sets(Effect::setDone)},
    Call::startApplication,
    {{Handled::noEswInstalled, "NoEswInstalledHandler",
      zel_test::raise<zel::NoEswInstalledException>(), noEswInstalledHandler},
     {Handled::bootUD, "BootUDHandler", zel_test::raise<zel::BootUDException>(kStartErrorCode),
      startBootUDHandler}},
    {serverCall("post", Call::post)},
};

// connect, disconnect and evaluateState handle nothing: every fault passes out.
const Procedure kConnect = {"connect",
                            false,
                            {accessor(Call::getTransitionActionServer),
                             serverCall("tas.registerClient", Call::registerClient),
                             accessor(Call::getBootAndUDServer), accessor(Call::getSwdlServer)},
                            {},
                            Call::registerClient,
                            {},
                            {},
                            Operation::connect};

const Procedure kDisconnect = {"disconnect",
                               false,
                               {accessor(Call::getTransitionActionServer),
                                serverCall("tas.unregisterClient", Call::unregisterClient)},
                               {},
                               Call::unregisterClient,
                               {},
                               {},
                               Operation::disconnect};

// Transition 0 on a new action whose application runs: both questions asked.
const Procedure kEvaluateState = {
    "evaluateState",
    false,
    {configHandle(1), serverCall("cfg.refreshState", Call::refreshState), configHandle(2),
     serverCall("cfg.isEswApplicationStarted", Call::isEswApplicationStarted), configHandle(3),
     serverCall("cfg.isEswInstallRequired", Call::isEswInstallRequired),
     record("trace/2 SwDownloadActionClient has NOTHING_TO_DO")},
    {},
    Call::refreshState,
    {},
    {},
    Operation::evaluateState,
    true};

const std::vector<const Procedure*> kOperations = {&kUpgrade, &kStart, &kConnect, &kDisconnect,
                                                   &kEvaluateState};

void apply(Effect effect, Flags& flags) {
    switch (effect) {
        case Effect::none:
            break;
        case Effect::setDone:
            flags.actionDone = true;
            break;
        case Effect::setRestart:
            flags.restartRequired = true;
            break;
        case Effect::clearBoth:
            flags = {};
            break;
    }
}

// Runs `steps` into `c`; stops at `stopAt` (after its event and the raise)
// and returns true when it was reached.
bool runSteps(const std::vector<Step>& steps, const Step* stopAt, ExecutionCase& c) {
    for (const Step& step : steps) {
        if (!step.event.empty()) {
            c.events.push_back(step.event);
        }
        apply(step.effect, c.flagsAfter);
        if (&step == stopAt) {
            c.events.push_back(std::string("raise at ") + zel_test::callName(*step.call));
            return true;
        }
    }
    return false;
}

std::string stepName(const Step& step) {
    return std::string(zel_test::callName(*step.call)) + std::to_string(step.nth);
}

const Handler* handlerFor(const Procedure& p, Handled type) {
    for (const Handler& handler : p.handlers) {
        if (handler.type == type) {
            return &handler;
        }
    }
    return nullptr;
}

std::vector<ExecutionCase> faultsAtEveryCall(const Procedure& p) {
    std::vector<ExecutionCase> cases;
    for (const FaultKind& kind : kFaultKinds) {
        auto makeCase = [&](const Step& at, const std::string& where) {
            ExecutionCase c;
            c.name = std::string(p.name) + "_" + kind.name + "_at_" + stepName(at) + where;
            c.installRequired = p.installRequired;
            c.faults.push_back({*at.call, kind.thrower, at.nth});
            c.outcome = kind.escapes;
            c.operation = p.operation;
            c.applicationStarted = p.applicationStarted;
            c.faultKind = kind.name;
            return c;
        };
        // Outside the guarded part every exception passes out.
        for (const Step& at : p.before) {
            if (!at.call) {
                continue;
            }
            ExecutionCase c = makeCase(at, "");
            runSteps(p.before, &at, c);
            cases.push_back(std::move(c));
        }
        for (const Step& at : p.after) {
            if (!at.call) {
                continue;
            }
            ExecutionCase c = makeCase(at, "");
            runSteps(p.before, nullptr, c);
            runSteps(p.guarded, nullptr, c);
            runSteps(p.after, &at, c);
            cases.push_back(std::move(c));
        }
        // In the guarded part a handled type runs its handler in full, on top
        // of what the steps before did; at the main call this repeats the
        // outcome tables above from the step model.
        for (const Step& at : p.guarded) {
            if (!at.call) {
                continue;
            }
            ExecutionCase c = makeCase(at, "");
            runSteps(p.before, nullptr, c);
            runSteps(p.guarded, &at, c);
            if (const Handler* handler = handlerFor(p, kind.handled)) {
                runSteps(handler->steps(kInjectedErrorCode), nullptr, c);
                runSteps(p.after, nullptr, c);
                c.outcome = "returned";
            }
            cases.push_back(std::move(c));
        }
        // Inside a handler, reached through the main call, everything passes out.
        for (const Handler& handler : p.handlers) {
            const int code = p.installRequired ? kUpgradeErrorCode : kStartErrorCode;
            const std::vector<Step> handlerSteps = handler.steps(code);
            for (const Step& at : handlerSteps) {
                if (!at.call) {
                    continue;
                }
                ExecutionCase c = makeCase(at, std::string("_in") + handler.name);
                c.faults.push_back({p.mainCall, handler.trigger, 1});
                runSteps(p.before, nullptr, c);
                const auto main = std::find_if(p.guarded.begin(), p.guarded.end(),
                                               [&](const Step& s) { return s.call == p.mainCall; });
                runSteps(p.guarded, &*main, c);
                runSteps(handlerSteps, &at, c);
                cases.push_back(std::move(c));
            }
        }
    }
    return cases;
}

INSTANTIATE_TEST_SUITE_P(UpgradeFaults, Execution,
                         testing::Combine(testing::ValuesIn(faultsAtEveryCall(kUpgrade)),
                                          testing::ValuesIn(kAllModes)),
                         executionName);
INSTANTIATE_TEST_SUITE_P(StartFaults, Execution,
                         testing::Combine(testing::ValuesIn(faultsAtEveryCall(kStart)),
                                          testing::ValuesIn(kAllModes)),
                         executionName);
// Contract checks play no part in these three; trace only in evaluateState.
INSTANTIATE_TEST_SUITE_P(ConnectFaults, Execution,
                         testing::Combine(testing::ValuesIn(faultsAtEveryCall(kConnect)),
                                          testing::Values(Mode{false, true})),
                         executionName);
INSTANTIATE_TEST_SUITE_P(DisconnectFaults, Execution,
                         testing::Combine(testing::ValuesIn(faultsAtEveryCall(kDisconnect)),
                                          testing::Values(Mode{false, true})),
                         executionName);
INSTANTIATE_TEST_SUITE_P(EvaluateStateFaults, Execution,
                         testing::Combine(testing::ValuesIn(faultsAtEveryCall(kEvaluateState)),
                                          testing::ValuesIn(kChecksOffModes)),
                         executionName);

// ---------------------------------------------------------------------------
// The registry: every call site that an unfaulted run of an operation reaches
// (and each run that enters a handler through the main call), with the
// accessors, is faulted by the table above with every kind of fault.

using Site = std::pair<Call, int>;  // a call and which use of it

std::vector<Site> sitesOf(const std::vector<Call>& calls) {
    std::map<Call, int> uses;
    std::vector<Site> sites;
    sites.reserve(calls.size());
    for (const Call call : calls) {
        sites.emplace_back(call, ++uses[call]);
    }
    return sites;
}

// The sites that `p` reaches, from real runs: unfaulted, and once through
// each of its handlers.
std::set<Site> reachedSites(const Procedure& p) {
    std::vector<std::optional<Thrower>> triggers;
    triggers.reserve(p.handlers.size() + 1);
    triggers.emplace_back(std::nullopt);
    for (const Handler& handler : p.handlers) {
        triggers.emplace_back(handler.trigger);
    }
    std::set<Site> sites;
    for (const std::optional<Thrower>& trigger : triggers) {
        zel_test::SimulatedController sim;
        const auto sut = std::make_shared<SwDownloadActionClient>();
        zel_test::CompletionLog completions(*Members::service(*sut).mActiveObject);
        if (p.operation != Operation::connect) {
            sut->connect();
        }
        sim.state.installRequired = p.installRequired;
        sim.state.applicationStarted = p.applicationStarted;
        if (trigger) {
            sim.failAt(p.mainCall, *trigger);
        }
        sim.clearEvents();
        ExecutionCase c;
        c.operation = p.operation;

        const std::string outcome = zel_test::outcomeOf([&] { drive(c, *sut, completions); });

        EXPECT_EQ(outcome, "returned") << p.name << "\n" << sim.dump();
        for (const Site& site : sitesOf(sim.calls())) {
            sites.insert(site);
        }
        EXPECT_TRUE(zel_test::drain(*Members::service(*sut).mActiveObject));
    }
    return sites;
}

TEST(FaultRegistry, TheTableFaultsEveryCallSiteOfEveryOperationWithEveryKind) {
    std::set<Call> usedCalls;
    for (const Procedure* p : kOperations) {
        std::set<std::pair<Site, std::string>> faulted;
        for (const ExecutionCase& c : faultsAtEveryCall(*p)) {
            faulted.insert({{c.faults.front().call, c.faults.front().nth}, c.faultKind});
        }
        const std::set<Site> reached = reachedSites(*p);

        for (const Site& site : reached) {
            usedCalls.insert(site.first);
            for (const FaultKind& kind : kFaultKinds) {
                EXPECT_EQ(faulted.count({site, kind.name}), 1U)
                    << p->name << ": no case raises " << kind.name << " at use " << site.second
                    << " of " << zel_test::callName(site.first);
            }
        }
        for (const auto& [site, kind] : faulted) {
            EXPECT_EQ(reached.count(site), 1U)
                << p->name << ": the table faults use " << site.second << " of "
                << zel_test::callName(site.first) << ", which no run reaches";
        }
    }
    // Every place where the action reaches outside itself is among them.
    for (int value = 0; value <= static_cast<int>(Call::post); ++value) {
        EXPECT_EQ(usedCalls.count(static_cast<Call>(value)), 1U)
            << "no operation reaches " << zel_test::callName(static_cast<Call>(value));
    }
}

// ---------------------------------------------------------------------------
// With checks off a procedure entered with a flag set does all its work; it
// only ever sets flags, except for NoEswInstalled, which clears both.

// The outcome case of `table` named `name`, for the table below that builds on them.
const ExecutionCase& caseNamed(const std::vector<ExecutionCase>& table, const std::string& name) {
    const auto found = std::find_if(table.begin(), table.end(),
                                    [&](const ExecutionCase& c) { return c.name == name; });
    if (found == table.end()) {
        throw std::invalid_argument("procedures_test: no outcome case named " + name);
    }
    return *found;
}

ExecutionCase enteredWith(const ExecutionCase& outcome, Flags entry, Flags after) {
    ExecutionCase c = outcome;
    c.name += std::string("_enteredWith") + (entry.actionDone ? "Done" : "") +
              (entry.restartRequired ? "Restart" : "");
    c.flagsOnEntry = entry;
    c.flagsAfter = after;
    return c;
}

const std::vector<ExecutionCase> kEnteredWithFlagSet = {
    enteredWith(caseNamed(kUpgradeOutcomes, "installFileReturns"), {true, false}, {true, true}),
    enteredWith(caseNamed(kUpgradeOutcomes, "installFileReturns"), {false, true}, {false, true}),
    enteredWith(caseNamed(kUpgradeOutcomes, "installFileRaisesBootUD"), {false, true},
                {true, true}),
    enteredWith(caseNamed(kStartOutcomes, "startApplicationReturns"), {true, false}, {true, false}),
    enteredWith(caseNamed(kStartOutcomes, "startApplicationReturns"), {false, true}, {true, true}),
    enteredWith(caseNamed(kStartOutcomes, "startApplicationRaisesNoEswInstalled"), {false, true},
                {false, false}),
    enteredWith(caseNamed(kStartOutcomes, "startApplicationRaisesNoEswInstalled"), {true, true},
                {false, false}),
    enteredWith(caseNamed(kStartOutcomes, "startApplicationRaisesBootUD"), {false, true},
                {true, true}),
};

INSTANTIATE_TEST_SUITE_P(ChecksOffFlagSetOnEntry, Execution,
                         testing::Combine(testing::ValuesIn(kEnteredWithFlagSet),
                                          testing::ValuesIn(kChecksOffModes)),
                         executionName);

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

const std::vector<PreconditionCase> kPreconditionCases = {
    {"startWithDoneFailsItsSecondCheck",
     false,
     {true, false},
     kDoStartAplicationName,
     "pre-condition failure: !mActionDone"},
    {"startWithRestartFailsItsFirstCheck",
     false,
     {false, true},
     kDoStartAplicationName,
     "pre-condition failure: !mActionDoneRestartRequired"},
    {"startWithBothFailsItsFirstCheck",
     false,
     {true, true},
     kDoStartAplicationName,
     "pre-condition failure: !mActionDoneRestartRequired"},
    {"upgradeWithDoneFailsItsFirstCheck",
     true,
     {true, false},
     kDoSwDownloadName,
     "pre-condition failure: !mActionDone"},
    {"upgradeWithRestartFailsItsSecondCheck",
     true,
     {false, true},
     kDoSwDownloadName,
     "pre-condition failure: !mActionDoneRestartRequired"},
    {"upgradeWithBothFailsItsFirstCheck",
     true,
     {true, true},
     kDoSwDownloadName,
     "pre-condition failure: !mActionDone"},
};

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

    SCOPED_TRACE("events:\n" + sim.dump());
    ASSERT_TRUE(violation.has_value());
    EXPECT_EQ(violation->component, "ZEL");
    EXPECT_EQ(violation->file, kSourceFile);
    EXPECT_EQ(violation->function, c.function);
    EXPECT_GT(violation->line, 0);
    EXPECT_EQ(violation->message, c.message);
    EXPECT_EQ(sim.events(), (std::vector<std::string>{"cfg.isEswInstallRequired",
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
            sim.failAt(fault);
        }
        try {
            sut->executeAction(0, completions.callback());
        } catch (const lang::ContractViolation& violation) {
            return violation.line;
        }
        ADD_FAILURE() << "no contract violation; events:\n" << sim.dump();
        return 0;
    }
};

TEST_F(ContractCheckLines, FirstCheckLiesBeforeSecondAndPostconditionLast) {
    lang::setContractChecks(true);

    const CheckLines upgrade = {
        lineOfViolation(true, {true, false}), lineOfViolation(true, {false, true}),
        lineOfViolation(true, {},
                        {{Call::notifySwDownloadDone,
                          zel_test::raise<zel::BootUDException>(kUpgradeErrorCode)}})};
    // Checks are switched on only once startApplication has run, so that the
    // procedure can be entered with the restart flag set.
    lang::setContractChecks(false);
    const int startPost = lineOfViolation(
        false, {false, true}, {{Call::startApplication, [] { lang::setContractChecks(true); }}});
    const CheckLines start = {lineOfViolation(false, {false, true}),
                              lineOfViolation(false, {true, false}), startPost};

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
    sim.failAt(Call::startApplication, [] { lang::setContractChecks(true); });

    const std::string outcome =
        zel_test::outcomeOf([&] { sut->executeAction(0, completions.callback()); });

    SCOPED_TRACE("events:\n" + sim.dump());
    EXPECT_EQ(outcome, std::string("ContractViolation: ") + kStartPostcondition);
    EXPECT_EQ(sim.events(),
              (std::vector<std::string>{"cfg.isEswInstallRequired", "bud.startApplication",
                                        "raise at startApplication",
                                        "trace/2 Start application sent to ESW",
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
    zel_test::SimulatedController sim;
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
        zel_test::outcomeOf([&] { sut->executeAction(0, completions.callback()); });

    SCOPED_TRACE("events:\n" + sim.dump());
    EXPECT_EQ(outcome.rfind("std::logic_error: software-download action is not connected", 0), 0U)
        << outcome;
    EXPECT_EQ(sim.events(), std::vector<std::string>{"cfg.isEswInstallRequired"});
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
