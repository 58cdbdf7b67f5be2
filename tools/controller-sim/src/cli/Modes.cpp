/*
 * Carries out the modes of a parsed request and turns each outcome into an exit code through
 * exitCodeOf. A mode loads or collects its input, hands the work to the runner, the suite, the
 * strength measure or the coverage code, then reports on stdout, with messages for people on
 * stderr. Input refused before a run, suite, strength measure or coverage merge goes through
 * reportEarlyExit, so the chosen output format still gets a verdict. The suite and strength modes
 * share their first checks: the report's place, then the scenarios. finishOutput takes a mode's
 * exit code and flushes stdout, so it belongs after the mode, when all output has been handed to
 * stdio.
 */
#include "cli/Modes.h"

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <optional>
#include <string>
#include <system_error>
#include <variant>
#include <vector>

#include "cli/internal/Vocabulary.h"
#include "coverage/Coverage.h"
#include "coverage/CoverageReports.h"
#include "output/EventLog.h"
#include "process/Termination.h"
#include "run/ElfFile.h"
#include "run/Runner.h"
#include "scenario/BuiltinScenarios.h"
#include "scenario/Suggest.h"
#include "simulated_controller/Files.h"
#include "strength/Strength.h"
#include "suite/ChildRuns.h"
#include "suite/Collection.h"
#include "suite/JUnitXml.h"
#include "suite/Shard.h"
#include "suite/Suite.h"
#include "text/Escape.h"
#include "vorn/iface/lumo/EntryPoint.h"

