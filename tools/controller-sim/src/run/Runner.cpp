#include "run/Runner.h"

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <exception>
#include <memory>
#include <typeinfo>
#include <vector>

#include "run/Controller.h"
#include "run/ElfFile.h"
#include "simulated_controller/Installation.h"
#include "standin/ao/Control.h"
#include "standin/lang/Control.h"
#include "standin/lumo/Control.h"
#include "standin/morv/Control.h"
#include "standin/rilk/Control.h"
#include "standin/zel/Control.h"

namespace controller_sim {
namespace {

namespace lumo = vorn::standin::lumo;
namespace rilk = vorn::standin::rilk;
namespace lang = vorn::standin::lang;

// What the module framework looks up in a plug-in.
constexpr const char* kEntryPoint = "GetLumoModule";

std::string shortFunction(const std::string& function) {
    const std::size_t colons = function.rfind("::");
    return colons == std::string::npos ? function : function.substr(colons + 2);
}

std::string recordText(const rilk::Record& record) {
    return std::string(rilk::kindName(record.kind)) + "/" + std::to_string(record.levelOrNumber) +
           " " + record.component + " " + shortFunction(record.function) + ": " +
           (record.text.empty() ? "\"\"" : record.text);
}

// "pre-condition" or "post-condition" for the action's own checks (their
// messages start so), else "contract".
std::string violationKind(const std::string& message) {
    for (const char* kind : {"pre-condition", "post-condition"}) {
        if (message.rfind(std::string(kind) + " failure", 0) == 0) {
            return kind;
        }
    }
    return "contract";
}

// Installs the simulated servers and every platform hook for one run, and
// takes them all away again when the run ends.
class HostHooks {
public:
    HostHooks(EventLog& log, Simulation& simulation) : servers(simulation.controller()) {
        EventLog* const events = &log;
        vorn::standin::ao::setExceptionReporter([events](const std::string& text) {
            events->emit("error",
                         "the active object's worker caught an exception from an action: " + text,
                         {{"caught", text}});
        });
        lang::setFatalHandler([events](const lang::ContractViolation& violation) {
            const std::string kind = violationKind(violation.message);
            events->emit("violation", kind + " violated: " + violation.what(),
                         {{"kind", kind},
                          {"component", violation.component},
                          {"file", violation.file},
                          {"line", violation.line},
                          {"function", violation.function},
                          {"message", violation.message}});
            lang::throwViolation(violation);
        });
        rilk::setStderrSink(false);
        mSink = rilk::addSink([events](const rilk::Record& record) {
            // The fields of a RILK_JSON_FILE line; "text" is the record's own.
            nlohmann::json fields = {{"kind", rilk::kindName(record.kind)},
                                     {"component", record.component},
                                     {"function", record.function},
                                     {"file", record.file},
                                     {"line", record.line},
                                     {"text", record.text}};
            fields[record.kind == rilk::RecordKind::trace ? "level" : "number"] =
                record.levelOrNumber;
            events->emit("record", "record  " + recordText(record), std::move(fields));
        });
    }

    ~HostHooks() {
        rilk::removeSink(mSink);
        rilk::setStderrSink(true);
        lang::setFatalHandler(nullptr);
        vorn::standin::ao::setExceptionReporter(nullptr);
    }

    HostHooks(const HostHooks&) = delete;
    HostHooks& operator=(const HostHooks&) = delete;
    HostHooks(HostHooks&&) = delete;
    HostHooks& operator=(HostHooks&&) = delete;

