#include "run/Runner.h"

#include <cstdlib>
#include <cstring>
#include <exception>
#include <memory>

#include "coverage/Coverage.h"
#include "expect/Checks.h"
#include "expect/Followers.h"
#include "output/EventLog.h"
#include "output/JsonOutput.h"
#include "output/Summary.h"
#include "process/Supervision.h"
#include "process/Termination.h"
#include "record/RunRecord.h"
#include "run/ElfFile.h"
#include "run/Exceptions.h"
#include "run/HostHooks.h"
#include "run/Simulation.h"
#include "run/StepRunner.h"
#include "run/Workspace.h"
#include "standin/lang/Control.h"
#include "standin/lumo/Control.h"
#include "standin/rilk/Control.h"
#include "vorn/iface/lumo/EntryPoint.h"

namespace controller_sim {

using simulated_controller::TransitionActionServer;

namespace {

namespace lumo = vorn::standin::lumo;
namespace rilk = vorn::standin::rilk;
namespace lang = vorn::standin::lang;

// The last event of a run that a signal stops: the steps are not judged, as
// what they showed after the signal is not what the plug-in did.
void emitStopped(EventLog& log, int signal) {
    tellStopped(signal);
    const std::string name = stopSignalName(signal);
    const int exitCode = stoppedExitCode(signal);
    ResultEvent result;
    result.verdict = Verdict::stopped;
    result.exitCode = exitCode;
    result.summary = "stopped by " + name + ", not judged";
    result.signal = name;
    log.emit(std::move(result));
}

// The last event of a run whose time limit passed: its supervisor stops it.
void emitTimedOut(EventLog& log) {
    emitResult(log, Verdict::timedOut,
               "timed out " +
                   (log.step() > 0 ? "in step " + std::to_string(log.step())
                                   : std::string("in the lifecycle")) +
                   ", not judged");
}

// Runs the next lifecycle callback; returns false, with the failure filled
// in, when it raised or did not confirm.
bool runCallback(lumo::PluginLoader& loader, EventLog& log,
                 std::optional<LifecycleFailure>& failure) {
    const lumo::Callback next = *loader.nextCallback();
    const std::string name = lumo::callbackName(next);
    const std::size_t confirmedBefore = lumo::confirmationsOf(loader.module()).size();
    log.emit(CallbackEvent{name});
    tellCallback(name);
    const EventLog::Nested nested(log);
    try {
        loader.runNext();
    } catch (const std::exception& error) {
        const std::string reason = loaderReason(error);
        log.emit(LifecycleFailedEvent{name, reason});
        failure = LifecycleFailure{name, reason};
        return false;
    }
    const std::vector<lumo::Confirmation> sent = lumo::confirmationsOf(loader.module());
    for (std::size_t i = confirmedBefore; i < sent.size(); ++i) {
        log.emit(ConfirmationEvent{lumo::confirmationName(sent[i])});
    }
    return true;
}

// Where a setting of the run came from: its option, the scenario, the
// environment variable the platform stand-in reads, or the stand-in's default.
std::string sourceOf(bool fromOption, const char* option, bool fromScenario, const char* variable) {
    if (fromOption) {
        return option;
    }
    if (fromScenario) {
        return "the scenario";
    }
    const char* value = std::getenv(variable);
    return value != nullptr && *value != '\0' ? variable : "default";
}

// The trace level and contract checks a run goes with, and where each came from.
struct RunSettings {
    std::string levelFrom;
    std::string checksFrom;
    int scenarioTraceLevel = rilk::defaultTraceThreshold;
};

// Sets the trace level and the contract checks the options or the scenario
// ask for, before the plug-in is loaded. The level the scenario's
// expectations are written for is its own, else the default: the
// environment is no part of it, so that a level from RILK_TRACE_LEVEL is
// judged as the same level from --trace-level.
RunSettings applySettings(const Scenario& scenario, const RunOptions& options) {
    const LifecycleOptions& lifecycle = scenario.lifecycle;
    if (const auto level = options.traceLevel ? options.traceLevel : lifecycle.traceLevel) {
        rilk::setTraceThreshold(*level);
    }
    if (const auto checks =
            options.contractChecks ? options.contractChecks : lifecycle.contractChecks) {
        lang::setContractChecks(*checks);
    }
    return {sourceOf(options.traceLevel.has_value(), "--trace-level",
                     lifecycle.traceLevel.has_value(), "RILK_TRACE_LEVEL"),
            sourceOf(options.contractChecks.has_value(), "--contract-checks",
                     lifecycle.contractChecks.has_value(), "VORN_CONTRACT_CHECKS"),
            lifecycle.traceLevel.value_or(rilk::defaultTraceThreshold)};
}

// Says at which trace level and contract-check setting the run goes, from
// whichever source, and where the package is.
void emitSettings(EventLog& log, const RunSettings& settings, const Simulation& simulation) {
    log.emit(SettingsEvent{rilk::traceThreshold(), settings.levelFrom, lang::contractChecks(),
                           settings.checksFrom, simulation.state().swdlDirectory});
}

// Phase 1: checks the plug-in file and loads that same file, through the
// descriptor the check read; null, with the reason in `record`, when it
// cannot be.
std::unique_ptr<lumo::PluginLoader> loadPlugin(EventLog& log, const RunOptions& options,
                                               RunRecord& record) {
    const OpenedPlugin plugin = openPlugin(options.pluginFile, vorn::iface::lumo::kEntryPointName);
    log.emit(LoadEvent{options.pluginFile, options.moduleName, plugin.inspection.buildId});
    if (plugin.inspection.problem) {
        record.loadFailure =
            "cannot load plug-in '" + options.pluginFile + "': " +
            (options.pluginLookedIn.empty() ? "the file " + *plugin.inspection.problem
                                            : options.pluginLookedIn);
        log.emit(ErrorEvent{*record.loadFailure});
        return nullptr;
    }
    try {
        return std::make_unique<lumo::PluginLoader>(options.pluginFile, options.moduleName,
                                                    descriptorPath(plugin.fd.get()));
    } catch (const std::exception& error) {
        record.loadFailure = loaderReason(error);
        log.emit(ErrorEvent{*record.loadFailure});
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

// Phase 3: the scenario's steps, until a contract violation, a package that
// cannot be made or an ESW slot that cannot be written stops them.
void runSteps(EventLog& log, const Scenario& scenario, Simulation& simulation, StepRunner& steps,
              RunRecord& record) {
    int index = 0;
    record.reports.reserve(scenario.steps.size());
    for (const Step& step : scenario.steps) {
        StepRecord& report = record.reports.emplace_back();
        report.index = ++index;
        report.step = &step;
        log.setStep(report.index);
        tellStep(report.index);
        simulation.setCurrentStep(&report);
        // The trace levels refused while the step runs, for its own records.
        record.refusedTraceLevel =
            lowerRefused(record.refusedTraceLevel, rilk::lowestRefusedTraceLevel());
        rilk::clearRefusedTraceLevels();
        try {
            steps.run(report);
        } catch (const lang::ContractViolation& violation) {
            record.contractViolation =
                ViolationSeen{violationKindOf(violation), violation.message, violation.what()};
            report.violated = true;
            report.raised = std::make_unique<const std::string>("a contract violation (" +
                                                                violation.message + ")");
            report.outcome = "contract violation: " + violation.message;
            report.completion = CompletionState::notPosted;
            log.emit(NoteEvent{"the " +
                               std::string(violationKindName(record.contractViolation->kind)) +
                               " violation stops step " + std::to_string(report.index) +
                               "; the remaining steps are not run"});
        } catch (const PackageNotReplaced& failure) {
            record.packageFailure = failure.reason;
        }
        simulation.setCurrentStep(nullptr);
        report.refusedTraceLevel = rilk::lowestRefusedTraceLevel();
        record.refusedTraceLevel = lowerRefused(record.refusedTraceLevel, report.refusedTraceLevel);
        log.setStep(0);
        tellStep(0);
        record.slotFailure = simulation.slotFailure();
        if (record.contractViolation || record.packageFailure || record.slotFailure) {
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
        log.emit(NoteEvent{"the transition-action server drops " + std::to_string(dropped) +
                           " client(s) still registered, before the plug-in is unloaded"});
    }
    steps.releaseWorkers();
    loader.unload();
    log.emit(UnloadEvent{options.pluginFile});
}

// Says whether the fault of --fail-nth-call fired: a loop over n stops at the
// first run that no longer reaches its n-th call.
void reportNthCallFault(EventLog& log, const Simulation& simulation, int call) {
    log.emit(FailNthCallEvent{call, simulation.callsMade(), simulation.nthCallFaulted()});
}

// "1 expectation holds", "2 expectations hold".
std::string counted(std::size_t count, const char* one, const char* many) {
    return std::to_string(count) + " " + (count == 1 ? one : many);
}

// The counts of a judged run, as the result event carries them.
ExpectationCounts countsOf(const ExpectationTally& tally) {
    return {tally.held(), tally.failed().size(), tally.notCheckable(), tally.unreached().size(),
            tally.failed()};
}

// ", 2 not checkable at trace level 1, 3 not reached": what was not checked.
std::string uncheckedText(const ExpectationTally& tally) {
    std::string text;
    if (tally.notCheckable() != 0) {
        text += ", " + std::to_string(tally.notCheckable()) + " not checkable at trace level " +
                std::to_string(tally.traceLevel());
    }
    if (!tally.unreached().empty()) {
        text += ", " + std::to_string(tally.unreached().size()) + " not reached";
    }
    return text;
}

// Phase 5: the summary and every expectation, then the verdict. A step's
// package that could not be made ends the run as an environment failure,
// once the expectations have said what was and was not reached.
RunVerdict judge(EventLog& log, const Scenario& scenario, const Followers& followers,
                 const Simulation& simulation, const RunRecord& record) {
    printSummary(log, record.reports);
    if (record.lifecycleFailure &&
        scenario.expect.lifecycleFailure != record.lifecycleFailure->callback) {
        emitResult(log, Verdict::pluginFailed, "the plug-in failed in its lifecycle");
        return {Verdict::pluginFailed,
                {"lifecycle callback " + record.lifecycleFailure->callback +
                 " failed: " + record.lifecycleFailure->reason}};
    }

    ExpectationTally tally(log, rilk::traceThreshold(), record.scenarioTraceLevel);
    checkExpectations(tally, scenario, record, followers,
                      FinalState{simulation.state(), simulation.eswInstalled()});
    ResultEvent judged;
    judged.counts = countsOf(tally);
    if (record.packageFailure) {
        emitResult(log, Verdict::environmentFailed,
                   "a step's package could not be made" + uncheckedText(tally), std::move(judged));
        return {Verdict::environmentFailed, {*record.packageFailure}};
    }
    if (record.slotFailure) {
        emitResult(log, Verdict::environmentFailed,
                   "the run's files could not be written" + uncheckedText(tally),
                   std::move(judged));
        return {Verdict::environmentFailed,
                {*record.slotFailure +
                 " (the ESW slot is in the run's directory); set TMPDIR to a directory with room "
                 "for the image, or raise the file size limit (ulimit -f)"}};
    }

    const std::size_t failed = tally.failed().size();
    if (failed == 0 && tally.unreached().empty()) {
        const std::optional<int> notReached = record.callNotReached;
        const Verdict verdict = notReached ? Verdict::callNotReached : Verdict::passed;
        judged.callNotReached = notReached;
        emitResult(log, verdict,
                   "passed, " + counted(tally.held(), "expectation holds", "expectations hold") +
                       uncheckedText(tally) +
                       (notReached ? "; call " + std::to_string(*notReached) +
                                         " was not reached, so nothing was forced"
                                   : std::string()),
                   std::move(judged));
        return {verdict, {}};
    }
    emitResult(
        log, Verdict::failed,
        "FAILED, " + std::to_string(failed) + " of " +
            counted(tally.checked(), "expectation does not hold", "expectations do not hold") +
            uncheckedText(tally),
        std::move(judged));
    RunVerdict result{Verdict::failed, {}};
    for (const std::string& failure : tally.failed()) {
        result.messages.push_back(scenario.source + ": expectation failed: " + failure);
    }
    for (const std::string& unreached : tally.unreached()) {
        result.messages.push_back(scenario.source + ": expectation not reached: " + unreached);
    }
    return result;
}

// Lets `tracker` see every event while it lives; none once it is gone,
// whichever way the run ends.
class CoverageWatch {
public:
    CoverageWatch(EventLog& log, CoverageTracker* tracker) : mLog(log) {
        if (tracker != nullptr) {
            mLog.watch([tracker](const Event& event) { tracker->observe(event); });
        }
    }
    ~CoverageWatch() { mLog.watch(nullptr); }
    CoverageWatch(const CoverageWatch&) = delete;
    CoverageWatch& operator=(const CoverageWatch&) = delete;
    CoverageWatch(CoverageWatch&&) = delete;
    CoverageWatch& operator=(CoverageWatch&&) = delete;

private:
    EventLog& mLog;
};

// Runs the scenario with its output going to `log`. The run's directory is
// made once the plug-in has loaded, so that a plug-in that fails (or takes
// the process down) inside dlopen leaves none behind.
RunVerdict runWith(EventLog& log, const Scenario& scenario, const RunOptions& options) {
    log.emit(ScenarioEvent{scenario.name, scenario.source, scenario.description});

    RunRecord record;
    const RunSettings settings = applySettings(scenario, options);
    record.scenarioTraceLevel = settings.scenarioTraceLevel;
    rilk::clearRefusedTraceLevels();
    const std::unique_ptr<lumo::PluginLoader> loader = loadPlugin(log, options, record);
    if (!loader) {
        emitResult(log, Verdict::pluginFailed, "the plug-in did not load");
        return {Verdict::pluginFailed, {*record.loadFailure}};
    }

    std::unique_ptr<Workspace> workspace;
    try {
        workspace = std::make_unique<Workspace>(scenario);
    } catch (const std::exception& error) {
        log.emit(ErrorEvent{error.what()});
        emitResult(log, Verdict::environmentFailed, "the run's files could not be prepared");
        return {Verdict::environmentFailed, {error.what()}};
    }

    Followers followers(scenario);
    Simulation simulation(log, followers, scenario, *workspace);
    if (options.failNthCall) {
        simulation.armFaultAtCall(options.failNthCall->call, options.failNthCall->raises);
    }
    CoverageTracker coverage;
    const CoverageWatch watching(log, options.coverage ? &coverage : nullptr);
    {
        const HostHooks hooks(log, followers, simulation);
        StepRunner steps(simulation, *hooks.servers.transitionActionServer,
                         scenario.lifecycle.completionTimeoutMs);
        emitSettings(log, settings, simulation);
        const bool running = lifecycleUpToSteps(*loader, log, scenario, record);
        if (running) {
            runSteps(log, scenario, simulation, steps, record);
        }
        restOfLifecycle(*loader, log, options, running, *hooks.servers.transitionActionServer,
                        steps, record);
        record.completions = steps.completionsReported();
    }
    record.refusedTraceLevel =
        lowerRefused(record.refusedTraceLevel, rilk::lowestRefusedTraceLevel());
    if (!record.slotFailure) {  // written by a worker once the steps had ended
        record.slotFailure = simulation.slotFailure();
    }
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
    return judge(log, scenario, followers, simulation, record);
}

// A run whose events could not all be written to --events-fd has an
// incomplete output, as one whose stdout failed.
void noteEventsFailure(const EventLog& log, RunVerdict& result) {
    if (const int error = log.eventsWriteError()) {
        result.messages.push_back(std::string("cannot write the events to the "
                                              "descriptor of --events-fd: ") +
                                  std::strerror(error) +
                                  "; they are incomplete (the run itself ended with exit " +
                                  std::to_string(exitCodeOf(result.verdict)) + ")");
        result.verdict = Verdict::outputFailed;
    }
}

}  // namespace

void emitStart(EventLog& log) {
    log.emit(StartEvent{kEventSchemaVersion, "controller-sim", CONTROLLER_SIM_VERSION});
}

// The last event of every run: the verdict and its exit code.
void emitResult(EventLog& log, Verdict verdict, std::string text, ResultEvent with) {
    // Said before it is written: a signal that comes once it is out leaves it standing.
    settleExit(exitCodeOf(verdict));
    with.verdict = verdict;
    with.exitCode = exitCodeOf(verdict);
    with.summary = std::move(text);
    log.emit(std::move(with));
}

Verdict reportEarlyExit(OutputFormat format, const std::string& message, Verdict verdict,
                        std::FILE* out) {
    if (format != OutputFormat::json) {
        return verdict;
    }
    EventLog log(format, out);
    emitStart(log);
    log.emit(ErrorEvent{message});
    emitResult(log, verdict, "nothing ran");
    return log.finish() == 0 ? verdict : Verdict::outputFailed;
}

int timeLimitOf(const Scenario& scenario, const RunOptions& options) {
    return options.timeoutSeconds.value_or(
        scenario.timeoutSeconds.value_or(kDefaultTimeoutSeconds));
}

RunVerdict runScenario(const Scenario& scenario, const RunOptions& options) {
    tellTimeLimit(std::chrono::seconds(timeLimitOf(scenario, options)));
    std::FILE* const events = options.eventsFd >= 0 ? ::fdopen(options.eventsFd, "w") : nullptr;
    EventLog log(options.format, stdout, progressTerminal(), options.verbosity, events);
    // A signal after the verdict was written ends the run without a second one.
    const StopReport stopReport([&log](int signal) {
        if (!log.resultWritten()) {
            if (stoppedByTimeLimit()) {
                emitTimedOut(log);
            } else {
                emitStopped(log, signal);
            }
        }
        log.finish();
    });
    emitStart(log);
    RunVerdict result = runWith(log, scenario, options);
    if (const int error = log.finish(); error == 0) {
        noteEventsFailure(log, result);
    }
    if (const int error = log.writeError()) {
        result.messages.push_back(std::string("cannot write the output to stdout: ") +
                                  std::strerror(error) +
                                  "; the output is incomplete (the run itself ended with exit " +
                                  std::to_string(exitCodeOf(result.verdict)) + ")");
        result.verdict = Verdict::outputFailed;
    }
    return result;
}

}  // namespace controller_sim
