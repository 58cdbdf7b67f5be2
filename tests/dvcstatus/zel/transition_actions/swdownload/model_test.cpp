// Random sequences of lifecycle callbacks (a connect may fail half-way),
// answers of the configuration server, contract-check switches, evaluations,
// resets and executions on any transition with an armed fault, and an
// execution and an evaluation issued on two threads at once, as a RapidCheck
// stateful property: after each command the module, the client and the
// simulated controller must show what the model of the procedures says. A
// failing sequence is shrunk to a minimal one, which RapidCheck prints with
// the state its assertions used and the RC_PARAMS text that replays it.

#include <gtest/gtest.h>
#include <rapidcheck.h>
#include <rapidcheck/gtest.h>
#include <rapidcheck/state.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <ostream>
#include <stdexcept>
#include <string>
#include <vector>

#include "ConnectedClient.h"
#include "MemberAccess.h"
#include "procedures_model/Procedures.h"
#include "src/swdownload_action.h"
#include "standin/lang/Control.h"
#include "standin/rilk/Control.h"
#include "zel_test/ControllerFixture.h"
#include "zel_test/Worker.h"

namespace {

namespace zel = vorn::quorl::zel;
namespace model = procedures_model;
using zel::SwDownloadActionClient;
using zel::SwDownloadActionModule;
using zel_test::Members;
using ModuleMembers = zel::SwDownloadActionModuleAccess;

// What the framework, the client and the configuration server are in.
// `connected` is a confirmed connectModule; a connect that failed half-way
// leaves some of the handles and registrations without it.
struct State {
    bool hasClient = true;
    bool connected = true;
    bool bootHandle = true;
    bool swdlHandle = true;
    int registrations = 1;       // of the module's client
    int otherRegistrations = 0;  // of clients the module let go while registered
    model::Flags flags;
    bool installRequired = false;
    bool applicationStarted = false;
    bool checks = true;
    bool workerHeld = false;    // the client's worker waits on a gate of the test's
    int queuedCompletions = 0;  // completions queued behind that gate
};

std::ostream& operator<<(std::ostream& out, const State& s) {
    return out << "state: client=" << s.hasClient << " connected=" << s.connected
               << " bootHandle=" << s.bootHandle << " swdlHandle=" << s.swdlHandle
               << " registrations=" << s.registrations << "+" << s.otherRegistrations << " flags "
               << s.flags << " installRequired=" << s.installRequired
               << " applicationStarted=" << s.applicationStarted << " checks=" << s.checks
               << " workerHeld=" << s.workerHeld << " queued=" << s.queuedCompletions;
}

// How long terminateModule may take with the worker held: 2 s, under the
// gate's own time limit (which would let the worker go first and turn the
// hang into another failure), until one such wait has run out. From then on
// the property is failing and RapidCheck shrinks it, running sequences again
// and again; a short limit keeps their waits from adding up to ctest's
// time-out.
std::atomic<bool> aWaitRanOut{false};
std::chrono::milliseconds waitLimit() { return std::chrono::milliseconds(aWaitRanOut ? 50 : 2000); }

// Any transition, weighted to those the decision tells apart: 0 (three
// rows of its own) two draws in five, 2 and 5 one each in ten, the rest
// alike (-1..6 or any int). A fault that needs two evaluations on transition
// 0 between the same two lifecycle steps was missed at 200 sequences on some
// seeds when 0 came 3 draws in 32.
int anyTransition() {
    return *rc::gen::weightedOneOf<int>({{4, rc::gen::just(0)},
                                         {1, rc::gen::just(2)},
                                         {1, rc::gen::just(5)},
                                         {3, rc::gen::inRange(-1, 7)},
                                         {1, rc::gen::arbitrary<int>()}});
}

// A fault of any kind at one of `sites`, or none.
std::vector<model::ArmedFault> anyFaultAt(const std::vector<model::Site>& sites) {
    const int site = *rc::gen::inRange(-1, static_cast<int>(sites.size()));
    if (site < 0) {
        return {};
    }
    const int kind = *rc::gen::inRange(0, static_cast<int>(model::exceptionKinds().size()));
    const model::Site& at = sites[static_cast<std::size_t>(site)];
    return {{at.first, at.second, model::exceptionKinds()[static_cast<std::size_t>(kind)]}};
}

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
    // Declared last, so that it lets the worker go before the module goes.
    std::unique_ptr<zel_test::WorkerGate> gate;
};

using Command = rc::state::Command<State, System>;

// ---------------------------------------------------------------------------
// The framework's lifecycle callbacks, in the order it may call them.

