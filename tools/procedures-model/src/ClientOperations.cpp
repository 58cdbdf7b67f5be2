/*
 * Builds the step tables of the client's operations. Small functions make single steps, the
 * handler functions and evaluationSteps join them into lists, and the public functions put those
 * lists into Procedure objects. The fixed operations live in function-local statics, so a table is
 * made at its first use and the returned reference stays valid; evaluationOf makes a new Procedure
 * for each decision. The tables are data whose order carries the meaning, and expect from
 * Interpreter.h walks them. evaluationEvents is the one function here that runs such a walk
 * itself.
 */
#include "procedures_model/ClientOperations.h"

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "procedures_model/Interpreter.h"

namespace procedures_model {

namespace {

// What the fakes answer by default, as the log shows it.
constexpr const char* kInstallFileCall =
    "BootAndUDServer.installFile(\"/var/swdl\", \"swdl.kpg\", 42)";

// A service-diagnostic record, always written.
ProcedureStep record(std::string event) {
    // The last member marks a trace step; with false the event is logged whatever Situation::trace
    // says.
    return {std::move(event), std::nullopt, Effect::none, {}, false};
}
// A trace record at level 2, written only while that level is on.
ProcedureStep trace(std::string event) {
    return {std::move(event), std::nullopt, Effect::none, {}, true};
}
// A call that is both logged and counted. The interpreter writes the event before it looks for a
// due fault, so a call that raises still shows its own line, followed by "raise at".
ProcedureStep serverCall(std::string event, Call call) {
    return {std::move(event), call, Effect::none, {}};
}
// The value stands in the event text and in the step itself. The interpreter takes it over only
// after the fault check, so a call that raises leaves toldInstallRequired as it was.
ProcedureStep tellsInstallRequired(bool required) {
    return {
        std::string("ConfigServer.setEswInstallRequired(") + (required ? "true" : "false") + ")",
        Call::setEswInstallRequired, Effect::none, required};
}
// A connector accessor: not logged by default, but a place for a fault.
ProcedureStep accessor(Call call) { return {"", call, Effect::none, {}}; }
// The handle is fetched anew rather than kept, so one list can hold several of these steps, and
// each is a fault site with its own use number.
ProcedureStep configHandle() { return accessor(Call::getConfigServer); }
// Changes the flags without an event or a call, so no fault can strike at this step. Its place
// among the calls decides which faults find the flag already changed.
ProcedureStep sets(Effect effect) { return {"", std::nullopt, effect, {}}; }
ProcedureStep reportsBootUDError(int code) {
    return serverCall("ConfigServer.reportBootUDError(" + std::to_string(code) + ")",
                      Call::reportBootUDError);
}

// Makes no server call, so faultsAtEveryCall finds no site inside this handler. Setting
// restartRequired alone is enough for the upgrade's postcondition.
std::vector<ProcedureStep> restartDownloadHandler(int /*code*/) {
    return {trace("trace/2 esw firmware upgrade needs to be restarted"), sets(Effect::setRestart)};
}

// The flag is set ahead of the four server calls, so a fault at one of them escapes with
// restartRequired already true. The server is told the same as after a successful upgrade: no
// install required, download done.
std::vector<ProcedureStep> eswInstallationFailedHandler(int /*code*/) {
    return {record("sds-msg/11964 Unable to install file"),
            sets(Effect::setRestart),
            configHandle(),
            tellsInstallRequired(false),
            configHandle(),
            serverCall("ConfigServer.notifySwDownloadDone()", Call::notifySwDownloadDone),
            trace("trace/2 esw software download successful but firmware upgrade failed")};
}

// Here the flag comes after the report: a fault at the handle or at reportBootUDError escapes with
// actionDone still false. The code is the one the caught exception carried, so 5 is logged as
// reportBootUDError(5).
std::vector<ProcedureStep> upgradeBootUDHandler(int code) {
    return {record("sds-msg/11964 Unable to install file"), configHandle(),
            reportsBootUDError(code), sets(Effect::setDone),
            trace("trace/2 esw firmware upgrade failed")};
}

// Both flags end up false, as the preconditions of upgrade demand, and the server is told true,
// the answer for which procedureFor picks upgrade.
std::vector<ProcedureStep> noEswInstalledHandler(int /*code*/) {
    return {trace("trace/2 Start application indicates ESW install required"), configHandle(),
            tellsInstallRequired(true), sets(Effect::clearBoth)};
}

// Reports before it sets the flag, as upgradeBootUDHandler does, but writes no service-diagnostic
// record: with tracing off, the report is this handler's only line in the log.
std::vector<ProcedureStep> startBootUDHandler(int code) {
    return {trace("trace/2 Unable to send start application"), configHandle(),
            reportsBootUDError(code), sets(Effect::setDone)};
}

// What executeAction does before and after the procedure it chooses.
// Functions rather than objects: the tests' tables use them while statics
// are still being made.
std::vector<ProcedureStep> chooseProcedure() {
    // These calls are in the log even when a precondition fails, because expect runs the entry
    // list before the checks.
    return {configHandle(),
            serverCall("ConfigServer.isEswInstallRequired()", Call::isEswInstallRequired)};
}
// Reached only when no exception has escaped and no check has failed. The interpreter sets
// `posted` at this call.
std::vector<ProcedureStep> postCompletion() {
    return {serverCall("ActiveObject.post", Call::post)};
}

// The message goes into the expected event and into the outcome's detail, so a changed word here
// changes what the client has to report.
constexpr Check kNotDone = {"pre-condition failure: !mActionDone",
                            [](const Flags& f) { return !f.actionDone; }};
constexpr Check kNotRestart = {"pre-condition failure: !mActionDoneRestartRequired",
                               [](const Flags& f) { return !f.restartRequired; }};
// Exactly one flag must be set: done without restart and restart without done pass, both set or
// both clear fail.
constexpr Check kUpgradePostcondition = {
    "post-condition failure: (mActionDoneRestartRequired && !mActionDone) || "
    "(!mActionDoneRestartRequired && mActionDone)",
    [](const Flags& f) { return f.actionDone != f.restartRequired; }};
// Weaker than the upgrade's check: only both flags set fails. Both clear has to pass, because
// noEswInstalledHandler ends that way.
constexpr Check kStartPostcondition = {
    "post-condition failure: (mActionDoneRestartRequired && !mActionDone) || "
    "(!mActionDoneRestartRequired && mActionDone) || "
    "(!mActionDoneRestartRequired && !mActionDone)",
    [](const Flags& f) { return !(f.actionDone && f.restartRequired); }};

// An operation that executeAction runs: its question first, the post last.
Procedure procedureOfExecuteAction(const char* name, bool installRequired) {
    Procedure p;
    p.name = name;
    p.operation = ClientOperation::executeAction;
    p.installRequired = installRequired;
    p.entry = chooseProcedure();
    // Makes expect end an unconnected run in a logicError, after the entry steps and the
    // preconditions but before the first step of `before`.
    p.needsServerHandles = true;
    p.exit = postCompletion();
    return p;
}

// refreshState comes first whatever the decision is, and each question asked adds a handle and a
// call. When both are asked, getConfigServer is used three times and has the sites 1, 2 and 3.
std::vector<ProcedureStep> evaluationSteps(const Decision& decision) {
    std::vector<ProcedureStep> steps = {
        configHandle(), serverCall("ConfigServer.refreshState()", Call::refreshState)};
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
    steps.push_back(trace(std::string("trace/2 SwDownloadActionClient has ") +
                          (decision.result != 0 ? "SOMETHING_TO_DO" : "NOTHING_TO_DO")));
    return steps;
}

// connect, disconnect and evaluateState handle nothing: every fault passes out.
Procedure unguarded(const char* name, ClientOperation operation, std::vector<ProcedureStep> steps,
                    Call mainCall) {
    Procedure p;
    p.name = name;
    p.operation = operation;
    // All steps go into `before`, where expect looks for no handler, so a raise at one of them
    // ends the run at once.
    p.before = std::move(steps);
    p.mainCall = mainCall;
    return p;
}

}  // namespace

// From clear flags a run without faults sets restartRequired only, which meets the postcondition.
// Use 1 of getConfigServer belongs to the entry list, so the four in the guarded list are uses 2
// to 5.
const Procedure& upgrade() {
    static const Procedure procedure = [] {
        Procedure p = procedureOfExecuteAction("upgrade", true);
        // The first failing check ends the run, so the order picks the message when both flags are
        // set: upgrade then reports !mActionDone, while start, with the reverse order, reports
        // !mActionDoneRestartRequired.
        p.preconditions = {kNotDone, kNotRestart};
        // Stands outside the guarded list, so a fault at this call meets no handler.
        p.before = {serverCall("SwdlServer.setSwDownloadActive(true)", Call::setSwDownloadActive)};
        p.guarded = {trace("trace/2 starting esw firmware upgrade"),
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
                     trace("trace/2 esw firmware upgrade succesfull")};
        p.mainCall = Call::installFile;
        p.handlers = {{Handled::restartDownload, "Restart", restartDownloadHandler},
                      {Handled::eswInstallationFailed, "EswFailed", eswInstallationFailedHandler},
                      {Handled::bootUD, "BootUD", upgradeBootUDHandler}};
        // Runs after the guarded steps succeed or a handler completes. An exception that escapes
        // ends the run before it.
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
        // setDone is the last step, so a fault at startApplication reaches its handler with
        // actionDone still false.
        p.guarded = {serverCall("BootAndUDServer.startApplication()", Call::startApplication),
                     trace("trace/2 Start application sent to ESW"), sets(Effect::setDone)};
        p.mainCall = Call::startApplication;
        p.handlers = {{Handled::noEswInstalled, "NoEsw", noEswInstalledHandler},
                      {Handled::bootUD, "BootUD", startBootUDHandler}};
        p.postcondition = kStartPostcondition;
        return p;
    }();
    return procedure;
}

// The client is registered before the handles of the other two servers are fetched, so the log
// already shows registerClient when one of those accessors raises.
const Procedure& connect() {
    static const Procedure procedure = unguarded(
        "connect", ClientOperation::connect,
        {accessor(Call::getTransitionActionServer),
         serverCall("TransitionActionServer.registerClient(client)", Call::registerClient),
         accessor(Call::getBootAndUDServer), accessor(Call::getSwdlServer)},
        Call::registerClient);
    return procedure;
}

const Procedure& disconnect() {
    static const Procedure procedure = unguarded(
        "disconnect", ClientOperation::disconnect,
        {accessor(Call::getTransitionActionServer),
         serverCall("TransitionActionServer.unregisterClient(client)", Call::unregisterClient)},
        Call::unregisterClient);
    return procedure;
}

// A decision that asks both questions gives the longest list evaluationSteps can build, and so the
// most fault sites.
const Procedure& evaluateStateAsksBoth() {
    static const Procedure procedure = [] {
        Procedure p =
            unguarded("evaluateState", ClientOperation::evaluateState,
                      evaluationSteps(decide(0, Flags{}, true, false)), Call::refreshState);
        p.applicationStarted = true;
        return p;
    }();
    return procedure;
}

// The pointers refer to the function-local statics and stay valid with them. evaluateState is
// present with a single decision; others come from evaluationOf.
const std::vector<const Procedure*>& operations() {
    static const std::vector<const Procedure*> all = {&upgrade(), &start(), &connect(),
                                                      &disconnect(), &evaluateStateAsksBoth()};
    return all;
}

const Procedure& procedureFor(bool installRequired) {
    return installRequired ? upgrade() : start();
}

Procedure evaluationOf(const Decision& decision) {
    return unguarded("evaluateState", ClientOperation::evaluateState, evaluationSteps(decision),
                     Call::refreshState);
}

// No fault is armed, so the whole list is walked. With `trace` false the closing line,
// SOMETHING_TO_DO or NOTHING_TO_DO, is absent.
std::vector<std::string> evaluationEvents(const Decision& decision, bool trace) {
    Situation situation;
    situation.trace = trace;
    return expect(evaluationOf(decision), situation).events;
}

}  // namespace procedures_model