    const Installation servers;

private:
    rilk::SinkId mSink = 0;
};

// Describes a LoaderError with whatever it carries nested inside.
std::string loaderReason(const std::exception& error) {
    std::string reason = error.what();
    try {
        std::rethrow_if_nested(error);
    } catch (...) {
        const std::string nested = describeCurrentException();
        if (reason.find(nested) == std::string::npos) {
            reason += " [" + nested + "]";
        }
    }
    return reason;
}

struct LifecycleFailure {
    std::string callback;
    std::string reason;
};

// Runs the next lifecycle callback; returns false, with the failure filled
// in, when it raised or did not confirm.
bool runCallback(lumo::PluginLoader& loader, EventLog& log,
                 std::optional<LifecycleFailure>& failure) {
    const lumo::Callback next = *loader.nextCallback();
    const std::string name = lumo::callbackName(next);
    const std::size_t confirmedBefore = lumo::confirmationsOf(loader.module()).size();
    log.emit("framework", "framework  " + name, {{"callback", name}});
    const EventLog::Nested nested(log);
    try {
        loader.runNext();
    } catch (const std::exception& error) {
        const std::string reason = loaderReason(error);
        log.emit("error", "lifecycle callback " + name + " failed: " + reason,
                 {{"callback", name}, {"reason", reason}});
        failure = LifecycleFailure{name, reason};
        return false;
    }
    const std::vector<lumo::Confirmation> sent = lumo::confirmationsOf(loader.module());
    for (std::size_t i = confirmedBefore; i < sent.size(); ++i) {
        log.emit("framework", std::string("confirmed  ") + lumo::confirmationName(sent[i]),
                 {{"confirmation", lumo::confirmationName(sent[i])}});
    }
    return true;
}

std::string listed(const std::vector<int>& values) {
    std::string text = "[";
    for (std::size_t i = 0; i < values.size(); ++i) {
        text += (i == 0 ? "" : ", ") + std::to_string(values[i]);
    }
    return text + "]";
}

// Checks expectations one by one and reports each, held or not, as an event.
class Checker {
public:
    /// `scenarioTraceLevel`: the level the scenario runs at without --trace-level.
    Checker(EventLog& log, int traceLevel, int scenarioTraceLevel)
        : mLog(log), mTraceLevel(traceLevel), mScenarioTraceLevel(scenarioTraceLevel) {}

    /// `kind` is the scenario key that states the expectation; `step` the
    /// step it belongs to (0: the whole run).
    void check(bool holds, const char* kind, const std::string& what, int step = 0) {
        nlohmann::json fields = {{"held", holds}, {"kind", kind}, {"expectation", what}};
        if (step != 0) {
            fields["of_step"] = step;
        }
        if (holds) {
            ++mHeld;
            mLog.emit("expectation", "expectation holds: " + what, std::move(fields));
            return;
        }
        mFailed.push_back(what);
        mLog.emit("expectation", "expectation FAILED: " + what, std::move(fields));
    }

    /// A record that should be written: when it is not, and the run's trace
    /// level kept out a level (the lowest refused while it could have been
    /// written is `refused`) that the scenario's own level lets through, it
    /// may be one of those, so it cannot be checked at this level. A
    /// service-diagnostic record is always written.
    void checkRecord(bool holds, const char* kind, const std::string& expected,
                     const std::string& what, int refused, int step = 0) {
        const int needs = levelNeeded(expected, refused, mScenarioTraceLevel);
        if (holds || needs <= mTraceLevel) {
            check(holds, kind, what, step);
            return;
        }
        ++mNotCheckable;
        const std::string because = "not checkable at trace level " + std::to_string(mTraceLevel) +
                                    " (needs level " + std::to_string(needs) + ")";
        nlohmann::json fields = {
            {"held", false},       {"checkable", false},         {"kind", kind},
            {"expectation", what}, {"trace_level", mTraceLevel}, {"needs_level", needs}};
        if (step != 0) {
            fields["of_step"] = step;
        }
        mLog.emit("expectation", "expectation " + because + ": " + what, std::move(fields));
    }