struct RegisterModule : Command {
    void checkPreconditions(const State& s) const override {
        RC_PRE(!s.connected && !s.workerHeld);
    }
    void apply(State& s) const override {
        s.hasClient = true;
        s.connected = false;
        s.bootHandle = s.swdlHandle = false;
        s.otherRegistrations += s.registrations;
        s.registrations = 0;
        s.flags = {};
    }
    void run(const State& s, System& system) const override {
        RC_LOG() << s << '\n';
        system.clearStep();
        RC_ASSERT(zel_test::runToOutcomeText([&] { system.module.registerModule(); }) ==
                  "returned");
    }
    void show(std::ostream& out) const override { out << "registerModule"; }
};

// A connect, or one that fails at one of its calls: whatever it took before
// the failure stays taken, and the module confirms nothing.
struct ConnectModule : Command {
    static const std::vector<zel_test::Call>& order() {
        static const std::vector<zel_test::Call> calls = {
            zel_test::Call::getTransitionActionServer, zel_test::Call::registerClient,
            zel_test::Call::getBootAndUDServer, zel_test::Call::getSwdlServer};
        return calls;
    }

    std::optional<zel_test::Call> failingCall = [] {
        const int at = *rc::gen::inRange(-2, static_cast<int>(order().size()));
        return at < 0 ? std::nullopt
                      : std::optional<zel_test::Call>(order()[static_cast<std::size_t>(at)]);
    }();

    // True when the connect fails at `call` or before it.
    bool failsBefore(zel_test::Call call) const {
        return failingCall && std::find(order().begin(), order().end(), *failingCall) <=
                                  std::find(order().begin(), order().end(), call);
    }

    void checkPreconditions(const State& s) const override { RC_PRE(s.hasClient && !s.connected); }
    void apply(State& s) const override {
        s.connected = !failingCall;
        if (!failsBefore(zel_test::Call::registerClient)) {
            ++s.registrations;
        }
        s.bootHandle = s.bootHandle || !failsBefore(zel_test::Call::getBootAndUDServer);
        s.swdlHandle = s.swdlHandle || !failsBefore(zel_test::Call::getSwdlServer);
    }
    void run(const State& s, System& system) const override {
        RC_LOG() << s << '\n';
        system.clearStep();
        if (failingCall) {
            system.sim.armFault(*failingCall,
                                zel_test::raise<std::runtime_error>("connect refused"));
        }
        const model::Outcome outcome = model::runToOutcome([&] { system.module.connectModule(); });
        State after = s;
        apply(after);
        RC_ASSERT(outcome ==
                  (failingCall ? model::escaped({simulated_controller::ExceptionKind::runtimeError,
                                                 0, "connect refused"})
                               : model::Outcome{}));
        RC_ASSERT(system.sim.registeredClients().size() ==
                  static_cast<std::size_t>(after.registrations + after.otherRegistrations));
        RC_ASSERT((Members::bootAndUDServer(*system.client()) != nullptr) == after.bootHandle);
        RC_ASSERT((Members::swdlServer(*system.client()) != nullptr) == after.swdlHandle);
        // Asked only after a failure: each question starts a thread.
        RC_ASSERT(!failingCall || zel_test::lockIsFree(*system.client()));
    }
    void show(std::ostream& out) const override {
        out << "connectModule";
        if (failingCall) {
            out << ", failing at " << zel_test::callName(*failingCall);
        }
    }
};

struct DisconnectModule : Command {
    void checkPreconditions(const State& s) const override { RC_PRE(s.connected); }
    void apply(State& s) const override {
        s.connected = false;
        s.bootHandle = s.swdlHandle = false;
        s.registrations = 0;
    }
    void run(const State& s, System& system) const override {
        RC_LOG() << s << '\n';
        system.clearStep();
        RC_ASSERT(zel_test::runToOutcomeText([&] { system.module.disconnectModule(); }) ==
                  "returned");
        RC_ASSERT(system.sim.registeredClients().size() ==
                  static_cast<std::size_t>(s.otherRegistrations));
    }
    void show(std::ostream& out) const override { out << "disconnectModule"; }
};

