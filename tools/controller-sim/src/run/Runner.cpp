#include "run/Runner.h"

#include <cstring>
#include <exception>
#include <memory>

#include "coverage/Coverage.h"
#include "expect/Checks.h"
#include "expect/Followers.h"
#include "output/EventLog.h"
#include "output/JsonOutput.h"
#include "output/Summary.h"
#include "run/ElfFile.h"
#include "run/Exceptions.h"
#include "run/HostHooks.h"
#include "run/RunRecord.h"
#include "run/Simulation.h"
#include "run/StepRunner.h"
#include "run/Workspace.h"
#include "standin/lang/Control.h"
#include "standin/lumo/Control.h"
#include "standin/rilk/Control.h"
#include "vorn/iface/lumo/EntryPoint.h"

namespace controller_sim {
namespace {

namespace lumo = vorn::standin::lumo;
namespace rilk = vorn::standin::rilk;
namespace lang = vorn::standin::lang;

void emitStart(EventLog& log) {
    log.emit(EventType::start, std::string("controller-sim ") + CONTROLLER_SIM_VERSION,
             {{"schema", integer(kEventSchemaVersion)},
              {"program", std::string("controller-sim")},
              {"version", std::string(CONTROLLER_SIM_VERSION)}});
}

// The last event of every run: the verdict and its exit code.
void emitResult(EventLog& log, Verdict verdict, const std::string& text, Fields fields = {}) {
    Fields all = {{"exit_code", integer(exitCodeOf(verdict))},
                  {"verdict", std::string(verdictName(verdict))}};
    all.insert(all.end(), std::make_move_iterator(fields.begin()),
               std::make_move_iterator(fields.end()));
    log.emit(EventType::result,
             "result: " + text + " (exit " + std::to_string(exitCodeOf(verdict)) + ")",
             std::move(all));
}

// Runs the next lifecycle callback; returns false, with the failure filled
// in, when it raised or did not confirm.
bool runCallback(lumo::PluginLoader& loader, EventLog& log,
                 std::optional<LifecycleFailure>& failure) {
    const lumo::Callback next = *loader.nextCallback();
    const std::string name = lumo::callbackName(next);
    const std::size_t confirmedBefore = lumo::confirmationsOf(loader.module()).size();
    log.emit(EventType::framework, "framework  " + name, {{"callback", name}});
    const EventLog::Nested nested(log);
    try {
        loader.runNext();
    } catch (const std::exception& error) {
        const std::string reason = loaderReason(error);
        log.emit(EventType::error, "lifecycle callback " + name + " failed: " + reason,
                 {{"callback", name}, {"reason", reason}});
        failure = LifecycleFailure{name, reason};
        return false;
    }
    const std::vector<lumo::Confirmation> sent = lumo::confirmationsOf(loader.module());
    for (std::size_t i = confirmedBefore; i < sent.size(); ++i) {
        const std::string confirmation = lumo::confirmationName(sent[i]);
        log.emit(EventType::framework, "confirmed  " + confirmation,
                 {{"confirmation", confirmation}});
    }
    return true;
}

// Sets the trace level and the contract checks the options or the scenario
// ask for; returns the level the scenario runs at without --trace-level.
int configure(EventLog& log, const Scenario& scenario, const RunOptions& options,
              const Simulation& simulation) {
    const int scenarioLevel = scenario.lifecycle.traceLevel.value_or(rilk::traceThreshold());
    if (const auto level =
            options.traceLevel ? options.traceLevel : scenario.lifecycle.traceLevel) {
        rilk::setTraceThreshold(*level);
    }
    if (const auto checks =
            options.contractChecks ? options.contractChecks : scenario.lifecycle.contractChecks) {
        lang::setContractChecks(*checks);
    }
    log.emit(EventType::note, std::string("trace level ") + std::to_string(rilk::traceThreshold()) +
                                  ", contract checks " + (lang::contractChecks() ? "on" : "off") +
                                  ", swdl directory \"" + simulation.state().swdlDirectory + "\"");
    return scenarioLevel;
}

// Phase 1: checks the plug-in file and loads it; null, with the reason in
// `record`, when it cannot be.
std::unique_ptr<lumo::PluginLoader> loadPlugin(EventLog& log, const RunOptions& options,
                                               RunRecord& record) {
    const ElfInspection plugin =
        inspectPlugin(options.pluginFile, vorn::iface::lumo::kEntryPointName);
    log.emit(EventType::load,
             "load  " + options.pluginFile + " (module \"" + options.moduleName + "\"" +
                 (plugin.buildId.empty() ? "" : ", build id " + plugin.buildId) + ")",
             {{"plugin", options.pluginFile},
              {"module", options.moduleName},
              {"build_id", plugin.buildId}});
    if (plugin.problem) {
        record.loadFailure =
            "cannot load plug-in '" + options.pluginFile + "': the file " + *plugin.problem;
        log.emit(EventType::error, *record.loadFailure);
        return nullptr;
    }
    try {
        return std::make_unique<lumo::PluginLoader>(options.pluginFile, options.moduleName);
    } catch (const std::exception& error) {
        record.loadFailure = loaderReason(error);
        log.emit(EventType::error, *record.loadFailure);
        return nullptr;
    }
}

// Phase 2: the lifecycle callbacks up to the scenario's steps_after; false
// when one failed.
bool lifecycleUpToSteps(lumo::PluginLoader& loader, EventLog& log, const Scenario& scenario,
                        RunRecord& record) {
    while (loader.nextCallback()) {
        const std::string next = lumo::callbackName(*loader.nextCallback());
        if (!runCallback(loader, log, record.lifecycleFailure)) {
            return false;
        }
        if (next == scenario.lifecycle.stepsAfter) {
            break;
        }
    }
    return true;
}

// Phase 3: the scenario's steps, until a contract violation or a package
// that cannot be made stops them.
void runSteps(EventLog& log, const Scenario& scenario, Simulation& simulation, StepRunner& steps,
              RunRecord& record) {
    int index = 0;
    for (const Step& step : scenario.steps) {
        StepReport& report = record.reports.emplace_back();
        report.index = ++index;
        report.step = &step;
        log.setStep(report.index);
        simulation.setCurrentStep(&report);
        // The trace levels refused while the step runs, for its own records.
        record.refusedTraceLevel =
            lowerRefused(record.refusedTraceLevel, rilk::lowestRefusedTraceLevel());
        rilk::clearRefusedTraceLevels();
        try {
            steps.run(report);
        } catch (const lang::ContractViolation& violation) {
            record.contractViolation = ViolationSeen{violationKind(violation.message),
                                                     violation.message, violation.what()};
            report.violated = true;
            report.raised = "a contract violation (" + violation.message + ")";
            report.outcome = "contract violation: " + violation.message;
            report.completion = CompletionState::notPosted;
            log.emit(EventType::note, "the " + record.contractViolation->kind +
                                          " violation stops step " + std::to_string(report.index) +
                                          "; the remaining steps are not run");
        } catch (const PackageNotReplaced& failure) {
            record.packageFailure = failure.reason;
        }
        simulation.setCurrentStep(nullptr);
        report.refusedTraceLevel = rilk::lowestRefusedTraceLevel();
        record.refusedTraceLevel = lowerRefused(record.refusedTraceLevel, report.refusedTraceLevel);
        log.setStep(0);
        if (record.contractViolation || record.packageFailure) {
            break;
        }
    }
}

// Phase 4: the remaining callbacks (while none failed), then the unload.
void restOfLifecycle(lumo::PluginLoader& loader, EventLog& log, const RunOptions& options,
                     bool running, TransitionActionServer& transitions, StepRunner& steps,
                     RunRecord& record) {
    steps.releaseWorkers();
    while (running && loader.nextCallback()) {
        running = runCallback(loader, log, record.lifecycleFailure);
    }
    if (const std::size_t dropped = transitions.dropClients()) {
        log.emit(EventType::note,
                 "the transition-action server drops " + std::to_string(dropped) +
                     " client(s) still registered, before the plug-in is unloaded");
    }
    steps.releaseWorkers();
    loader.unload();
    log.emit(EventType::framework, "unloaded " + options.pluginFile,
             {{"unloaded", options.pluginFile}});
}

// Says whether the fault of --fail-nth-call fired: a loop over n stops at the
// first run that no longer reaches its n-th call.
void reportNthCallFault(EventLog& log, const Simulation& simulation, int call) {
    const int made = simulation.callsMade();
    const std::optional<std::string> faulted = simulation.nthCallFaulted();
    const std::string text =
        faulted ? "fail-nth-call: call " + std::to_string(call) + " of " + std::to_string(made) +
                      ", " + *faulted + ", was made to raise"
                : "fail-nth-call: the run made " + std::to_string(made) + " calls, so call " +
                      std::to_string(call) + " was not reached and nothing was forced";
    log.emit(EventType::failNthCall, text,
             {{"call", integer(call)},
              {"calls", integer(made)},
              {"fired", faulted.has_value()},
              {"faulted", orNull(faulted)}});
}

// "1 expectation holds", "2 expectations hold".
std::string counted(std::size_t count, const char* one, const char* many) {
    return std::to_string(count) + " " + (count == 1 ? one : many);
}

// Phase 5: the summary and every expectation, then the verdict.
RunResult judge(EventLog& log, const Scenario& scenario, const Followers& followers,
                const Simulation& simulation, const RunRecord& record) {
    printSummary(log, record.reports);
    if (record.lifecycleFailure &&
        scenario.expect.lifecycleFailure != record.lifecycleFailure->callback) {
        emitResult(log, Verdict::pluginFailed, "the plug-in failed in its lifecycle");
        return {Verdict::pluginFailed,
                {"controller-sim: lifecycle callback " + record.lifecycleFailure->callback +
                 " failed: " + record.lifecycleFailure->reason}};
    }

    Checker checker(log, rilk::traceThreshold(), record.scenarioTraceLevel);
    checkExpectations(checker, scenario, record, followers,
                      FinalState{simulation.state(), simulation.eswInstalled()});

    const std::size_t failed = checker.failed().size();
    const std::string unchecked = checker.notCheckable() == 0
                                      ? ""
                                      : ", " + std::to_string(checker.notCheckable()) +
                                            " not checkable at trace level " +
                                            std::to_string(checker.traceLevel());
    Fields counts = {{"held", integer(static_cast<std::int64_t>(checker.held()))},
                     {"failed", integer(static_cast<std::int64_t>(failed))},
                     {"not_checkable", integer(static_cast<std::int64_t>(checker.notCheckable()))},
                     {"failures", checker.failed()}};
    if (failed == 0) {
        const std::optional<int> notReached = record.callNotReached;
        const Verdict verdict = notReached ? Verdict::callNotReached : Verdict::passed;
        if (notReached) {
            counts.push_back({"call_not_reached", integer(*notReached)});
        }
        emitResult(log, verdict,
                   "passed, " + counted(checker.held(), "expectation holds", "expectations hold") +
                       unchecked +
                       (notReached ? "; call " + std::to_string(*notReached) +
                                         " was not reached, so nothing was forced"
                                   : std::string()),
                   std::move(counts));
        return {verdict, {}};
    }
    emitResult(
        log, Verdict::failed,
        "FAILED, " + std::to_string(failed) + " of " +
            counted(checker.checked(), "expectation does not hold", "expectations do not hold") +
            unchecked,
        std::move(counts));
    RunResult result{Verdict::failed, {}};
    for (const std::string& failure : checker.failed()) {
        result.messages.push_back("controller-sim: " + scenario.source +
                                  ": expectation failed: " + failure);
    }
    return result;
}

// Runs the scenario with its output going to `log`.
RunResult runWith(EventLog& log, const Scenario& scenario, const RunOptions& options) {
    log.emit(EventType::scenario,
             "scenario " + scenario.name +
                 (scenario.description.empty() ? "" : ": " + scenario.description),
             {{"name", scenario.name}, {"source", scenario.source}});

    std::unique_ptr<Workspace> workspace;
    try {
        workspace = std::make_unique<Workspace>(scenario);
    } catch (const std::exception& error) {
        log.emit(EventType::error, error.what());
        emitResult(log, Verdict::environmentFailed, "the run's files could not be prepared");
        return {Verdict::environmentFailed, {error.what()}};
    }

    Followers followers(scenario);
    Simulation simulation(log, followers, scenario, *workspace);
    if (options.failNthCall) {
        simulation.failNthCall(options.failNthCall->call, options.failNthCall->raises);
    }
    RunRecord record;
    CoverageTracker coverage;
    if (options.coverage) {
        log.watch([&coverage](const Event& event) { coverage.observe(event); });
    }
    {
        const HostHooks hooks(log, followers, simulation);
        StepRunner steps(simulation, *hooks.servers.transitionActionServer,
                         scenario.lifecycle.completionTimeoutMs);
        record.scenarioTraceLevel = configure(log, scenario, options, simulation);
        rilk::clearRefusedTraceLevels();
        if (const std::unique_ptr<lumo::PluginLoader> loader = loadPlugin(log, options, record)) {
            const bool running = lifecycleUpToSteps(*loader, log, scenario, record);
            if (running) {
                runSteps(log, scenario, simulation, steps, record);
            }
            restOfLifecycle(*loader, log, options, running, *hooks.servers.transitionActionServer,
                            steps, record);
        }
        record.completions = steps.completionsReported();
    }
    record.refusedTraceLevel =
        lowerRefused(record.refusedTraceLevel, rilk::lowestRefusedTraceLevel());
    if (options.failNthCall) {
        reportNthCallFault(log, simulation, options.failNthCall->call);
        if (!simulation.nthCallFaulted()) {
            record.callNotReached = options.failNthCall->call;
        }
    }
    if (options.coverage) {
        log.watch(nullptr);
        emitCoverage(log, coverageReport(coverage.reached()));
    }
    if (record.loadFailure) {
        emitResult(log, Verdict::pluginFailed, "the plug-in did not load");
        return {Verdict::pluginFailed, {"controller-sim: " + *record.loadFailure}};
    }
    if (record.packageFailure) {
        emitResult(log, Verdict::environmentFailed, "a step's package could not be made");
        return {Verdict::environmentFailed, {*record.packageFailure}};
    }
    return judge(log, scenario, followers, simulation, record);
}

}  // namespace

Verdict reportEarlyExit(OutputFormat format, const std::string& message, Verdict verdict) {
    if (format != OutputFormat::json) {
        return verdict;
    }
    EventLog log(format, stdout);
    emitStart(log);
    log.emit(EventType::error, message);
    emitResult(log, verdict, "nothing ran");
    return log.finish() == 0 ? verdict : Verdict::outputFailed;
}

RunResult runScenario(const Scenario& scenario, const RunOptions& options) {
    EventLog log(options.format, stdout, progressTerminal(), options.verbosity);
    emitStart(log);
    RunResult result = runWith(log, scenario, options);
    if (const int error = log.finish()) {
        result.messages.push_back(
            std::string("controller-sim: cannot write the output to stdout: ") +
            std::strerror(error) + "; the output is incomplete (the run itself ended with exit " +
            std::to_string(exitCodeOf(result.verdict)) + ")");
        result.verdict = Verdict::outputFailed;
    }
    return result;
}

}  // namespace controller_sim
