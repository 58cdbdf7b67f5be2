// Random sequences of lifecycle callbacks, answers of the configuration
// server, contract-check switches, evaluations, resets and executions with an
// armed fault, as a RapidCheck stateful property: after each command the
// module, the client and the simulated controller must show what the model of
// the procedures says. A failing sequence is shrunk to a minimal one, which
// RapidCheck prints with the RC_PARAMS text that replays it.

#include <gtest/gtest.h>
#include <rapidcheck.h>
#include <rapidcheck/gtest.h>
#include <rapidcheck/state.h>

#include <atomic>
#include <cstddef>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "ConnectedClient.h"
#include "MemberAccess.h"
#include "src/swdownload_action.h"
#include "standin/lang/Control.h"
#include "zel_test/ControllerFixture.h"
#include "zel_test/Procedures.h"
#include "zel_test/Worker.h"

namespace {

namespace zel = vorn::quorl::zel;
namespace model = zel_test::model;
using zel::SwDownloadActionClient;
using zel::SwDownloadActionModule;
using zel_test::Members;
using ModuleMembers = zel::SwDownloadActionModuleAccess;

// What the framework, the client and the configuration server are in.
struct State {
    bool hasClient = true;
    bool connected = true;
    model::Flags flags;
    bool installRequired = false;
    bool applicationStarted = false;
    bool checks = true;
};

// The module under test in front of a simulated controller, registered and
// connected as the framework leaves it before the first transition, and the
// count of completions that have run.
struct System {
    System() {
        vorn::standin::lang::setContractChecks(true);
        module.registerModule();
        module.connectModule();
    }

    std::shared_ptr<SwDownloadActionClient> client() { return ModuleMembers::client(module); }
    void clearStep() {
        sim.clearEvents();
        sim.clearFaults();
    }

    zel_test::ControllerFixture sim;
    SwDownloadActionModule module;
    std::shared_ptr<std::atomic<int>> completions = std::make_shared<std::atomic<int>>(0);
};

using Command = rc::state::Command<State, System>;

// ---------------------------------------------------------------------------
// The framework's lifecycle callbacks, in the order it may call them.

struct RegisterModule : Command {
    void checkPreconditions(const State& s) const override { RC_PRE(!s.connected); }
    void apply(State& s) const override {
        s.hasClient = true;
        s.connected = false;
        s.flags = {};
    }
    void run(const State& /*s*/, System& system) const override {
        system.clearStep();
        RC_ASSERT(zel_test::outcomeOf([&] { system.module.registerModule(); }) == "returned");
    }
    void show(std::ostream& out) const override { out << "registerModule"; }
};

struct ConnectModule : Command {
    void checkPreconditions(const State& s) const override { RC_PRE(s.hasClient && !s.connected); }
    void apply(State& s) const override { s.connected = true; }
    void run(const State& /*s*/, System& system) const override {
        system.clearStep();
        RC_ASSERT(zel_test::outcomeOf([&] { system.module.connectModule(); }) == "returned");
        RC_ASSERT(system.sim.registeredClients().size() == 1U);
    }
    void show(std::ostream& out) const override { out << "connectModule"; }
};

struct DisconnectModule : Command {
    void checkPreconditions(const State& s) const override { RC_PRE(s.connected); }
    void apply(State& s) const override { s.connected = false; }
    void run(const State& /*s*/, System& system) const override {
        system.clearStep();
        RC_ASSERT(zel_test::outcomeOf([&] { system.module.disconnectModule(); }) == "returned");
        RC_ASSERT(system.sim.registeredClients().empty());
    }
    void show(std::ostream& out) const override { out << "disconnectModule"; }
};

struct TerminateModule : Command {
    void checkPreconditions(const State& s) const override { RC_PRE(!s.connected); }
    void apply(State& s) const override { s.hasClient = false; }
    void run(const State& /*s*/, System& system) const override {
        system.clearStep();
        RC_ASSERT(zel_test::outcomeOf([&] { system.module.terminateModule(); }) == "returned");
        RC_ASSERT(system.client() == nullptr);
    }
    void show(std::ostream& out) const override { out << "terminateModule"; }
};

// ---------------------------------------------------------------------------
// The controller's side: what the configuration server answers, whether
// contract checks are on.

struct ServerAnswers : Command {
    bool applicationStarted = *rc::gen::arbitrary<bool>();
    bool installRequired = *rc::gen::arbitrary<bool>();

    void apply(State& s) const override {
        s.applicationStarted = applicationStarted;
        s.installRequired = installRequired;
    }
    void run(const State& /*s*/, System& system) const override {
        system.sim.state.applicationStarted = applicationStarted;
        system.sim.state.installRequired = installRequired;
    }
    void show(std::ostream& out) const override {
        out << "server answers applicationStarted=" << applicationStarted
            << " installRequired=" << installRequired;
    }
};

struct ContractChecks : Command {
    bool on = *rc::gen::arbitrary<bool>();

    void apply(State& s) const override { s.checks = on; }
    void run(const State& /*s*/, System& /*system*/) const override {
        vorn::standin::lang::setContractChecks(on);
    }
    void show(std::ostream& out) const override {
        out << "contract checks " << (on ? "on" : "off");
    }
};

// ---------------------------------------------------------------------------
// The transition-action server's calls.

struct EvaluateState : Command {
    int transition = *rc::gen::inRange(-1, 7);

