/*
 * Models the operations as data and plays them through a small interpreter to predict events,
 * calls, flags and outcome. Each Procedure lists the steps of its phases, and expect walks them in
 * a fixed order with a Run that counts the uses of each call, so that a fault can be aimed at the
 * n-th use. faultsAtEveryCall feeds the call list of one run back in to place its faults, and
 * decide supplies the questions from which the evaluateState steps are made. The shared procedures
 * and the fault kinds are function-local statics, built on first use.
 */
#include "zel_test/Procedures.h"

#include <algorithm>
#include <cstddef>
#include <map>
#include <new>
#include <stdexcept>

#include "vorn/quorl/zel/Exceptions.h"

namespace zel_test::model {

namespace zel = vorn::quorl::zel;

bool operator==(const Flags& a, const Flags& b) {
    return a.actionDone == b.actionDone && a.restartRequired == b.restartRequired;
}

bool operator!=(const Flags& a, const Flags& b) { return !(a == b); }

std::ostream& operator<<(std::ostream& out, const Flags& flags) {
    return out << "{mActionDone=" << flags.actionDone
               << ", mActionDoneRestartRequired=" << flags.restartRequired << "}";
}

namespace {

// What the fakes answer by default, as the log shows it.
constexpr const char* kInstallFileCall =
    "BootAndUDServer.installFile(\"/var/swdl\", \"swdl.kpg\", 42)";

// The fields are the log text, the call, the flag effect and what the server is told. An empty
// text logs nothing, and a step without a call is no place for a fault.
Step record(std::string event) { return {std::move(event), std::nullopt, Effect::none, {}}; }
Step serverCall(std::string event, Call call) { return {std::move(event), call, Effect::none, {}}; }
Step tellsInstallRequired(bool required) {
    return {
        std::string("ConfigServer.setEswInstallRequired(") + (required ? "true" : "false") + ")",
        Call::setEswInstallRequired, Effect::none, required};
}
// A connector accessor: not logged by default, but a place for a fault.
Step accessor(Call call) { return {"", call, Effect::none, {}}; }
// Each fetch of the handle counts as a use of its own: upgrade, with one in its entry and four in
// its guarded part, offers five places for a fault here.
Step configHandle() { return accessor(Call::getConfigServer); }
Step sets(Effect effect) { return {"", std::nullopt, effect, {}}; }
Step reportsBootUDError(int code) {
    return serverCall("ConfigServer.reportBootUDError(" + std::to_string(code) + ")",
                      Call::reportBootUDError);
}

std::vector<Step> restartDownloadHandler(int /*code*/) {
    return {record("trace/2 esw firmware upgrade needs to be restarted"), sets(Effect::setRestart)};
}

// The restart flag is set before the server is told, so a fault at one of the four calls below
// still leaves it set.
std::vector<Step> eswInstallationFailedHandler(int /*code*/) {
    return {record("sds-msg/11964 Unable to install file"),
            sets(Effect::setRestart),
            configHandle(),
            tellsInstallRequired(false),
            configHandle(),
            serverCall("ConfigServer.notifySwDownloadDone()", Call::notifySwDownloadDone),
            record("trace/2 esw software download successful but firmware upgrade failed")};
}

// Here the flag comes after the report, so a fault at getConfigServer or reportBootUDError ends
// the handler before it sets mActionDone.
std::vector<Step> upgradeBootUDHandler(int code) {
    return {record("sds-msg/11964 Unable to install file"), configHandle(),
            reportsBootUDError(code), sets(Effect::setDone),
            record("trace/2 esw firmware upgrade failed")};
}

std::vector<Step> noEswInstalledHandler(int /*code*/) {
    return {record("trace/2 Start application indicates ESW install required"), configHandle(),
            tellsInstallRequired(true), sets(Effect::clearBoth)};
}

std::vector<Step> startBootUDHandler(int code) {
    return {record("trace/2 Unable to send start application"), configHandle(),
            reportsBootUDError(code), sets(Effect::setDone)};
}

// What executeAction does before and after the procedure it chooses.
// Functions rather than objects: the tests' tables use them while statics
// are still being made.
std::vector<Step> chooseProcedure() {
    return {configHandle(),
            serverCall("ConfigServer.isEswInstallRequired()", Call::isEswInstallRequired)};
}
std::vector<Step> postCompletion() { return {serverCall("ActiveObject.post", Call::post)}; }

constexpr Check kNotDone = {"pre-condition failure: !mActionDone",
                            [](const Flags& f) { return !f.actionDone; }};
constexpr Check kNotRestart = {"pre-condition failure: !mActionDoneRestartRequired",
                               [](const Flags& f) { return !f.restartRequired; }};
// An exclusive or: one flag set passes, both or neither fail.
constexpr Check kUpgradePostcondition = {
    "post-condition failure: (mActionDoneRestartRequired && !mActionDone) || "
    "(!mActionDoneRestartRequired && mActionDone)",
    [](const Flags& f) { return f.actionDone != f.restartRequired; }};
// Looser than the upgrade's: only both flags set fails, since a start that ends in
// NoEswInstalledException leaves both clear.
constexpr Check kStartPostcondition = {
    "post-condition failure: (mActionDoneRestartRequired && !mActionDone) || "
    "(!mActionDoneRestartRequired && mActionDone) || "
    "(!mActionDoneRestartRequired && !mActionDone)",
    [](const Flags& f) { return !(f.actionDone && f.restartRequired); }};

}  // namespace

namespace {

// An operation that executeAction runs: its question first, the post last.
Procedure procedureOfExecuteAction(const char* name, bool installRequired) {
    // Holds the parts that upgrade and start share. The question in the entry comes ahead of the
    // preconditions, so the log shows it even when a check then fails.
    Procedure p;
    p.name = name;
    p.operation = Operation::executeAction;
    p.installRequired = installRequired;
    p.entry = chooseProcedure();
    p.needsServerHandles = true;
    p.exit = postCompletion();
    return p;
}

// The questions follow from a decision that was worked out before. For {1, true, false} the steps
// are refreshState, isEswApplicationStarted and the SOMETHING_TO_DO trace, each server call
// preceded by a handle fetch.
std::vector<Step> evaluationSteps(const Decision& decision) {
    std::vector<Step> steps = {configHandle(),
                               serverCall("ConfigServer.refreshState()", Call::refreshState)};
    if (decision.asksApplicationStarted) {
        steps.push_back(configHandle());
        steps.push_back(
            serverCall("ConfigServer.isEswApplicationStarted()", Call::isEswApplicationStarted));
    }
    if (decision.asksInstallRequired) {
        steps.push_back(configHandle());
        steps.push_back(
            serverCall("ConfigServer.isEswInstallRequired()", Call::isEswInstallRequired));
    }
    steps.push_back(record(std::string("trace/2 SwDownloadActionClient has ") +
                           (decision.result != 0 ? "SOMETHING_TO_DO" : "NOTHING_TO_DO")));
    return steps;
}

// connect, disconnect and evaluateState handle nothing: every fault passes out.
Procedure unguarded(const char* name, Operation operation, std::vector<Step> steps, Call mainCall) {
    // The steps go into `before`, where expect looks for no handler; `guarded` and the handler
    // list stay empty.
    Procedure p;
    p.name = name;
    p.operation = operation;
    p.before = std::move(steps);
    p.mainCall = mainCall;
    return p;
}

}  // namespace

const Procedure& upgrade() {
    static const Procedure procedure = [] {
        Procedure p = procedureOfExecuteAction("upgrade", true);
        // The order decides which message appears: with both flags set this one reports
        // !mActionDone, while start, which lists them the other way round, reports
        // !mActionDoneRestartRequired.
        p.preconditions = {kNotDone, kNotRestart};
        // Outside the guarded part, so even a BootUDException raised here escapes instead of
        // reaching a handler.
        p.before = {serverCall("SwdlServer.setSwDownloadActive(true)", Call::setSwDownloadActive)};
        // The restart flag is set right after installFile, and the handlers also cover the calls
        // that follow. A BootUDException from notifySwDownloadDone thus finds the flag set, its
        // handler sets mActionDone as well, and with checks on the postcondition fails.
        p.guarded = {record("trace/2 starting esw firmware upgrade"),
                     configHandle(),
                     configHandle(),
                     serverCall("ConfigServer.getSwdlDirectory()", Call::getSwdlDirectory),
                     serverCall("ConfigServer.getInstallArgument()", Call::getInstallArgument),
                     serverCall(kInstallFileCall, Call::installFile),
                     sets(Effect::setRestart),
                     record("sds-event/5 "),
                     configHandle(),
                     tellsInstallRequired(false),
                     configHandle(),
                     serverCall("ConfigServer.notifySwDownloadDone()", Call::notifySwDownloadDone),
                     record("trace/2 esw firmware upgrade succesfull")};
        // faultsAtEveryCall makes this call fail to get into the handlers, so it must be one of
        // the guarded calls.
        p.mainCall = Call::installFile;
        p.handlers = {{Handled::restartDownload, "Restart", restartDownloadHandler},
                      {Handled::eswInstallationFailed, "EswFailed", eswInstallationFailedHandler},
                      {Handled::bootUD, "BootUD", upgradeBootUDHandler}};
        // Runs after success and after a handled exception, but not when one escapes. It is the
        // second use of setSwDownloadActive.
        p.after = {serverCall("SwdlServer.setSwDownloadActive(false)", Call::setSwDownloadActive)};
        p.postcondition = kUpgradePostcondition;
        return p;
    }();
    return procedure;
}

const Procedure& start() {
    static const Procedure procedure = [] {
        Procedure p = procedureOfExecuteAction("start", false);
        p.preconditions = {kNotRestart, kNotDone};
        p.guarded = {serverCall("BootAndUDServer.startApplication()", Call::startApplication),
                     record("trace/2 Start application sent to ESW"), sets(Effect::setDone)};
        p.mainCall = Call::startApplication;
        p.handlers = {{Handled::noEswInstalled, "NoEsw", noEswInstalledHandler},
                      {Handled::bootUD, "BootUD", startBootUDHandler}};
        p.postcondition = kStartPostcondition;
        return p;
    }();
    return procedure;
}

const Procedure& connect() {
    // Registration comes before the other two servers are fetched, so a fault at getSwdlServer is
    // preceded by a registerClient event.
    static const Procedure procedure = unguarded(
        "connect", Operation::connect,
        {accessor(Call::getTransitionActionServer),
         serverCall("TransitionActionServer.registerClient(client)", Call::registerClient),
         accessor(Call::getBootAndUDServer), accessor(Call::getSwdlServer)},
        Call::registerClient);
    return procedure;
}

const Procedure& disconnect() {
    static const Procedure procedure = unguarded(
        "disconnect", Operation::disconnect,
        {accessor(Call::getTransitionActionServer),
         serverCall("TransitionActionServer.unregisterClient(client)", Call::unregisterClient)},
        Call::unregisterClient);
    return procedure;
}

const Procedure& evaluateStateAsksBoth() {
    // With transition 0, clear flags and a started application, decide picks the row {0, true,
    // true}, the one row that asks both questions. This gives six call sites: three handle
    // fetches, refreshState and the two questions.
    static const Procedure procedure = [] {
        Procedure p =
            unguarded("evaluateState", Operation::evaluateState,
                      evaluationSteps(decide(0, Flags{}, true, false)), Call::refreshState);
        p.applicationStarted = true;
        return p;
    }();
    return procedure;
}

const std::vector<const Procedure*>& operations() {
    static const std::vector<const Procedure*> all = {&upgrade(), &start(), &connect(),
                                                      &disconnect(), &evaluateStateAsksBoth()};
    return all;
}

const Procedure& procedureFor(bool installRequired) {
    return installRequired ? upgrade() : start();
}

// ---------------------------------------------------------------------------

namespace {

constexpr int kInjectedErrorCode = 5;

}  // namespace

const std::vector<Raise>& faultKinds() {
    static const std::vector<Raise> kinds = {
        {"Restart", raise<zel::RestartDownloadException>(), Handled::restartDownload, 0,
         "RestartDownloadException"},
        {"EswFailed", raise<zel::EswInstallationFailedException>(), Handled::eswInstallationFailed,
         0, "EswInstallationFailedException"},
        {"BootUD", raise<zel::BootUDException>(kInjectedErrorCode), Handled::bootUD,
         kInjectedErrorCode, "BootUDException(" + std::to_string(kInjectedErrorCode) + ")"},
        {"NoEsw", raise<zel::NoEswInstalledException>(), Handled::noEswInstalled, 0,
         "NoEswInstalledException"},
        {"StdException", raise<std::exception>(), Handled::none, 0, "std::exception"},
        {"RuntimeError", raise<std::runtime_error>("injected"), Handled::none, 0,
         "std::runtime_error: injected"},
        {"BadAlloc", raise<std::bad_alloc>(), Handled::none, 0, "std::bad_alloc"},
        {"ForeignFailure", raise<ForeignFailure>(), Handled::none, 0, "ForeignFailure"},
    };
    return kinds;
}

Raise handlerTrigger(Handled handled, int code) {
    // Taken by value: the boot error branch changes its copy, and the static table must keep code
    // 5. Asking for Handled::none gives the first unhandled kind, StdException.
    for (Raise kind : faultKinds()) {
        if (kind.handled == handled) {
            if (handled == Handled::bootUD) {
                kind.thrower = raise<zel::BootUDException>(code);
                kind.code = code;
                kind.escapes = "BootUDException(" + std::to_string(code) + ")";
            }
            return kind;
        }
    }
    throw std::invalid_argument("zel_test::model: no fault kind is caught as that type");
}

Fault toFault(const ArmedFault& fault) { return {fault.call, fault.raise.thrower, fault.nth}; }

// ---------------------------------------------------------------------------

namespace {

// Walks the steps of one operation, counting the uses of each call, until a
// fault is due or a check fails.
class Run {
public:
    Run(const Situation& situation, const std::vector<ArmedFault>& faults)
        : mSituation(situation), mFaults(faults) {
        mResult.flags = situation.flags;
    }