    /// The trace level a record needs: the one it names ("trace/2 ..."), none
    /// for a service-diagnostic record, else the scenario's own level when the
    /// run refused a level up to it (0: nothing it expects was kept out).
    static int levelNeeded(const std::string& expected, int refused, int scenarioLevel) {
        const std::string trace = "trace/";
        if (expected.rfind(trace, 0) == 0) {
            const std::size_t digits = expected.find_first_not_of("0123456789", trace.size());
            const std::string level = expected.substr(trace.size(), digits - trace.size());
            if (!level.empty() && level.size() <= 3) {
                return std::stoi(level);
            }
        }
        if (expected.rfind("sds-", 0) == 0) {
            return 0;
        }
        return refused != 0 && refused <= scenarioLevel ? scenarioLevel : 0;
    }

    std::size_t held() const { return mHeld; }
    std::size_t notCheckable() const { return mNotCheckable; }
    std::size_t checked() const { return mHeld + mFailed.size(); }
    const std::vector<std::string>& failed() const { return mFailed; }
    int traceLevel() const { return mTraceLevel; }

private:
    EventLog& mLog;
    const int mTraceLevel;
    const int mScenarioTraceLevel;
    std::size_t mHeld = 0;
    std::size_t mNotCheckable = 0;
    std::vector<std::string> mFailed;
};

// "1 expectation holds", "2 expectations hold".
std::string counted(std::size_t count, const char* one, const char* many) {
    return std::to_string(count) + " " + (count == 1 ? one : many);
}

void checkSteps(Checker& checker, const std::vector<StepReport>& reports, int defaultTimeoutMs) {
    for (const StepReport& report : reports) {
        const Step& step = *report.step;
        const std::string which =
            "step " + std::to_string(report.index) + " (line " + std::to_string(step.line) + ")";
        if (step.expectAnswer) {
            checker.check(report.answer == step.expectAnswer, "answer",
                          which + ": evaluateState should answer " +
                              std::to_string(*step.expectAnswer) + ", answered " +
                              (report.answer ? std::to_string(*report.answer) : "nothing") +
                              (report.outcome.empty() ? "" : " (" + report.outcome + ")"));
        }
        if (step.expectRaised) {
            checker.check(
                report.raised && report.raised->find(*step.expectRaised) != std::string::npos,
                "raised",
                which + ": executeAction should raise \"" + *step.expectRaised + "\", " +
                    (report.raised ? "raised " + *report.raised : "raised nothing"));
        }
        if (report.violated) {
            continue;  // the contract violation is the step's outcome, checked on its own
        }
        if (!report.executed) {
            if (step.expectCompletion) {
                checker.check(false, "completion",
                              which + ": a completion is expected (" +
                                  completionExpectationName(*step.expectCompletion) +
                                  "), but executeAction was not called");
            }
            continue;
        }
        const CompletionExpectation expected =
            step.expectCompletion.value_or(CompletionExpectation::reported);
        const std::string limit = std::to_string(step.timeoutMs.value_or(defaultTimeoutMs));
        const std::string actual =
            report.completionReported ? "it was reported"
            : report.completionTimedOut
                ? "it did not come within " + limit + " ms"
                : "executeAction raised " + report.raised.value_or("") + ", so none was posted";
        const auto failure = [&](const char* should, const char* hint) {
            std::string message = which;
            message += should;
            message += actual;
            message += hint;
            return message;
        };
        const auto heldAs = [&](const char* should) {
            std::string message = which;
            message += should;
            message += actual;
            return message;
        };
        const char* hint = step.expectCompletion ? ""
                                                 : " (say completion = \"timed-out\" or "
                                                   "\"not-posted\" if that is intended)";
        switch (expected) {
            case CompletionExpectation::reported:
                checker.check(report.completionReported, "completion",
                              report.completionReported
                                  ? which + ": the completion should be reported, and it was"
                                  : failure(": the completion should be reported, but ", hint));
                break;
            case CompletionExpectation::timedOut:
                checker.check(report.completionTimedOut, "completion",
                              report.completionTimedOut
                                  ? heldAs(": the completion should time out, and ")
                                  : failure(": the completion should time out, but ", ""));
                break;
            case CompletionExpectation::notPosted: {
                const bool held = !report.completionReported && !report.completionTimedOut;
                checker.check(held, "completion",
                              held ? heldAs(": no completion should be posted, and ")
                                   : failure(": no completion should be posted, but ", ""));
                break;
            }
        }
    }
}

void checkCalls(Checker& checker, const Expectations& expect, const Simulation& simulation) {
    const std::size_t made = simulation.expectedCallsMade();
    for (std::size_t i = 0; i < expect.calls.size() && i <= made; ++i) {
        checker.check(i < made, "calls",
                      "call " + expect.calls[i] + " should happen" +
                          (i == 0 ? "" : " after the calls before it"));
    }
    const std::vector<std::optional<std::string>> absent = simulation.absentCallsMade();
    for (std::size_t i = 0; i < expect.absentCalls.size(); ++i) {
        checker.check(!absent[i], "absent_calls",
                      "call " + expect.absentCalls[i] + " should not happen" +
                          (absent[i] ? ", but " + *absent[i] + " did" : ""));
    }
}

bool recordMatches(const std::string& text, const std::string& expected) {
    return text.find(expected) != std::string::npos;
}

// Every entry is checked: one that is missing does not stop the ones after it.
void checkRecords(Checker& checker, const Sequence& records, int refusedTraceLevel, int step = 0,
                  const std::string& which = {}) {
    const std::vector<bool> held = records.held();
    for (std::size_t i = 0; i < held.size(); ++i) {
        const std::string& expected = records.expected()[i];
        std::string what = which;
        what += "a record containing \"" + expected + "\" should be written";
        what += i == 0 ? "" : " after the ones before it";
        checker.checkRecord(held[i], "records", expected, what, refusedTraceLevel, step);
    }
}

std::string withoutPrefix(const std::string& text, const std::string& prefix) {
    return text.rfind(prefix, 0) == 0 ? text.substr(prefix.size()) : text;
}

void checkAbsentRecords(Checker& checker, const Absence& records, int step,
                        const std::string& which) {
    for (std::size_t i = 0; i < records.absent().size(); ++i) {
        const std::optional<std::string>& first = records.first()[i];
        checker.check(!first, "absent_records",
                      which + "no record containing \"" + records.absent()[i] +
                          "\" should be written" +
                          (first ? ", but " + withoutPrefix(*first, "record  ") + " was" : ""),
                      step);
    }
}

// What one step expects of its own calls and records.
void checkStepCallsAndRecords(Checker& checker, const StepReport& report, const Sequence& records,
                              const Absence& absentRecords) {
    const std::string which = "step " + std::to_string(report.index) + " (line " +
                              std::to_string(report.step->line) + "): ";
    if (report.calls) {
        const std::vector<bool> held = report.calls->held();
        for (std::size_t i = 0; i < held.size(); ++i) {
            checker.check(held[i], "calls",
                          which + "call " + report.calls->expected()[i] + " should happen" +
                              (i == 0 ? "" : " after the calls before it"),
                          report.index);
        }
        for (std::size_t i = 0; i < report.absentCalls->absent().size(); ++i) {
            const std::optional<std::string>& first = report.absentCalls->first()[i];
            checker.check(!first, "absent_calls",
                          which + "call " + report.absentCalls->absent()[i] + " should not happen" +
                              (first ? ", but " + *first + " did" : ""),
                          report.index);
        }
    }
    checkRecords(checker, records, report.refusedTraceLevel, report.index, which);
    checkAbsentRecords(checker, absentRecords, report.index, which);
}

void checkFinal(Checker& checker, const FinalExpectation& final, const Simulation& simulation) {
    const Simulation::State state = simulation.state();
    const auto flag = [&](const std::optional<bool>& expected, bool actual, const char* name) {
        if (expected) {
            checker.check(*expected == actual, "final",
                          std::string("at the end ") + name + " should be " +
                              (*expected ? "true" : "false") + ", is " +
                              (actual ? "true" : "false"));
        }
    };
    flag(final.installRequired, state.installRequired, "install_required");
    flag(final.applicationStarted, state.applicationStarted, "application_started");
    flag(final.eswInstalled, simulation.eswInstalled(), "esw_installed");
    if (final.bootUDErrors) {
        checker.check(*final.bootUDErrors == state.bootUDErrors, "final",
                      "at the end boot_ud_errors should be " + listed(*final.bootUDErrors) +
                          ", is " + listed(state.bootUDErrors));
    }
    if (final.downloadsDone) {
        checker.check(*final.downloadsDone == state.downloadsDone, "final",
                      "at the end downloads_done should be " +
                          std::to_string(*final.downloadsDone) + ", is " +
                          std::to_string(state.downloadsDone));
    }
}

std::string padded(std::string text, std::size_t width) {
    if (text.size() < width) {
        text.append(width - text.size(), ' ');
    }
    return text;
}

void printSummary(EventLog& log, const std::vector<StepReport>& reports) {
    if (log.format() == OutputFormat::json) {
        for (const StepReport& report : reports) {
            const Step& step = *report.step;
            log.emit("summary", "step " + std::to_string(report.index),
                     {{"of_step", report.index},
                      {"action", stepKindName(step.kind)},
                      {"transition", step.transition},
                      {"answer", report.answer ? nlohmann::json(*report.answer) : nlohmann::json()},
                      {"procedure", report.procedure},
                      {"outcome", report.outcome},
                      {"completion", report.completion}});
        }
        return;
    }
    std::vector<std::vector<std::string>> rows = {
        {"step", "action", "transition", "answer", "procedure", "outcome", "completion"}};
    for (const StepReport& report : reports) {
        const Step& step = *report.step;
        rows.push_back({std::to_string(report.index), stepKindName(step.kind),
                        std::to_string(step.transition),
                        report.answer ? std::to_string(*report.answer) : "-", report.procedure,
                        report.outcome.empty() ? "-" : report.outcome, report.completion});
    }
    std::vector<std::size_t> widths(rows.front().size(), 0);
    for (const auto& row : rows) {
        for (std::size_t column = 0; column < row.size(); ++column) {
            widths[column] = std::max(widths[column], row[column].size());
        }
    }
    log.print("");
    for (const auto& row : rows) {
        std::string line;
        for (std::size_t column = 0; column < row.size(); ++column) {
            line +=
                column + 1 == row.size() ? row[column] : padded(row[column], widths[column] + 2);
        }
        log.print(line);
    }
    log.print("");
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
    log.emit("fail-nth-call", text,
             {{"call", call},
              {"calls", made},
              {"fired", faulted.has_value()},
              {"faulted", faulted ? nlohmann::json(*faulted) : nlohmann::json()}});
}

}  // namespace

namespace {

// A contract violation that stopped the steps.
struct ViolationSeen {
    std::string kind;  // "pre-condition", "post-condition", or "contract" for another check
    std::string message;
    std::string report;  // "contract violation in ZEL at file:line in function: message"
};

ViolationSeen seen(const lang::ContractViolation& violation) {
    return ViolationSeen{violationKind(violation.message), violation.message, violation.what()};
}

// The expectations on the records of each step, fed as the records come.
struct StepRecords {
    std::vector<Sequence> records;
    std::vector<Absence> absentRecords;