// With the worker held, the completions queued behind the gate must all run
// while the client is destroyed, none before: the gate opens when the
// client's destructor begins. The client must then have no other owner.
struct TerminateModule : Command {
    void checkPreconditions(const State& s) const override {
        RC_PRE(!s.connected && (!s.workerHeld || s.registrations == 0));
    }
    void apply(State& s) const override {
        s.hasClient = false;
        s.otherRegistrations += s.registrations;
        s.registrations = 0;
        s.workerHeld = false;
        s.queuedCompletions = 0;
    }
    void run(const State& s, System& system) const override {
        RC_LOG() << s << '\n';
        system.clearStep();
        const int before = system.completions->load();
        std::atomic<int> atDestruction{-1};
        std::optional<vorn::standin::rilk::SinkId> sink;
        // Opened by the destructor's record or, when that does not come in
        // time, by the watch below: the worker is joined only once it is let go.
        std::once_flag opening;
        const auto openGate = [&] { std::call_once(opening, [&] { system.gate->open(); }); };
        std::promise<void> terminated;
        std::future<bool> ranOut;
        const std::chrono::milliseconds limit = waitLimit();
        if (s.workerHeld) {
            sink = vorn::standin::rilk::addSink([&](const vorn::standin::rilk::Record& record) {
                if (record.text == "SwDownloadActionClient destructor") {
                    atDestruction = system.completions->load();
                    openGate();
                }
            });
            ranOut = std::async(std::launch::async, [&, done = terminated.get_future()] {
                if (done.wait_for(limit) == std::future_status::ready) {
                    return false;
                }
                openGate();
                return true;
            });
        }

        const std::string outcome =
            zel_test::runToOutcomeText([&] { system.module.terminateModule(); });

        if (sink) {
            terminated.set_value();
            const bool waitedInVain = ranOut.get();
            vorn::standin::rilk::removeSink(*sink);
            system.gate.reset();
            if (waitedInVain) {
                aWaitRanOut = true;
                RC_FAIL("terminateModule had not returned " + std::to_string(limit.count()) +
                        " ms after it began, with the worker held on a gate that the client's "
                        "destructor opens with its record: the worker was being joined before "
                        "that record (is the active object destroyed before the destructor's "
                        "body, or the destructor not run?)");
            }
            RC_ASSERT(atDestruction.load() == before);
            RC_ASSERT(system.completions->load() == before + s.queuedCompletions);
        }
        RC_ASSERT(outcome == "returned");
        RC_ASSERT(system.client() == nullptr);
    }
    void show(std::ostream& out) const override { out << "terminateModule"; }
};

// Holds the client's worker on a gate, so that what executions post stays
// queued until the client is destroyed.
struct HoldWorker : Command {
    void checkPreconditions(const State& s) const override { RC_PRE(s.hasClient && !s.workerHeld); }
    void apply(State& s) const override { s.workerHeld = true; }
    void run(const State& s, System& system) const override {
        RC_LOG() << s << '\n';
        system.gate = std::make_unique<zel_test::WorkerGate>(
            *Members::service(*system.client()).mActiveObject);
        RC_ASSERT(system.gate->waitUntilHeld());
    }
    void show(std::ostream& out) const override { out << "hold the worker"; }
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

// An evaluation on any transition, with a fault of any kind at one of the
// calls it makes from this state, or none.
struct EvaluateState : Command {
    explicit EvaluateState(const State& s) : transition(anyTransition()) {
        RC_PRE(s.hasClient);
        faults = anyFaultAt(model::sitesOf(model::expect(evaluation(s), situation(s)).calls));
    }

    void checkPreconditions(const State& s) const override { RC_PRE(s.hasClient); }
    void apply(State& /*s*/) const override {}
    void run(const State& s, System& system) const override {
        RC_LOG() << s << '\n';
        system.clearStep();
        for (const model::ArmedFault& fault : faults) {
            system.sim.armFault(zel_test::toFault(fault));
        }
        const model::Expectation expected = model::expect(evaluation(s), situation(s), faults);

        int answer = -1;
        const model::Outcome outcome =
            model::runToOutcome([&] { answer = system.client()->evaluateState(transition); });

        RC_ASSERT(model::outcomeClass(outcome) == expected.outcome);
        if (expected.outcome.returned()) {
            RC_ASSERT(answer == decision(s).result);
        }
        RC_ASSERT(system.sim.events() == expected.events);
        RC_ASSERT(zel_test::flagsOf(*system.client()) == s.flags);
        RC_ASSERT(faults.empty() || zel_test::lockIsFree(*system.client()));
    }
    void show(std::ostream& out) const override {
        out << "evaluateState(" << transition << ")";
        for (const model::ArmedFault& fault : faults) {
            out << ", " << fault.raise.name << " at use " << fault.nth << " of "
                << zel_test::callName(fault.call);
        }
    }

