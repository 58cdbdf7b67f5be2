#include "suite/Suite.h"

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <optional>
#include <set>
#include <system_error>

#include "coverage/Coverage.h"
#include "output/EventLog.h"
#include "output/ProgressLine.h"
#include "process/Supervision.h"
#include "process/Termination.h"
#include "simulated_controller/Files.h"
#include "suite/ChildRuns.h"
#include "suite/JUnitXml.h"
#include "suite/Outcome.h"
#include "suite/SuiteSummary.h"
#include "text/Escape.h"

namespace controller_sim {

using simulated_controller::ExceptionDetail;
using simulated_controller::exceptionDetail;
using simulated_controller::exceptionKindName;
using simulated_controller::writeAll;

namespace {

// The progress line of a suite on a terminal: which scenarios run and how
// many have ended, cleared before each line of output.
class SuiteProgress {
public:
    SuiteProgress(ProgressTerminal terminal, std::size_t total)
        : mTerminal(terminal), mTotal(total) {}

    void show(const std::vector<std::string>& running) {
        // A negative descriptor means there is no terminal to draw on; mShown then stays 0, which
        // makes clear() do nothing as well.
        if (mTerminal.fd < 0) {
            return;
        }
        if (running.empty()) {
            clear();
            return;
        }
        const std::string line =
            suiteProgressLine(mDone, mTotal, running, terminalColumns(mTerminal.fd));
        // The old line is erased first because a shorter new one would leave the old one's tail on
        // the screen.
        clear();
        draw("\r" + line);
        mShown = std::max<std::size_t>(line.size(), 1);
    }
    void ended() { ++mDone; }
    void clear() {
        if (mShown > 0) {
            // A dumb terminal does not understand the erase sequence, so the line is overwritten
            // with as many spaces as it had characters.
            draw(mTerminal.dumb ? "\r" + std::string(mShown, ' ') + "\r" : "\r\033[K");
            mShown = 0;
        }
    }

private:
    // A view, not output: a terminal that takes no more loses the line only.
    void draw(const std::string& text) const { writeAll(mTerminal.fd, text.data(), text.size()); }