    explicit StepRecords(const Scenario& scenario) {
        for (const Step& step : scenario.steps) {
            records.emplace_back(step.records, &recordMatches);
            absentRecords.emplace_back(step.absentRecords, &recordMatches);
        }
    }
    void offer(int step, const std::string& text) {
        if (step >= 1 && static_cast<std::size_t>(step) <= records.size()) {
            records[static_cast<std::size_t>(step) - 1].offer(text);
            absentRecords[static_cast<std::size_t>(step) - 1].offer(text);
        }
    }
};

// What a run showed, phase by phase, for the checks at its end.
struct RunRecord {
    std::vector<StepReport> reports;
    std::optional<LifecycleFailure> lifecycleFailure;
    std::optional<ViolationSeen> contractViolation;
    int refusedTraceLevel = 0;   // the lowest trace level refused in the run (0: none)
    int scenarioTraceLevel = 0;  // the level the scenario runs at without --trace-level
    std::optional<std::string> loadFailure;
    std::optional<std::string> packageFailure;  // a replace-package step failed
    std::size_t completions = 0;
};

// The lower of two refused trace levels, 0 standing for none.
int lowerRefused(int a, int b) { return a == 0 ? b : b == 0 ? a : std::min(a, b); }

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
    log.emit("note", std::string("trace level ") + std::to_string(rilk::traceThreshold()) +
                         ", contract checks " + (lang::contractChecks() ? "on" : "off") +
                         ", swdl directory \"" + simulation.state().swdlDirectory + "\"");
    return scenarioLevel;
}

// Phase 1: checks the plug-in file and loads it; null, with the reason in
// `record`, when it cannot be.
std::unique_ptr<lumo::PluginLoader> loadPlugin(EventLog& log, const RunOptions& options,
                                               RunRecord& record) {
    const ElfInspection plugin = inspectPlugin(options.pluginFile, kEntryPoint);
    log.emit("load",
             "load  " + options.pluginFile + " (module \"" + options.moduleName + "\"" +
                 (plugin.buildId.empty() ? "" : ", build id " + plugin.buildId) + ")",
             {{"plugin", options.pluginFile},
              {"module", options.moduleName},
              {"build_id", plugin.buildId}});
    if (plugin.problem) {
        record.loadFailure =
            "cannot load plug-in '" + options.pluginFile + "': the file " + *plugin.problem;
        log.emit("error", *record.loadFailure);
        return nullptr;
    }
    try {
        return std::make_unique<lumo::PluginLoader>(options.pluginFile, options.moduleName);
    } catch (const std::exception& error) {
        record.loadFailure = loaderReason(error);
        log.emit("error", *record.loadFailure);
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

// Phase 3: the scenario's steps, until a contract violation stops them.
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
            record.contractViolation = seen(violation);
            report.violated = true;
            report.raised = "a contract violation (" + violation.message + ")";
            report.outcome = "contract violation: " + violation.message;
            report.completion = completionExpectationName(CompletionExpectation::notPosted);
            log.emit("note", "the " + record.contractViolation->kind + " violation stops step " +
                                 std::to_string(report.index) +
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
        log.emit("note", "the transition-action server drops " + std::to_string(dropped) +
                             " client(s) still registered, before the plug-in is unloaded");
    }
    steps.releaseWorkers();
    loader.unload();
    log.emit("framework", "unloaded " + options.pluginFile);
}

// Phase 5: the summary and every expectation; returns the exit code.
// The contract violation the scenario expects, or that none occurs.
void checkViolation(Checker& checker, const std::optional<std::string>& expected,
                    const std::optional<ViolationSeen>& violation) {
    if (violation) {
        const std::string described = violation->kind + " (" + violation->report + ")";
        const bool named = expected && (violation->kind == *expected ||
                                        violation->report.find(*expected) != std::string::npos);
        checker.check(named, "contract_violation",
                      named
                          ? "a contract violation \"" + *expected + "\" should occur: " + described
                          : "no contract violation should occur" +
                                (expected ? " but one containing \"" + *expected + "\"" : "") +
                                ": " + described);
    } else if (expected) {
        checker.check(false, "contract_violation",
                      "a contract violation \"" + *expected + "\" should occur, but none did");
    }
}

// A run that passes without reaching the call of --fail-nth-call
// (`notReached`) ends with kExitCallNotReached, so that a loop over N stops
// there.
int checkRun(EventLog& log, const Sequence& recordsFound, const StepRecords& stepRecords,
             const Scenario& scenario, const Simulation& simulation, const RunRecord& record,
             std::optional<int> notReached) {
    printSummary(log, record.reports);

    Checker checker(log, rilk::traceThreshold(), record.scenarioTraceLevel);
    const Expectations& expect = scenario.expect;
    if (record.lifecycleFailure || expect.lifecycleFailure) {
        const std::string failed = record.lifecycleFailure ? record.lifecycleFailure->callback : "";
        if (!expect.lifecycleFailure || *expect.lifecycleFailure != failed) {
            if (record.lifecycleFailure) {
                std::fprintf(stderr, "controller-sim: lifecycle callback %s failed: %s\n",
                             record.lifecycleFailure->callback.c_str(),
                             escapedControls(record.lifecycleFailure->reason).c_str());
                log.emit("result", "result: the plug-in failed in its lifecycle (exit 3)",
                         {{"exit_code", kExitPluginFailed}, {"verdict", "plugin-failed"}});
                return kExitPluginFailed;
            }
            checker.check(false, "lifecycle_failure",
                          "lifecycle callback " + *expect.lifecycleFailure +
                              " should fail, but every callback succeeded");
        }
    }
    checkViolation(checker, expect.contractViolation, record.contractViolation);
    checkSteps(checker, record.reports, scenario.lifecycle.completionTimeoutMs);
    for (const StepReport& report : record.reports) {
        const auto index = static_cast<std::size_t>(report.index) - 1;
        checkStepCallsAndRecords(checker, report, stepRecords.records[index],
                                 stepRecords.absentRecords[index]);
    }
    checkCalls(checker, expect, simulation);
    checkRecords(checker, recordsFound,
                 lowerRefused(record.refusedTraceLevel, rilk::lowestRefusedTraceLevel()));
    if (expect.completions) {
        checker.check(static_cast<std::size_t>(*expect.completions) == record.completions,
                      "completions",
                      std::to_string(*expect.completions) + " completions should be reported, " +
                          std::to_string(record.completions) + " were");
    }
    checkFinal(checker, expect.final, simulation);

    const std::size_t failed = checker.failed().size();
    const std::string unchecked = checker.notCheckable() == 0
                                      ? ""
                                      : ", " + std::to_string(checker.notCheckable()) +
                                            " not checkable at trace level " +
                                            std::to_string(checker.traceLevel());
    nlohmann::json fields = {{"held", checker.held()},
                             {"failed", failed},
                             {"not_checkable", checker.notCheckable()},
                             {"failures", checker.failed()}};
    if (failed == 0) {
        const int exitCode = notReached ? kExitCallNotReached : kExitSuccess;
        fields["exit_code"] = exitCode;
        fields["verdict"] = "passed";
        if (notReached) {
            fields["call_not_reached"] = *notReached;
        }
        log.emit("result",
                 "result: passed, " +
                     counted(checker.held(), "expectation holds", "expectations hold") + unchecked +
                     (notReached ? "; call " + std::to_string(*notReached) +
                                       " was not reached, so nothing was forced"
                                 : std::string()) +
                     " (exit " + std::to_string(exitCode) + ")",
                 std::move(fields));
        return exitCode;
    }
    fields["exit_code"] = kExitExpectationFailed;
    fields["verdict"] = "failed";
    log.emit(
        "result",
        "result: FAILED, " + std::to_string(failed) + " of " +
            counted(checker.checked(), "expectation does not hold", "expectations do not hold") +
            unchecked + " (exit 1)",
        std::move(fields));
    for (const std::string& failure : checker.failed()) {
        std::fprintf(stderr, "controller-sim: %s: expectation failed: %s\n",
                     escapedControls(scenario.source).c_str(), escapedControls(failure).c_str());
    }
    return kExitExpectationFailed;
}

// Runs the scenario with its output going to `log`; `recordsFound` follows
// the records for expect.records.
int runWith(EventLog& log, const Sequence& recordsFound, const StepRecords& stepRecords,
            const Scenario& scenario, const RunOptions& options) {
    log.emit("scenario",
             "scenario " + scenario.name +
                 (scenario.description.empty() ? "" : ": " + scenario.description),
             {{"name", scenario.name}, {"source", scenario.source}});

    std::unique_ptr<Workspace> workspace;
    try {
        workspace = std::make_unique<Workspace>(scenario);
    } catch (const std::exception& error) {
        log.emit("error", error.what());
        log.emit("result", "result: the run's files could not be prepared (exit 4)",
                 {{"exit_code", kExitEnvironment}, {"verdict", "environment-failed"}});
        std::fprintf(stderr, "%s\n", escapedControls(error.what()).c_str());
        return kExitEnvironment;
    }

    Simulation simulation(log, scenario, *workspace);
    if (options.failNthCall) {
        simulation.failNthCall(options.failNthCall->call, options.failNthCall->raises);
    }
    RunRecord record;
    {
        const HostHooks hooks(log, simulation);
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
    if (options.failNthCall) {
        reportNthCallFault(log, simulation, options.failNthCall->call);
    }
    if (record.loadFailure) {
        log.emit("result", "result: the plug-in did not load (exit 3)",
                 {{"exit_code", kExitPluginFailed}, {"verdict", "plugin-failed"}});
        std::fprintf(stderr, "controller-sim: %s\n", escapedControls(*record.loadFailure).c_str());
        return kExitPluginFailed;
    }
    if (record.packageFailure) {
        std::fprintf(stderr, "%s\n", escapedControls(*record.packageFailure).c_str());
        return kExitEnvironment;
    }
    std::optional<int> notReached;
    if (options.failNthCall && !simulation.nthCallFaulted()) {
        notReached = options.failNthCall->call;
    }
    return checkRun(log, recordsFound, stepRecords, scenario, simulation, record, notReached);
}

}  // namespace

namespace {

void emitStart(EventLog& log) {
    log.emit("start", std::string("controller-sim ") + CONTROLLER_SIM_VERSION,
             {{"schema", kEventSchemaVersion},
              {"program", "controller-sim"},
              {"version", CONTROLLER_SIM_VERSION}});
}

}  // namespace

int reportEarlyExit(OutputFormat format, const std::string& message, int exitCode) {
    if (format != OutputFormat::json) {
        return exitCode;
    }
    EventLog log(format, stdout);
    emitStart(log);
    log.emit("error", message);
    log.emit("result", "result: nothing ran (exit " + std::to_string(exitCode) + ")",
             {{"exit_code", exitCode}, {"verdict", exitCode == kExitUsage ? "usage" : "failed"}});
    return log.finish() == 0 ? exitCode : kExitOutput;
}

int runScenario(const Scenario& scenario, const RunOptions& options) {
    Sequence recordsFound(scenario.expect.records, &recordMatches);
    StepRecords stepRecords(scenario);
    EventLog log(options.format, stdout, progressTerminal(), options.verbosity);
    log.setObserver([&recordsFound, &stepRecords](const Event& event) {
        if (event.type == "record") {
            recordsFound.offer(event.text);
            stepRecords.offer(event.step, event.text);
        }
    });
    emitStart(log);
    const int exitCode = runWith(log, recordsFound, stepRecords, scenario, options);
    log.setObserver(nullptr);
    if (const int error = log.finish()) {
        std::fprintf(stderr,
                     "controller-sim: cannot write the output to stdout: %s; the output is "
                     "incomplete (the run itself ended with exit %d)\n",
                     std::strerror(error), exitCode);
        return kExitOutput;
    }
    return exitCode;
}

}  // namespace controller_sim