    // Runs `steps`; the raise that a due fault makes, or nothing.
    std::optional<Raise> steps(const std::vector<Step>& steps) {
        for (const Step& step : steps) {
            // The trace setting filters only the log. Calls below are counted either way, so the
            // use number of a fault does not shift when tracing is off.
            if (!step.event.empty() && (mSituation.trace || step.event.rfind("trace/", 0) != 0)) {
                mResult.events.push_back(step.event);
            }
            if (step.call) {
                mResult.calls.push_back(*step.call);
                // Counted before the comparison, so nth starts at 1; it keeps counting across the
                // phases, because one Run serves the whole operation.
                const int nth = ++mUses[*step.call];
                for (const ArmedFault& fault : mFaults) {
                    if (fault.call == *step.call && fault.nth == nth) {
                        // The failing call has already been logged and listed; the return skips
                        // its effect, what it would tell the server and the posted mark.
                        mResult.events.push_back(std::string("raise at ") + callName(fault.call));
                        return fault.raise;
                    }
                }
                if (*step.call == Call::post) {
                    mResult.posted = true;
                }
            }
            if (step.tellsInstallRequired) {
                mResult.toldInstallRequired = step.tellsInstallRequired;
            }
            apply(step.effect);
        }
        return std::nullopt;
    }