    const ProgressTerminal mTerminal;
    const std::size_t mTotal;
    std::size_t mDone = 0;
    // Characters of the line now on the terminal; 0 when there is none, so repeated calls of
    // clear() write nothing.
    std::size_t mShown = 0;
};

// The name column is as wide as the widest name the suite shows, as ctest
// does, so that the times and what follows them stay in one column.
std::size_t nameWidth(const std::vector<std::string>& scenarios) {
    std::size_t widest = 0;
    for (const std::string& scenario : scenarios) {
        widest = std::max(widest, shownWidth(scenario));
    }
    return widest;
}

// Lets go of what an outcome holds beyond what the tally, the coverage and,
// with `junit`, the report take from it.
void keepForReport(ScenarioOutcome& outcome, bool junit) {
    // Swapping with an empty temporary gives the memory back, which clear() need not do. It
    // matters since outcomes stay in memory until the suite ends.
    std::vector<std::string>().swap(outcome.events);
    if (!junit) {
        std::string().swap(outcome.text);
        std::string().swap(outcome.errors);
    }
}

// The suite's last words when a signal stops it: the scenarios that ended
// as they came out, the others as not run, in the report, the tally and the
// result, which says the signal and its exit code.
// The scenarios of `scenarios` that none of `ended` is, each as not run with
// `verdict` and `why`.
std::vector<ScenarioOutcome> notRun(const std::vector<std::string>& scenarios,
                                    const std::vector<ScenarioOutcome>& ended, Verdict verdict,
                                    const std::string& why) {
    std::multiset<std::string> done;
    for (const ScenarioOutcome& outcome : ended) {
        done.insert(outcome.scenario);
    }
    std::vector<ScenarioOutcome> left;
    for (const std::string& scenario : scenarios) {
        if (const auto found = done.find(scenario); found != done.end()) {
            done.erase(found);
            continue;
        }
        ScenarioOutcome outcome;
        outcome.scenario = scenario;
        outcome.source = scenario;
        outcome.verdict = verdict;
        outcome.error = why;
        left.push_back(std::move(outcome));
    }
    return left;
}

void reportStoppedSuite(EventLog& log, const std::vector<ScenarioOutcome>& ended,
                        const std::vector<std::string>& scenarios, const std::string& junitFile,
                        int signal, double seconds) {
    const SuiteTally counted = tally(ended);
    const std::string name = stopSignalName(signal);
    std::vector<ScenarioOutcome> reported = ended;
    for (ScenarioOutcome& left :
         notRun(scenarios, ended, Verdict::stopped, "not run: the suite was stopped by " + name)) {
        reported.push_back(std::move(left));
    }
    const std::size_t notRunCount = reported.size() - ended.size();
    if (!junitFile.empty()) {
        SuiteTally all = tally(reported);
        all.verdict = Verdict::stopped;
        std::string error;
        if (!writeReport(junitFile, junitXml(reported, all, seconds, std::nullopt), error)) {
            log.emit(ErrorEvent{error});
        }
    }
    const int exitCode = stoppedExitCode(signal);
    tellStopped(signal);
    ResultEvent result;
    result.verdict = Verdict::stopped;
    result.exitCode = exitCode;
    result.summary = "stopped by " + name + ": " + tallyText(counted, seconds) + ", " +
                     std::to_string(notRunCount) + " not run";
    result.signal = name;
    result.suite =
        ScenarioCounts{counted.scenarios, counted.passed, counted.failed, counted.errors};
    log.emit(std::move(result));
    log.finish();
}

// Writes the suite's report unless a stop is under way, under `stopMutex`,
// which a stop's last words take: a stop's report is written after this one
// and replaces it, or this one is never written, so the report and the last
// result always agree.
bool writeFinalReport(const std::string& file, const std::string& xml, std::mutex& stopMutex,
                      std::string& error) {
    std::unique_lock<std::mutex> lock(stopMutex);
    if (stoppingSignal() != 0) {
        // The stop has written its report, or will once the lock is let go.
        lock.unlock();
        holdIfStopped();
    }
    return writeReport(file, xml, error);
}

}  // namespace

std::vector<std::string> childOptions(const RunOptions& options) {
    std::vector<std::string> arguments{"--plugin",    options.pluginFile,
                                       "--module",    options.moduleName,
                                       "--format",    outputFormatName(OutputFormat::text),
                                       "--events-fd", std::to_string(kChildEventsFd)};
    if (options.traceLevel) {
        arguments.insert(arguments.end(), {"--trace-level", std::to_string(*options.traceLevel)});
    }
    if (options.contractChecks) {
        arguments.insert(arguments.end(),
                         {"--contract-checks", *options.contractChecks ? "on" : "off"});
    }
    if (options.coverage) {
        arguments.emplace_back("--coverage");
    }
    if (options.timeoutSeconds) {
        arguments.insert(arguments.end(), {"--timeout", std::to_string(*options.timeoutSeconds)});
    }
    if (options.verbosity == Verbosity::quiet) {
        arguments.emplace_back("--quiet");
    } else if (options.verbosity == Verbosity::verbose) {
        arguments.emplace_back("--verbose");
    }
    if (const std::optional<NthCallFault>& fault = options.failNthCall) {
        arguments.insert(arguments.end(), {"--fail-nth-call", std::to_string(fault->call),
                                           "--fail-kind", exceptionKindName(fault->raises.kind)});
        if (exceptionDetail(fault->raises.kind) == ExceptionDetail::errorCode) {
            arguments.insert(arguments.end(),
                             {"--fail-error-code", std::to_string(fault->raises.errorCode)});
        }
    }
    return arguments;
}

RunVerdict runSuite(const std::vector<std::string>& scenarios, const SuiteOptions& options) {
    const auto start = std::chrono::steady_clock::now();
    const bool json = options.run.format == OutputFormat::json;
    EventLog log(options.run.format, stdout, {}, options.run.verbosity);
    emitStart(log);
    SuiteProgress progress(!json && options.run.verbosity != Verbosity::quiet ? progressTerminal()
                                                                              : ProgressTerminal{},
                           scenarios.size());
    std::vector<std::string> named = scenarios;
    for (const Refused& refused : options.refused) {
        named.push_back(refused.entry);
    }
    const std::size_t width = nameWidth(named);

    std::vector<ScenarioOutcome> outcomes;
    std::mutex outcomesMutex;  // the stop's last words read them on the signal's thread
    // A stop writes what the runs that ended came to: their report, the
    // summary and the suite's result; the process then ends by the signal.
    // Once the suite's own result is out, that result stands, and the
    // process ends with its exit code: a stop writes nothing more.
    const StopReport stopReport([&](int signal) {
        const std::lock_guard<std::mutex> lock(outcomesMutex);
        if (log.resultWritten()) {
            log.finish();
            return;
        }
        reportStoppedSuite(
            log, outcomes, scenarios, options.junitFile, signal,
            std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
    });
    RunVerdict result;
    Verdict unfinished = Verdict::passed;  // the suite could not run every scenario
    // Each entry named as a scenario is counted: one that cannot be is a
    // scenario that could not run, with its line and its place in the report.
    for (const Refused& refused : options.refused) {
        ScenarioOutcome outcome;
        outcome.scenario = refused.entry;
        outcome.source = refused.entry;
        outcome.verdict = Verdict::usage;
        outcome.error = refused.entry + " is " + refused.reason;
        if (!json) {
            log.print(scenarioLine(outcome, width));
        }
        outcomes.push_back(std::move(outcome));
    }
    try {
        ChildRuns children(childOptions(options.run), options.jobs);
        children.run(
            scenarios, [&](const std::vector<std::string>& running) { progress.show(running); },
            [&](ChildOutput child) {
                ScenarioOutcome outcome = readScenarioOutcome(
                    std::move(child), json ? ChildEvents::tagged : ChildEvents::read);
                progress.ended();
                progress.clear();
                if (json) {
                    for (const std::string& line : outcome.events) {
                        std::fputs(line.c_str(), stdout);
                    }
                    std::fflush(stdout);
                } else {
                    // Out when the scenario ends, whatever stdout is: a job
                    // cancelled later keeps it.
                    log.print(scenarioLine(outcome, width));
                    log.flush();
                }
                keepForReport(outcome, !options.junitFile.empty());
                const std::lock_guard<std::mutex> lock(outcomesMutex);
                outcomes.push_back(std::move(outcome));
            });
    } catch (const std::system_error& error) {
        progress.clear();
        log.emit(ErrorEvent{error.what()});
        result.messages.emplace_back(error.what());
        unfinished = Verdict::environmentFailed;
        // The runs that could not start are counted, each with its line, in
        // the tally and the report. Only this thread changes the outcomes;
        // the lock is for the stop's last words, which must not wait on a
        // line held by the stop.
        std::vector<ScenarioOutcome> left = notRun(scenarios, outcomes, Verdict::environmentFailed,
                                                   std::string("not run: ") + error.what());
        for (const ScenarioOutcome& outcome : left) {
            if (!json) {
                log.print(scenarioLine(outcome, width));
            }
        }
        const std::lock_guard<std::mutex> lock(outcomesMutex);
        for (ScenarioOutcome& outcome : left) {
            outcomes.push_back(std::move(outcome));
        }
    }
    progress.clear();
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    SuiteTally counted = tally(outcomes);
    counted.verdict = graver(counted.verdict, unfinished);
    std::optional<CoverageReport> coverage;
    if (options.run.coverage) {
        std::set<std::string> reached;
        for (const ScenarioOutcome& outcome : outcomes) {
            reached.insert(outcome.reached.begin(), outcome.reached.end());
        }
        coverage = coverageReport(reached);
        emitCoverage(log, *coverage);
    }
    if (!options.junitFile.empty()) {
        std::string error;
        if (!writeFinalReport(options.junitFile, junitXml(outcomes, counted, seconds, coverage),
                              outcomesMutex, error)) {
            log.emit(ErrorEvent{error});
            result.messages.push_back(error);
            counted.verdict = graver(counted.verdict, Verdict::outputFailed);
        }
    }
    ResultEvent suite;
    suite.suite = ScenarioCounts{counted.scenarios, counted.passed, counted.failed, counted.errors};
    emitResult(log, counted.verdict, tallyText(counted, seconds), std::move(suite));
    result.verdict = counted.verdict;
    if (const int error = log.finish(); error != 0 || std::ferror(stdout) != 0) {
        result.messages.push_back(std::string("cannot write the output to stdout: ") +
                                  std::strerror(error != 0 ? error : EIO));
        result.verdict = Verdict::outputFailed;
    }
    return result;
}

}  // namespace controller_sim