    void checkPreconditions(const State& s) const override { RC_PRE(s.hasClient); }
    void apply(State& /*s*/) const override {}
    void run(const State& s, System& system) const override {
        system.clearStep();
        const model::Decision decision =
            model::decide(transition, s.flags, s.applicationStarted, s.installRequired);

        const int answer = system.client()->evaluateState(transition);

        RC_ASSERT(answer == decision.result);
        RC_ASSERT(system.sim.events() == model::evaluationEvents(decision, true));
        RC_ASSERT(zel_test::flagsOf(*system.client()) == s.flags);
    }
    void show(std::ostream& out) const override { out << "evaluateState(" << transition << ")"; }
};

struct ResetAction : Command {
    void checkPreconditions(const State& s) const override { RC_PRE(s.hasClient); }
    void apply(State& s) const override { s.flags = {}; }
    void run(const State& /*s*/, System& system) const override {
        system.clearStep();
        system.client()->resetAction(0);
        RC_ASSERT(system.sim.events().empty());
        RC_ASSERT(zel_test::flagsOf(*system.client()) == model::Flags{});
    }
    void show(std::ostream& out) const override { out << "resetAction"; }
};

model::Situation situationOf(const State& s) {
    model::Situation situation;
    situation.flags = s.flags;
    situation.checks = s.checks;
    situation.connected = s.connected;
    return situation;
}

// An execution, with a fault armed at one of the call sites that the
// procedure reaches from this state: none, or one of every kind, optionally
// after an exception at the main call that sends it into a handler.
struct ExecuteAction : Command {
    explicit ExecuteAction(const State& s) {
        RC_PRE(s.hasClient);
        const model::Procedure& p = model::procedureFor(s.installRequired);
        const int handler = *rc::gen::inRange(-1, static_cast<int>(p.handlers.size()));
        if (handler >= 0) {
            faults.push_back({p.mainCall, 1,
                              model::handlerTrigger(
                                  p.handlers[static_cast<std::size_t>(handler)].type, kErrorCode)});
        }
        const std::vector<model::Site> sites =
            model::sitesOf(model::expect(p, situationOf(s), faults).calls);
        const int site = *rc::gen::inRange(-1, static_cast<int>(sites.size()));
        if (site >= 0) {
            const int kind = *rc::gen::inRange(0, static_cast<int>(model::faultKinds().size()));
            const model::Site& at = sites[static_cast<std::size_t>(site)];
            // The simulated controller arms one fault per call: a fault at the
            // main call itself takes the trigger's place.
            if (!faults.empty() && faults.front().call == at.first) {
                faults.clear();
            }
            faults.insert(faults.begin(), {at.first, at.second,
                                           model::faultKinds()[static_cast<std::size_t>(kind)]});
        }
    }

    void checkPreconditions(const State& s) const override { RC_PRE(s.hasClient); }
    void apply(State& s) const override {
        const model::Expectation expected = expectation(s);
        s.flags = expected.flags;
        s.installRequired = expected.toldInstallRequired.value_or(s.installRequired);
    }
    void run(const State& s, System& system) const override {
        system.clearStep();
        for (const model::ArmedFault& fault : faults) {
            system.sim.failAt(model::toFault(fault));
        }
        const model::Expectation expected = expectation(s);
        const std::shared_ptr<SwDownloadActionClient> client = system.client();
        const int completionsBefore = system.completions->load();
        const auto completions = system.completions;

        const std::string outcome = zel_test::outcomeOf(
            [&] { client->executeAction(0, [completions] { completions->fetch_add(1); }); });

        const std::vector<std::string> events = system.sim.events();
        RC_ASSERT(zel_test::drain(*Members::service(*client).mActiveObject));
        RC_ASSERT(model::outcomeClass(outcome) == expected.outcome);
        RC_ASSERT(events == expected.events);
        RC_ASSERT(zel_test::flagsOf(*client) == expected.flags);
        RC_ASSERT(system.sim.state.installRequired ==
                  expected.toldInstallRequired.value_or(s.installRequired));
        const bool completes = expected.posted && expected.outcome == "returned";
        RC_ASSERT(system.completions->load() - completionsBefore == (completes ? 1 : 0));
        RC_ASSERT(zel_test::lockIsFree(*client));
    }
    void show(std::ostream& out) const override {
        out << "executeAction";
        for (const model::ArmedFault& fault : faults) {
            out << ", " << fault.raise.name << " at use " << fault.nth << " of "
                << zel_test::callName(fault.call);
        }
    }

    model::Expectation expectation(const State& s) const {
        return model::expect(model::procedureFor(s.installRequired), situationOf(s), faults);
    }

    static constexpr int kErrorCode = 9;
    std::vector<model::ArmedFault> faults;
};

RC_GTEST_PROP(Model, RandomSequencesMatchTheModel, ()) {
    System system;
    rc::state::check(
        State{}, system,
        rc::state::gen::execOneOfWithArgs<RegisterModule, ConnectModule, DisconnectModule,
                                          TerminateModule, ServerAnswers, ContractChecks,
                                          EvaluateState, ResetAction, ExecuteAction, ExecuteAction,
                                          ExecuteAction>());
}

}  // namespace