    // False when `check` fails with checks on: the operation ends in fatal.
    bool check(const Check& check) {
        if (!mSituation.checks || check.holds(mResult.flags)) {
            return true;
        }
        mResult.events.push_back(std::string("contract ") + check.message);
        mResult.outcome = std::string("ContractViolation: ") + check.message;
        return false;
    }

    Expectation escaped(const Raise& raise) {
        mResult.outcome = raise.escapes;
        return mResult;
    }
    Expectation result() const { return mResult; }
    Expectation ended(std::string outcome = "returned") {
        mResult.outcome = std::move(outcome);
        return mResult;
    }

private:
    void apply(Effect effect) {
        switch (effect) {
            case Effect::none:
                break;
            case Effect::setDone:
                mResult.flags.actionDone = true;
                break;
            case Effect::setRestart:
                mResult.flags.restartRequired = true;
                break;
            case Effect::clearBoth:
                mResult.flags = {};
                break;
        }
    }

    const Situation& mSituation;
    const std::vector<ArmedFault>& mFaults;
    std::map<Call, int> mUses;
    Expectation mResult;
};

// Null for Handled::none as well, because no handler in these procedures is listed under it;
// expect then lets the exception escape.
const Handler* handlerFor(const Procedure& p, Handled type) {
    for (const Handler& handler : p.handlers) {
        if (handler.type == type) {
            return &handler;
        }
    }
    return nullptr;
}

}  // namespace

// The phases have a fixed order: entry, preconditions, handle test, before, guarded with its
// handlers, after, postcondition, exit. An early return leaves out the later phases, and the post
// sits in the exit, so a failed check or an escaped exception means that no completion is posted.
Expectation expect(const Procedure& p, const Situation& situation,
                   const std::vector<ArmedFault>& faults) {
    Run run(situation, faults);
    if (const auto raised = run.steps(p.entry)) {
        return run.escaped(*raised);
    }
    for (const Check& check : p.preconditions) {
        if (!run.check(check)) {
            return run.result();
        }
    }
    // Comes after the preconditions, so with checks on an unconnected client whose flag is already
    // set ends in the contract violation, not in the logic error. The outcome is the bare type,
    // the form to which outcomeClass cuts a logic error.
    if (p.needsServerHandles && !situation.connected) {
        return run.ended("std::logic_error");
    }
    if (const auto raised = run.steps(p.before)) {
        return run.escaped(*raised);
    }
    if (const auto raised = run.steps(p.guarded)) {
        const Handler* handler = handlerFor(p, raised->handled);
        if (handler == nullptr) {
            return run.escaped(*raised);
        }
        // A raise inside the handler is not offered to the other handlers; it escapes and `after`
        // is skipped.
        if (const auto inHandler = run.steps(handler->steps(raised->code))) {
            return run.escaped(*inHandler);
        }
    }
    // Reached after a handled exception too. In start, NoEswInstalledException clears both flags,
    // the postcondition holds, and the completion is still posted.
    if (const auto raised = run.steps(p.after)) {
        return run.escaped(*raised);
    }
    if (p.postcondition && !run.check(*p.postcondition)) {
        return run.result();
    }
    if (const auto raised = run.steps(p.exit)) {
        return run.escaped(*raised);
    }
    return run.ended();
}

// Numbers repeated calls: the list a, b, a becomes (a, 1), (b, 1), (a, 2), the form in which
// faults are armed.
std::vector<Site> sitesOf(const std::vector<Call>& calls) {
    std::map<Call, int> uses;
    std::vector<Site> sites;
    sites.reserve(calls.size());
    for (const Call call : calls) {
        sites.emplace_back(call, ++uses[call]);
    }
    return sites;
}

// Pairs each site with each of the eight kinds: disconnect, with two calls and no handler, gives
// sixteen cases.
std::vector<FaultCase> faultsAtEveryCall(const Procedure& p) {
    std::vector<FaultCase> cases;
    auto add = [&](const Site& site, const Raise& kind, std::vector<ArmedFault> faults,
                   const std::string& where) {
        faults.insert(faults.begin(), ArmedFault{site.first, site.second, kind});
        cases.push_back({std::string(p.name) + "_" + kind.name + "_" + callName(site.first) +
                             std::to_string(site.second) + where,
                         std::move(faults)});
    };
    const std::vector<Site> unfaulted = sitesOf(expect(p, Situation{}).calls);
    for (const Raise& kind : faultKinds()) {
        for (const Site& site : unfaulted) {
            add(site, kind, {}, "");
        }
    }
    // Inside a handler, whose sites follow the main call's.
    for (const Handler& handler : p.handlers) {
        const ArmedFault trigger = {p.mainCall, 1,
                                    handlerTrigger(handler.type, kInjectedErrorCode)};
        // A second run with the trigger armed, because the use numbers inside a handler depend on
        // what ran before: in upgrade, the first getConfigServer of a handler is use 4.
        const std::vector<Site> sites = sitesOf(expect(p, Situation{}, {trigger}).calls);
        const auto main = std::find(sites.begin(), sites.end(), Site{p.mainCall, 1});
        const std::vector<Step> steps = handler.steps(kInjectedErrorCode);
        // Cuts off the calls of `after` and `exit`. For EswFailed in upgrade four handler steps
        // make a call, so the range is the four sites after installFile, without the second
        // setSwDownloadActive and the post.
        const auto handlerEnd = main + 1 +
                                std::count_if(steps.begin(), steps.end(),
                                              [](const Step& s) { return s.call.has_value(); });
        for (const Raise& kind : faultKinds()) {
            for (auto site = main + 1; site != sites.end() && site < handlerEnd; ++site) {
                add(*site, kind, {trigger}, std::string("_in") + handler.name);
            }
        }
    }
    return cases;
}

// Cuts the message from a logic error, so "std::logic_error: x" equals the bare type that expect
// gives for an unconnected client. Other outcomes are kept whole.
std::string outcomeClass(const std::string& outcome) {
    const std::string logicError = "std::logic_error";
    return outcome.rfind(logicError, 0) == 0 ? logicError : outcome;
}

// ---------------------------------------------------------------------------
// evaluateState's decision table

namespace {

enum class Transition { zero, twoOrFive, other };
enum class Match { any, no, yes };

bool matches(Match pattern, bool value) {
    return pattern == Match::any || (pattern == Match::yes) == value;
}

// Transitions 2 and 5 share their rows; a negative or unlisted value falls into `other`, so each
// integer has a class.
Transition classOf(int transition) {
    if (transition == 0) {
        return Transition::zero;
    }
    return transition == 2 || transition == 5 ? Transition::twoOrFive : Transition::other;
}

// The two answers are compared even when the row does not ask for them; such a column holds `any`,
// so an unasked answer has no influence.
struct DecisionRow {
    Transition transition;
    Match restartRequired;
    Match actionDone;
    Match applicationStarted;  // the answer, when asked
    Match installRequired;     // the answer, when asked
    Decision decision;
};

constexpr Match any = Match::any;
constexpr Match no = Match::no;
constexpr Match yes = Match::yes;

// One row covers each case; the questions asked are those the answer needs.
// clang-format off
const DecisionRow kDecisionTable[] = {
    // transition            restart  done  started  required  {result, asks started, asks required}
    {Transition::zero,       no,      no,   no,      any,      {1, true,  false}},
    {Transition::zero,       no,      no,   yes,     any,      {0, true,  true}},
    {Transition::zero,       no,      yes,  any,     any,      {0, false, true}},
    {Transition::zero,       yes,     any,  any,     any,      {2, false, false}},
    {Transition::twoOrFive,  any,     no,   any,     yes,      {2, false, true}},
    {Transition::twoOrFive,  any,     no,   any,     no,       {0, false, true}},
    {Transition::twoOrFive,  any,     yes,  any,     any,      {0, false, true}},
    {Transition::other,      any,     any,  any,     any,      {0, false, true}},
};
// clang-format on

}  // namespace

Decision decide(int transition, const Flags& flags, bool applicationStarted, bool installRequired) {
    // The rows do not overlap, so their order does not matter. Transition 5 with clear flags and
    // an install required passes over the zero rows and stops at {2, false, true}.
    for (const DecisionRow& row : kDecisionTable) {
        if (row.transition == classOf(transition) &&
            matches(row.restartRequired, flags.restartRequired) &&
            matches(row.actionDone, flags.actionDone) &&
            matches(row.applicationStarted, applicationStarted) &&
            matches(row.installRequired, installRequired)) {
            return row.decision;
        }
    }
    // The rows cover each combination as they stand; this catches a gap left by a later change to
    // the table.
    throw std::logic_error("zel_test::model: the decision table covers no row for this case");
}

std::vector<std::string> evaluationEvents(const Decision& decision, bool trace) {
    Situation situation;
    situation.trace = trace;
    // Runs without faults and needs only the log, so the main call given here has no effect on the
    // result.
    const Procedure p = unguarded("evaluateState", Operation::evaluateState,
                                  evaluationSteps(decision), Call::refreshState);
    return expect(p, situation).events;
}

Procedure evaluationOf(const Decision& decision) {
    return unguarded("evaluateState", Operation::evaluateState, evaluationSteps(decision),
                     Call::refreshState);
}

}  // namespace zel_test::model