    model::Decision decision(const State& s) const {
        return model::decide(transition, s.flags, s.applicationStarted, s.installRequired);
    }
    model::Procedure evaluation(const State& s) const {
        model::Procedure p = model::evaluationOf(decision(s));
        p.applicationStarted = s.applicationStarted;
        p.installRequired = s.installRequired;
        return p;
    }
    static model::Situation situation(const State& s) {
        model::Situation situation;
        situation.flags = s.flags;
        situation.checks = s.checks;
        return situation;
    }

    int transition;
    std::vector<model::ArmedFault> faults;
};

struct ResetAction : Command {
    int transition = anyTransition();

    void checkPreconditions(const State& s) const override { RC_PRE(s.hasClient); }
    void apply(State& s) const override { s.flags = {}; }
    void run(const State& s, System& system) const override {
        RC_LOG() << s << '\n';
        system.clearStep();
        system.client()->resetAction(transition);
        RC_ASSERT(system.sim.events().empty());
        RC_ASSERT(zel_test::flagsOf(*system.client()) == model::Flags{});
    }
    void show(std::ostream& out) const override { out << "resetAction(" << transition << ")"; }
};

// The upgrade needs both handles, the start only the boot-and-update one.
model::Situation situationOf(const State& s) {
    model::Situation situation;
    situation.flags = s.flags;
    situation.checks = s.checks;
    situation.connected = s.installRequired ? s.bootHandle && s.swdlHandle : s.bootHandle;
    return situation;
}

// An execution, with a fault armed at one of the call sites that the
// procedure reaches from this state: none, or one of every kind, optionally
// after an exception at the main call that sends it into a handler.
struct ExecuteAction : Command {
    explicit ExecuteAction(const State& s) : transition(anyTransition()) {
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
            const int kind = *rc::gen::inRange(0, static_cast<int>(model::exceptionKinds().size()));
            const model::Site& at = sites[static_cast<std::size_t>(site)];
            // The simulated controller arms one fault per call: a fault at the
            // main call itself takes the trigger's place.
            if (!faults.empty() && faults.front().call == at.first) {
                faults.clear();
            }
            faults.insert(
                faults.begin(),
                {at.first, at.second, model::exceptionKinds()[static_cast<std::size_t>(kind)]});
        }
    }

    void checkPreconditions(const State& s) const override { RC_PRE(s.hasClient); }
    void apply(State& s) const override {
        const model::Expectation expected = expectation(s);
        s.flags = expected.flags;
        s.installRequired = expected.toldInstallRequired.value_or(s.installRequired);
        if (s.workerHeld && expected.posted && expected.outcome.returned()) {
            ++s.queuedCompletions;
        }
    }
    void run(const State& s, System& system) const override {
        RC_LOG() << s << '\n';
        system.clearStep();
        for (const model::ArmedFault& fault : faults) {
            system.sim.armFault(zel_test::toFault(fault));
        }
        const model::Expectation expected = expectation(s);
        const std::shared_ptr<SwDownloadActionClient> client = system.client();
        const int completionsBefore = system.completions->load();
        const auto completions = system.completions;

        const model::Outcome outcome = model::runToOutcome([&] {
            client->executeAction(transition, [completions] { completions->fetch_add(1); });
        });

        const std::vector<std::string> events = system.sim.events();
        if (!s.workerHeld) {
            RC_ASSERT(zel_test::drain(*Members::service(*client).mActiveObject));
        }
        RC_ASSERT(model::outcomeClass(outcome) == expected.outcome);
        RC_ASSERT(events == expected.events);
        RC_ASSERT(zel_test::flagsOf(*client) == expected.flags);
        RC_ASSERT(system.sim.state.installRequired ==
                  expected.toldInstallRequired.value_or(s.installRequired));
        const bool completes = expected.posted && expected.outcome.returned();
        RC_ASSERT(system.completions->load() - completionsBefore ==
                  (completes && !s.workerHeld ? 1 : 0));
        RC_ASSERT(zel_test::lockIsFree(*client));
    }
    void show(std::ostream& out) const override {
        out << "executeAction(" << transition << ")";
        for (const model::ArmedFault& fault : faults) {
            out << ", " << fault.raise.name << " at use " << fault.nth << " of "
                << zel_test::callName(fault.call);
        }
    }

    model::Expectation expectation(const State& s) const {
        return model::expect(model::procedureFor(s.installRequired), situationOf(s), faults);
    }

    static constexpr int kErrorCode = 9;
    int transition;
    std::vector<model::ArmedFault> faults;
};