namespace controller_sim {

using simulated_controller::pathExists;

namespace {

// Writes each of `messages` on stderr, after the program's name, which only
// stderr carries: events and reports hold the message itself.
void printMessages(const std::vector<std::string>& messages) {
    // Messages can hold file names and arguments as the user typed them, so control characters are
    // escaped before they reach the terminal.
    for (const std::string& message : messages) {
        std::fprintf(stderr, "controller-sim: %s\n", escapedControls(message).c_str());
    }
}

// Finds a scenario by the spelling of its name first: what namesAFile accepts is loaded as a file,
// and anything else has to be a built-in. A file in the current directory never stands in for a
// built-in by its bare name; it only changes the messages.
ParseResult loadScenario(const std::string& nameOrFile) {
    if (namesAFile(nameOrFile)) {
        return loadScenarioFile(nameOrFile);
    }
    const BuiltinScenario* builtin = findBuiltinScenario(nameOrFile);
    if (builtin == nullptr) {
        // The existence check picks the wording alone. For a bare name such as "door" with a file
        // "door" beside it, the advice is to give ./door; without such a file, the message offers
        // similar built-in names instead.
        return ScenarioError{
            nameOrFile,
            0,
            0,
            pathExists(nameOrFile)
                ? "no built-in scenario of this name; a file of this name is in the current "
                  "directory: give ./" +
                      nameOrFile + " to run it"
                : "no built-in scenario of this name" +
                      didYouMean(nameOrFile, builtinScenarioNames()) +
                      "; --list shows them, and a scenario file is named by a path that contains "
                      "a '/' or ends in .toml",
            {}};
    }
    // The built-in wins over a file of the same name. The note goes to stderr, so stdout holds
    // nothing but the run's own output.
    if (pathExists(nameOrFile)) {
        std::fprintf(stderr,
                     "controller-sim: note: '%s' is the built-in scenario; to run the file of "
                     "this name in the current directory, give ./%s\n",
                     escapedControls(nameOrFile).c_str(), escapedControls(nameOrFile).c_str());
    }
    ParseResult result = parseScenario(builtin->text, builtin->name);
    // On a parse error get_if gives null and the error is returned untouched; only a parsed
    // scenario has its source replaced, for example by "built-in scenario door".
    if (auto* scenario = std::get_if<Scenario>(&result)) {
        scenario->source = "built-in scenario " + nameOrFile;
    }
    return result;
}

}  // namespace

// Runs exactly one scenario, the first in the list. The list must not be empty, since front() has
// no check.
int runMode(const Request& request) {
    const ParseResult parsed = loadScenario(request.scenarios.front());
    if (const auto* error = std::get_if<ScenarioError>(&parsed)) {
        // The events carry the message as it is; only the terminal's copy is
        // escaped (the quote under it is already safe to show).
        const std::string message = error->describe();
        printMessages({message});
        if (!error->quoted.empty()) {
            std::fprintf(stderr, "%s\n", error->quoted.c_str());
        }
        // A negative descriptor means that no separate event stream was asked for. This stream
        // gets JSON whatever format stdout uses, so its reader learns of the refusal too.
        if (request.options.eventsFd >= 0) {
            // fdopen takes over the descriptor, and fclose flushes the event and closes it. If
            // fdopen fails, this copy is skipped and the report on stdout below still gives the
            // verdict.
            if (std::FILE* const events = ::fdopen(request.options.eventsFd, "w")) {
                reportEarlyExit(OutputFormat::json, message, Verdict::usage, events);
                std::fclose(events);
            }
        }
        return exitCodeOf(reportEarlyExit(request.options.format, message, Verdict::usage));
    }
    // std::get cannot throw here: the error alternative has returned above.
    const RunVerdict result = runScenario(std::get<Scenario>(parsed), request.options);
    printMessages(result.messages);
    return exitCodeOf(result.verdict);
}

namespace {

// What a suite and a strength measure refuse before anything runs: said on
// stderr and in the output, and an older report removed, since it would read
// as this run's.
int refuseSuite(const Request& request, const std::string& message) {
    printMessages({message});
    if (!request.junitFile.empty()) {
        removeStaleReport(request.junitFile);
    }
    return exitCodeOf(reportEarlyExit(request.options.format, message, Verdict::usage));
}

// The report's place, checked before anything runs: a suite that could not
// write it at the end would have run for nothing. The exit code when it is
// refused.
std::optional<int> refuseReportPlace(const Request& request) {
    // An empty result from reportTarget is the refusal, with the reason left in `error`. nullopt
    // tells the caller to go on, either because no report was asked for or because its place will
    // do.
    std::string error;
    if (request.junitFile.empty() || !reportTarget(request.junitFile, error).empty()) {
        return std::nullopt;
    }
    printMessages({error});
    return exitCodeOf(reportEarlyExit(request.options.format, error, Verdict::outputFailed));
}

// The runs at once: -j, or one per usable CPU, within the descriptor limit.
int suiteJobs(const Request& request) {
    // A count of 0 or less falls back to the usable CPUs, and that number goes through the same
    // limit as one given with -j. `lowered` is text for the user, printed only when
    // jobsWithinLimits filled it.
    std::string lowered;
    const int jobs = jobsWithinLimits(request.jobs > 0 ? request.jobs : usableCpus(), lowered);
    if (!lowered.empty()) {
        std::fprintf(stderr, "%s\n", lowered.c_str());
    }
    return jobs;
}

}  // namespace

// Checks everything that can refuse the suite before runSuite starts: the report's place, the
// collection, then the shard. A collection error stops the suite, while the entries in
// collected.refused travel on into its options.
int suiteMode(const Request& request) {
    const OutputFormat format = request.options.format;
    const auto refuse = [&](const std::string& message) { return refuseSuite(request, message); };
    if (const std::optional<int> refused = refuseReportPlace(request)) {
        return *refused;
    }
    const Collection collected = collectScenarios(request.scenarios);
    if (!collected.error.empty()) {
        return refuse(collected.error);
    }
    // A shard from the command line wins, and the environment is not even read then. With neither,
    // `shard` stays empty and the whole collection runs.
    std::optional<Shard> shard = request.shard;
    if (!shard) {
        const EnvironmentShard asked = shardFromEnvironment();
        if (!asked.error.empty()) {
            return refuse(asked.error);
        }
        shard = asked.shard;
        std::string error;
        // The status file is touched only for a shard that came from the environment. A failure
        // here counts as the environment's, not as wrong usage, and ends the mode before any
        // scenario runs.
        if (shard && !touchShardStatusFile(error)) {
            printMessages({error});
            return exitCodeOf(reportEarlyExit(format, error, Verdict::environmentFailed));
        }
    }
    SuiteOptions options;
    options.run = request.options;
    options.jobs = suiteJobs(request);
    options.junitFile = request.junitFile;
    // Each part collects the same scenarios and so meets the same refused ones. With three parts,
    // index 0 carries them and 1 and 2 leave them out, so joined results show them once; an
    // unsharded suite carries them itself.
    if (!shard || shard->index == 0) {  // counted once, in the first part
        options.refused = collected.refused;
    }
    const RunVerdict result = runSuite(
        shard ? scenariosOfShard(collected.scenarios, *shard) : collected.scenarios, options);
    printMessages(result.messages);
    return exitCodeOf(result.verdict);
}

namespace {

// The values follow the order of the event's members, so a change there has to be matched here. An
// empty error becomes nullopt, which keeps "no error" apart from an error text.
FaultBuildEvent faultBuildEvent(const BuildVerdict& build) {
    return {build.build.name,  build.build.area,
            build.build.fault, build.caught,
            build.caughtBy,    build.error.empty() ? std::nullopt : std::optional(build.error)};
}

// "22 of 32 fault builds caught; missed: NAME \u2014 what it does wrong; ..."
std::string strengthSummary(const StrengthResult& result) {
    // The first missed build brings the "; missed: " heading and later ones only "; ". With A and
    // B missed out of 5, the text ends "3 of 5 fault builds caught; missed: A — ...; B — ...".
    // With none missed, it ends at "caught".
    std::string missed;
    for (const BuildVerdict& build : result.builds) {
        if (!build.caught) {
            missed += (missed.empty() ? "; missed: " : "; ") + build.build.name + " \u2014 " +
                      build.build.fault;
        }
    }
    return "suite strength: " + std::to_string(result.caught()) + " of " +
           std::to_string(result.builds.size()) + " fault builds caught" + missed;
}

}  // namespace

// Measures the suite against the fault builds. Refusals come before the event log is opened,
// because they report through reportEarlyExit; from emitStart on, every path has to end with
// emitResult and log.finish.
int strengthMode(const Request& request) {
    const OutputFormat format = request.options.format;
    if (const std::optional<int> refused = refuseReportPlace(request)) {
        return *refused;
    }
    const Collection collected = collectScenarios(request.scenarios);
    if (!collected.error.empty()) {
        return refuseSuite(request, collected.error);
    }
    const std::string directory =
        request.faultBuilds.empty() ? defaultFaultBuildDirectory() : request.faultBuilds;
    const FaultBuildList list = readFaultBuilds(directory);
    if (!list.error.empty()) {
        return refuseSuite(request, list.error);
    }
    SuiteOptions options;
    options.run = request.options;
    options.jobs = suiteJobs(request);
    // The steady clock keeps the measured time right if the system's clock is set meanwhile. The
    // span covers the whole measure and goes into the JUnit report.
    const auto began = std::chrono::steady_clock::now();
    EventLog log(format, stdout);
    emitStart(log);
    StrengthResult result;
    try {
        // The callback turns each verdict it is handed into an event. It holds `log` by reference,
        // so the log has to be created before this call and outlive it.
        result = measureStrength(
            collected.scenarios, options, list.builds,
            [&log](const BuildVerdict& build) { log.emit(faultBuildEvent(build)); });
    } catch (const std::system_error& error) {
        // A run could not be started (no process, no pipe): what ran tells
        // nothing of the suite's strength, and an older report would read as
        // this measure's.
        log.emit(ErrorEvent{error.what()});
        printMessages({error.what()});
        if (!request.junitFile.empty()) {
            removeStaleReport(request.junitFile);
        }
        emitResult(log, Verdict::environmentFailed, "the strength could not be measured");
        // Output that could not be written outranks the failed environment, as the reader then
        // lacks the events that explain it.
        return log.finish() == 0 ? exitCodeOf(Verdict::environmentFailed)
                                 : exitCodeOf(Verdict::outputFailed);
    }
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count();
    // Each scenario that failed in the reference runs becomes one error event, with only the first
    // of its failures in brackets.
    for (const ScenarioOutcome& failure : result.referenceFailures) {
        log.emit(
            ErrorEvent{failure.scenario + ": " + verdictName(failure.verdict) +
                       (failure.failures.empty() ? "" : " (" + failure.failures.front() + ")")});
    }
    // A message here means that the measure gave no usable counts. It also holds back the report,
    // the counts and the strength summary below, while the verdict stays the one measureStrength
    // chose.
    if (!result.message.empty()) {
        log.emit(ErrorEvent{result.message});
        printMessages({result.message});
    }
    Verdict verdict = result.verdict;
    std::string reportError;
    // The order of the conditions matters: writeReport runs only when there are counts and a
    // report was asked for. A failed write replaces even a passing verdict, since the caller would
    // look for a report that is not there.
    if (result.message.empty() && !request.junitFile.empty() &&
        !writeReport(request.junitFile, strengthJunitXml(result, seconds), reportError)) {
        log.emit(ErrorEvent{reportError});
        printMessages({reportError});
        verdict = Verdict::outputFailed;
    }
    ResultEvent with;
    // Left unset without counts, so that a reader of the events does not take a missing measure
    // for a score of zero.
    if (result.message.empty()) {
        with.strength = StrengthCounts{result.builds.size(), result.caught()};
    }
    emitResult(log, verdict,
               result.message.empty() ? strengthSummary(result)
                                      : "the suite does not pass against the plug-in itself",
               std::move(with));
    // finish gives 0 or an errno value. It is checked last because only then is it known whether
    // the events reached stdout, and a failure overrides the verdict.
    if (const int error = log.finish()) {
        std::fprintf(stderr, "controller-sim: cannot write the output to stdout: %s\n",
                     std::strerror(error));
        return exitCodeOf(Verdict::outputFailed);
    }
    return exitCodeOf(verdict);
}

// Reports on the plug-in without judging it: a file that cannot be loaded is described in the
// output, and the mode still passes.
int versionMode(const Request& request) {
    const std::string& pluginFile = request.options.pluginFile;
    std::printf("controller-sim %s\n", CONTROLLER_SIM_VERSION);
    const ElfInspection plugin = inspectPlugin(pluginFile, vorn::iface::lumo::kEntryPointName);
    if (plugin.problem) {
        std::printf("plug-in: %s (cannot be loaded: the file %s)\n",
                    escapedControls(pluginFile).c_str(), plugin.problem->c_str());
    } else {
        std::printf("plug-in: %s\nplug-in build id: %s\n", escapedControls(pluginFile).c_str(),
                    plugin.buildId.empty() ? "none" : plugin.buildId.c_str());
    }
    return exitCodeOf(Verdict::passed);
}

// Lists the built-ins as events for JSON and as aligned lines for any other format. A built-in
// that does not parse is still listed, without a description in JSON and with a placeholder in
// text.
int listMode(const Request& request) {
    const bool json = request.options.format == OutputFormat::json;
    EventLog log(json ? OutputFormat::json : OutputFormat::text, stdout);
    for (const BuiltinScenario& builtin : builtinScenarios()) {
        const ParseResult parsed = parseScenario(builtin.text, builtin.name);
        const auto* scenario = std::get_if<Scenario>(&parsed);
        // The first built-in is the default. It is recognised by address, which relies on both
        // calls of builtinScenarios() giving the same elements.
        const bool isDefault = &builtin == &builtinScenarios().front();
        const std::string description =
            scenario != nullptr ? scenario->description : "(does not parse)";
        if (json) {
            log.emit(ListedScenarioEvent{
                builtin.name, "built-in scenario " + std::string(builtin.name),
                scenario != nullptr ? std::optional<std::string>(scenario->description)
                                    : std::nullopt,
                isDefault});
            continue;
        }
        char name[32];
        // Pads the name to 20 columns plus a space: "door" is followed by 17 spaces. The buffer
        // holds 31 characters and the terminator, so a name of up to 30 keeps its space and a
        // longer text is cut, not overrun.
        std::snprintf(name, sizeof name, "%-20s ", builtin.name);
        log.print(name + description + (isDefault ? " (default)" : ""));
    }
    if (const int error = log.finish()) {
        std::fprintf(stderr, "controller-sim: cannot write the output to stdout: %s\n",
                     std::strerror(error));
        return exitCodeOf(Verdict::outputFailed);
    }
    return exitCodeOf(Verdict::passed);
}

// Accepts the names of built-ins only, never a file's path.
int printScenarioMode(const Request& request) {
    const BuiltinScenario* builtin = findBuiltinScenario(request.printed);
    if (builtin == nullptr) {
        std::fprintf(stderr,
                     "controller-sim: --print-scenario: no built-in scenario is called '%s'%s; "
                     "--list shows them\n",
                     escapedControls(request.printed).c_str(),
                     escapedControls(didYouMean(request.printed, builtinScenarioNames())).c_str());
        return exitCodeOf(Verdict::usage);
    }
    // fputs adds no newline, so redirected output is the scenario's text exactly as built in.
    std::fputs(builtin->text, stdout);
    return exitCodeOf(Verdict::passed);
}

// Passes whatever becomes of the write; a failure to reach stdout shows in finishOutput.
int vocabularyMode(const Request& request) {
    std::fputs(vocabularyText(request.vocabulary).c_str(), stdout);
    return exitCodeOf(Verdict::passed);
}

int finishOutput(int exitCode) {
    // ferror can report an earlier failed write while this flush succeeds and sets no errno.
    // Clearing errno first keeps a stale value out of the message, and EIO stands in when there is
    // no cause to name.
    errno = 0;
    if (std::fflush(stdout) != 0 || std::ferror(stdout) != 0) {
        const int error = errno != 0 ? errno : EIO;
        // EPIPE means that the reader of stdout has gone, as when the output is piped into head.
        // That case is handed to endOnClosedPipe before any message is printed.
        if (error == EPIPE) {
            endOnClosedPipe();
        }
        // A mode that ends with this verdict has said why already: once is enough.
        if (exitCode != exitCodeOf(Verdict::outputFailed)) {
            std::fprintf(stderr, "controller-sim: cannot write the output to stdout: %s\n",
                         std::strerror(error));
        }
        // Replaces the mode's own code, even a passing one: a caller must not take cut-off output
        // for a complete result.
        return exitCodeOf(Verdict::outputFailed);
    }
    return exitCode;
}

// The union of the reports' coverage, written as a run writes its own.
int mergeCoverageMode(const Request& request) {
    // The list that holds scenarios in other modes holds the paths of coverage reports here. An
    // error from reading them refuses the whole merge, so no partial union is written.
    const OutputFormat format = request.options.format;
    const ReadCoverage read = readCoverageReports(request.scenarios);
    if (!read.error.empty()) {
        printMessages({read.error});
        return exitCodeOf(reportEarlyExit(format, read.error, Verdict::usage));
    }
    EventLog log(format, stdout, {}, request.options.verbosity);
    if (format == OutputFormat::json) {
        emitStart(log);
    }
    emitCoverage(log, coverageReport(read.reached));
    // The number is that of the reports named on the command line: three paths give "the coverage
    // of 3 reports".
    emitResult(log, Verdict::passed,
               "the coverage of " + std::to_string(request.scenarios.size()) + " reports");
    return exitCodeOf(log.finish() == 0 ? Verdict::passed : Verdict::outputFailed);
}

}  // namespace controller_sim