// An execution and an evaluation issued on two threads at once: the log,
// the answer and the flags are those of one of the two orders, as the model
// has them.
struct TwoThreads : Command {
    int transition = anyTransition();

    void checkPreconditions(const State& s) const override { RC_PRE(s.hasClient); }
    void apply(State& s) const override {
        const model::Expectation executed = execution(s);
        s.flags = executed.flags;
        s.installRequired = executed.toldInstallRequired.value_or(s.installRequired);
        if (s.workerHeld && executed.posted && executed.outcome.returned()) {
            ++s.queuedCompletions;
        }
    }
    void run(const State& s, System& system) const override {
        RC_LOG() << s << '\n';
        system.clearStep();
        const model::Expectation executed = execution(s);
        State afterExecution = s;
        apply(afterExecution);
        const model::Decision first =
            model::decide(transition, s.flags, s.applicationStarted, s.installRequired);
        const model::Decision second = model::decide(
            transition, afterExecution.flags, s.applicationStarted, afterExecution.installRequired);
        std::vector<std::string> evaluationFirst = model::evaluationEvents(first, true);
        evaluationFirst.insert(evaluationFirst.end(), executed.events.begin(),
                               executed.events.end());
        std::vector<std::string> executionFirst = executed.events;
        const std::vector<std::string> evaluated = model::evaluationEvents(second, true);
        executionFirst.insert(executionFirst.end(), evaluated.begin(), evaluated.end());

        const std::shared_ptr<SwDownloadActionClient> client = system.client();
        const auto completions = system.completions;
        const int completionsBefore = completions->load();
        std::promise<void> go;
        const std::shared_future<void> started = go.get_future().share();
        auto execute = std::async(std::launch::async, [&] {
            started.wait();
            return model::runToOutcome([&] {
                client->executeAction(transition, [completions] { completions->fetch_add(1); });
            });
        });
        auto evaluate = std::async(std::launch::async, [&] {
            started.wait();
            return client->evaluateState(transition);
        });
        go.set_value();
        // A call that never returns cannot be left behind (its future waits
        // for it when it goes): the test ends here, saying what it waited for.
        const auto endUnlessReturned = [&](const auto& call) {
            if (call.wait_for(zel_test::kWorkerTimeLimit) != std::future_status::ready) {
                std::fprintf(stderr,
                             "Model.RandomSequencesMatchTheModel: executeAction(%d) and "
                             "evaluateState(%d), called on two threads at once, had not both "
                             "returned after %lld s (a deadlock?); ending the test\n",
                             transition, transition,
                             static_cast<long long>(zel_test::kWorkerTimeLimit.count()));
                std::fflush(stderr);
                std::_Exit(EXIT_FAILURE);
            }
        };
        endUnlessReturned(execute);
        endUnlessReturned(evaluate);
        const model::Outcome outcome = execute.get();
        const int answer = evaluate.get();

        const std::vector<std::string> events = system.sim.events();
        if (!s.workerHeld) {
            RC_ASSERT(zel_test::drain(*Members::service(*client).mActiveObject));
        }
        RC_ASSERT(model::outcomeClass(outcome) == executed.outcome);
        RC_ASSERT(events == evaluationFirst || events == executionFirst);
        RC_ASSERT(answer == (events == evaluationFirst ? first.result : second.result));
        RC_ASSERT(zel_test::flagsOf(*client) == executed.flags);
        const bool completes = executed.posted && executed.outcome.returned();
        RC_ASSERT(completions->load() - completionsBefore == (completes && !s.workerHeld ? 1 : 0));
        RC_ASSERT(zel_test::lockIsFree(*client));
    }
    void show(std::ostream& out) const override {
        out << "executeAction(" << transition << ") and evaluateState(" << transition
            << ") on two threads";
    }

    model::Expectation execution(const State& s) const {
        return model::expect(model::procedureFor(s.installRequired), situationOf(s));
    }
};

RC_GTEST_PROP(Model, RandomSequencesMatchTheModel, ()) {
    System system;
    rc::state::check(
        State{}, system,
        // Listed twice or three times: drawn as often more. The evaluation,
        // the execution and the server's answers are what the decision
        // table reads.
        rc::state::gen::execOneOfWithArgs<
            RegisterModule, ConnectModule, DisconnectModule, TerminateModule, ServerAnswers,
            ServerAnswers, ContractChecks, EvaluateState, EvaluateState, EvaluateState, ResetAction,
            ExecuteAction, ExecuteAction, ExecuteAction, TwoThreads, HoldWorker>());
}

}  // namespace
