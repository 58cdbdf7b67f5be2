// Reads scenarios from TOML. Every key is checked: an unknown one, a wrong
// type or a value out of range is an error at its line and column.

#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <initializer_list>
#include <limits>
#include <memory>
#include <optional>
#include <string_view>
#include <utility>

#include <toml++/toml.h>

#include "scenario/CallPattern.h"
#include "scenario/Scenario.h"
#include "scenario/StepTexts.h"
#include "scenario/Suggest.h"
#include "scenario/TextGuards.h"
#include "scenario/TomlSection.h"
#include "simulated_controller/Files.h"
#include "simulated_controller/NamedValues.h"
#include "simulated_controller/Operation.h"
#include "standin/lumo/Control.h"
#include "standin/rilk/Control.h"

namespace controller_sim {
namespace {

using namespace scenario_reading;

// The names a scenario gives the values of each enum.
// clang-format off
constexpr NamedValue<PackageKind> kPackageKinds[] = {
    {"valid",        PackageKind::valid},
    {"corrupt",      PackageKind::corrupt},
    {"absent",       PackageKind::absent},
    {"no-directory", PackageKind::noDirectory},
    {"file",         PackageKind::file},
};
constexpr NamedValue<StepKind> kStepKinds[] = {
    {"transition", StepKind::transition},
    {"reset",      StepKind::reset},
    {"restart",    StepKind::restart},
    {"replace-package", StepKind::replacePackage},
};
constexpr NamedValue<CompletionState> kCompletions[] = {
    {"reported",   CompletionState::reported},
    {"timed-out",  CompletionState::timedOut},
    {"not-posted", CompletionState::notPosted},
};
// clang-format on

constexpr std::int64_t kMaxMilliseconds = 600'000;
// A completion limit of 0 ms would race the worker; 1 ms is the least.
constexpr std::int64_t kMinTimeoutMs = 1;
constexpr std::int64_t kMaxPayload = 256LL * 1024 * 1024;
constexpr std::int64_t kMaxTraceLevel = 100;  // as --trace-level allows
constexpr std::int64_t kInt32Min = std::numeric_limits<std::int32_t>::min();
constexpr std::int64_t kInt32Max = std::numeric_limits<std::int32_t>::max();

// The callbacks after which the steps can run: from connectModule, where the
// client registers, up to the one before disconnectModule, which unregisters it.
const std::vector<std::string>& stepsAfterCallbackNames() {
    static const std::vector<std::string> names = [] {
        const std::vector<std::string>& all = lifecycleCallbackNames();
        return std::vector<std::string>(std::find(all.begin(), all.end(), "connectModule"),
                                        std::find(all.begin(), all.end(), "disconnectModule"));
    }();
    return names;
}

// An operation by its name or a former spelling; the name is what is kept.
std::string operationNamed(const Section& section, std::string_view key) {
    const std::string value = section.string(key).value_or("");
    const std::optional<Operation> operation = operationFromName(value);
    if (!operation) {
        failAt(section.require(key).source(),
               section.where(key) + " must be one of: " + joined(operationNames()) + "; not '" +
                   value + "'" + didYouMean(value, operationNames()));
    }
    return operationName(*operation);
}

void readLifecycle(const Section& section, LifecycleOptions& lifecycle) {
    section.allowOnly({{"steps_after", KeyType::string},
                       {"completion_timeout_ms", KeyType::integer},
                       {"trace_level", KeyType::integer},
                       {"contract_checks", KeyType::boolean}});
    if (section.find("steps_after") != nullptr) {
        lifecycle.stepsAfter = oneOf(section, "steps_after", stepsAfterCallbackNames());
    }
    if (auto value = section.integer("completion_timeout_ms", kMinTimeoutMs, kMaxMilliseconds)) {
        lifecycle.completionTimeoutMs = static_cast<int>(*value);
    }
    if (auto value = section.integer("trace_level", 0, kMaxTraceLevel)) {
        lifecycle.traceLevel = static_cast<int>(*value);
    }
    lifecycle.contractChecks = section.boolean("contract_checks");
}

void readController(const Section& section, ControllerState& state,
                    const std::string& baseDirectory) {
    section.allowOnly({{"install_required", KeyType::boolean},
                       {"application_started", KeyType::boolean},
                       {"esw_installed", KeyType::boolean},
                       {"install_argument", KeyType::integer},
                       {"swdl_directory", KeyType::path},
                       {"install_bytes_per_second", KeyType::integer}});
    state.installRequired = section.boolean("install_required").value_or(state.installRequired);
    state.applicationStarted =
        section.boolean("application_started").value_or(state.applicationStarted);
    state.eswInstalled = section.boolean("esw_installed").value_or(state.eswInstalled);
    if (auto value = section.integer("install_argument", 0, 0xFFFFFFFFLL)) {
        state.installArgument = static_cast<std::uint32_t>(*value);
    }
    state.swdlDirectory = section.path("swdl_directory", baseDirectory);
    if (auto value = section.integer("install_bytes_per_second", 0, kInt32Max)) {
        state.installBytesPerSecond = static_cast<std::uint64_t>(*value);
    }
}

// The package keys, of [package] or of a replace-package step.
void readPackageKeys(const Section& section, PackageSource& package,
                     const std::string& baseDirectory) {
    if (section.find("kind") != nullptr) {
        package.kind = valueOf(section, "kind", kPackageKinds);
    }
    if (auto value = section.integer("payload_size", 0, kMaxPayload)) {
        package.payloadSize = static_cast<std::uint32_t>(*value);
    }
    if (auto file = section.path("file", baseDirectory)) {
        if (package.kind != PackageKind::file) {
            failAt(section.require("file").source(),
                   "'file' in " + section.name() + " needs kind = \"file\"");
        }
        // Checked here, where the scenario names it; a file that goes away
        // later is the run's environment failing.
        std::error_code error;
        if (std::filesystem::status(*file, error).type() == std::filesystem::file_type::not_found) {
            failAt(section.require("file").source(),
                   section.where("file") + " names the package file '" + *file +
                       "', which does not exist" +
                       (file->front() == '/' || baseDirectory.empty()
                            ? std::string()
                            : " (a relative path is taken from the scenario's directory)") +
                       "; give the path of an existing package file");
        }
        package.file = *file;
    } else if (package.kind == PackageKind::file) {
        failAt(section.table().source(),
               section.name() + " with kind = \"file\" needs the key 'file'");
    }
}

void readPackage(const Section& section, PackageSource& package, const std::string& baseDirectory) {
    section.allowOnly(
        {{"kind", KeyType::string}, {"payload_size", KeyType::integer}, {"file", KeyType::path}});
    readPackageKeys(section, package, baseDirectory);
}

// A replace-package step: the package keys, nothing of a transition.
void readPackageStep(const Section& section, Step& step, const std::string& baseDirectory) {
    for (const char* key : {"transition", "timeout_ms", "stall_worker_ms", "answer", "completion",
                            "raised", "contract_violation"}) {
        if (const toml::node* node = section.find(key)) {
            failAt(node->source(), "'" + std::string(key) + "' in " + section.name() +
                                       " does not apply to a replace-package step; it takes "
                                       "the keys of [package]: kind, payload_size, file");
        }
    }
    PackageSource package;
    readPackageKeys(section, package, baseDirectory);
    if (package.kind == PackageKind::noDirectory) {
        failAt(section.require("kind").source(),
               "kind = \"no-directory\" in " + section.name() +
                   " cannot be a replacement: a step replaces swdl.kpg in the run's package "
                   "directory; use \"absent\" to remove it");
    }
    step.package = std::make_shared<const PackageSource>(std::move(package));
}

Fault readFault(const Section& section) {
    section.allowOnly({{"operation", KeyType::string},
                       {"call", KeyType::integer},
                       {"raise", KeyType::string},
                       {"error_code", KeyType::integer},
                       {"message", KeyType::string}});
    Fault fault;
    fault.operation = operationNamed(section, "operation");
    fault.call = static_cast<int>(section.integer("call", 1, kInt32Max).value_or(1));
    FaultSpec& raises = fault.raises;
    raises.kind = *faultKindNamed(oneOf(section, "raise", faultKindNames()));
    const FaultDetail detail = faultDetail(raises.kind);
    if (auto code = section.integer("error_code", kInt32Min, kInt32Max)) {
        if (detail != FaultDetail::errorCode) {
            failAt(section.require("error_code").source(),
                   "'error_code' in " + section.name() + " needs raise = \"BootUDException\"");
        }
        raises.errorCode = static_cast<int>(*code);
    } else if (detail == FaultDetail::errorCode) {
        failAt(
            section.require("raise").source(),
            section.name() + " raises " + faultKindName(raises.kind) + " and needs 'error_code'");
    }
    if (auto message = section.string("message")) {
        if (detail != FaultDetail::message) {
            failAt(section.require("message").source(),
                   "'message' in " + section.name() + " needs raise = \"runtime_error\"");
        }
        raises.message = *message;
    } else {
        raises.message = "fault forced by the scenario";
    }
    return fault;
}

// Expected parts of records. One that starts as a record's kind and number
// do ("sds-event/5") names one of the record kinds.
std::vector<std::string> readRecords(const Section& section, std::string_view key) {
    std::vector<std::string> records = section.strings(key).value_or(std::vector<std::string>{});
    for (std::size_t i = 0; i < records.size(); ++i) {
        const std::string& entry = records[i];
        const std::size_t slash =
            entry.find_first_not_of("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ_-");
        if (slash == 0 || slash == std::string::npos || entry[slash] != '/' ||
            slash + 1 >= entry.size() || entry[slash + 1] < '0' || entry[slash + 1] > '9') {
            continue;
        }
        const std::string kind = entry.substr(0, slash);
        const std::vector<std::string>& kinds = recordKindNames();
        if (std::find(kinds.begin(), kinds.end(), kind) == kinds.end()) {
            std::string message = "'" + entry + "' in " + section.where(key);
            message += " starts with the record kind '" + kind + "', which is none";
            message += didYouMean(kind, kinds) + "; the record kinds are: " + joined(kinds);
            failAt((*section.require(key).as_array())[i].source(), std::move(message));
        }
    }
    return records;
}

// What a step expects of the calls and records made while it runs.
void readCallsAndRecords(const Section& section, StepExpectations& expected) {
    expected.calls = section.calls("calls");
    expected.absentCalls = section.calls("absent_calls");
    expected.records = readRecords(section, "records");
    expected.absentRecords = readRecords(section, "absent_records");
}

// What a transition expects of its answer, completion and exception.
void readOutcomes(const Section& section, StepExpectations& expected) {
    // evaluateState answers 0 (nothing to do), 1 or 2 (something to do).
    if (auto value = section.integer("answer", 0, 2)) {
        expected.answer = static_cast<int>(*value);
    }
    if (section.find("completion") != nullptr) {
        expected.completion = valueOf(section, "completion", kCompletions);
    }
    expected.raised = section.string("raised");
}

bool expectsAnything(const StepExpectations& expected) {
    return expected.answer || expected.completion || expected.raised ||
           expected.followsCallsOrRecords();
}

Step readStep(const Section& section, const std::string& baseDirectory) {
    section.allowOnly({{"action", KeyType::string},
                       {"transition", KeyType::integer},
                       {"timeout_ms", KeyType::integer},
                       {"stall_worker_ms", KeyType::integer},
                       {"answer", KeyType::integer},
                       {"completion", KeyType::string},
                       {"raised", KeyType::string},
                       {"contract_violation", KeyType::string},
                       {"calls", KeyType::strings},
                       {"absent_calls", KeyType::strings},
                       {"records", KeyType::strings},
                       {"absent_records", KeyType::strings},
                       {"kind", KeyType::string},
                       {"payload_size", KeyType::integer},
                       {"file", KeyType::path}});
    Step step;
    step.line = section.line();
    StepExpectations expected;
    readCallsAndRecords(section, expected);
    if (section.find("action") != nullptr) {
        step.kind = valueOf(section, "action", kStepKinds);
    }
    if (step.kind == StepKind::replacePackage) {
        readPackageStep(section, step, baseDirectory);
    } else {
        for (const char* key : {"kind", "payload_size", "file"}) {
            if (const toml::node* node = section.find(key)) {
                failAt(node->source(), "'" + std::string(key) + "' in " + section.name() +
                                           " applies only to action = \"replace-package\"");
            }
        }
        const auto transition = section.integer("transition", kInt32Min, kInt32Max);
        if (step.kind == StepKind::transition && !transition) {
            failAt(section.table().source(),
                   section.name() +
                       " needs the key 'transition' (or action = \"reset\" or "
                       "\"restart\")");
        }
        step.transition = static_cast<int>(transition.value_or(0));
    }
    if (step.kind == StepKind::reset || step.kind == StepKind::restart) {
        for (const char* key : {"timeout_ms", "stall_worker_ms", "answer", "completion", "raised",
                                "contract_violation"}) {
            if (const toml::node* node = section.find(key)) {
                failAt(node->source(), "'" + std::string(key) + "' in " + section.name() +
                                           " applies only to a transition, not to a " +
                                           stepKindName(step.kind));
            }
        }
    }
    if (step.kind == StepKind::transition) {
        if (auto value = section.integer("timeout_ms", kMinTimeoutMs, kMaxMilliseconds)) {
            step.timeoutMs = static_cast<int>(*value);
        }
        step.stallWorkerMs =
            static_cast<int>(section.integer("stall_worker_ms", 0, kMaxMilliseconds).value_or(0));
        readOutcomes(section, expected);
    }
    if (expectsAnything(expected)) {
        step.expected = std::make_shared<const StepExpectations>(std::move(expected));
    }
    return step;
}

void readExpectations(const Section& section, Expectations& expect) {
    section.allowOnly({{"calls", KeyType::strings},
                       {"absent_calls", KeyType::strings},
                       {"records", KeyType::strings},
                       {"completions", KeyType::integer},
                       {"lifecycle_failure", KeyType::string},
                       {"contract_violation", KeyType::string},
                       {"final", KeyType::table}});
    expect.contractViolation = section.string("contract_violation");
    expect.calls = section.calls("calls");
    expect.absentCalls = section.calls("absent_calls");
    expect.records = readRecords(section, "records");
    if (auto value = section.integer("completions", 0, kInt32Max)) {
        expect.completions = static_cast<int>(*value);
    }
    if (section.find("lifecycle_failure") != nullptr) {
        expect.lifecycleFailure = oneOf(section, "lifecycle_failure", lifecycleCallbackNames());
    }
    if (auto final = section.subsection("final")) {
        final->allowOnly({{"install_required", KeyType::boolean},
                          {"application_started", KeyType::boolean},
                          {"esw_installed", KeyType::boolean},
                          {"boot_ud_errors", KeyType::integers},
                          {"downloads_done", KeyType::integer}});
        expect.final.installRequired = final->boolean("install_required");
        expect.final.applicationStarted = final->boolean("application_started");
        expect.final.eswInstalled = final->boolean("esw_installed");
        expect.final.bootUDErrors = final->integers("boot_ud_errors", kInt32Min, kInt32Max);
        if (auto value = final->integer("downloads_done", 0, kInt32Max)) {
            expect.final.downloadsDone = static_cast<int>(*value);
        }
    }
}

// One fault per call: a second one at the same call would never raise.
void refuseDuplicateFaults(const std::vector<Section>& sections, const std::vector<Fault>& faults) {
    for (std::size_t later = 1; later < faults.size(); ++later) {
        for (std::size_t earlier = 0; earlier < later; ++earlier) {
            if (faults[later].operation == faults[earlier].operation &&
                faults[later].call == faults[earlier].call) {
                failAt(sections[later].table().source(),
                       sections[later].name() + " faults call " +
                           std::to_string(faults[later].call) + " of " + faults[later].operation +
                           ", as " + sections[earlier].name() + " (line " +
                           std::to_string(sections[earlier].line()) +
                           ") does; one call raises one fault, so remove one of them");
            }
        }
    }
}

// The keys by which a step expects something of its run.
constexpr const char* kStepExpectationKeys[] = {"answer",         "completion",        "raised",
                                                "calls",          "absent_calls",      "records",
                                                "absent_records", "contract_violation"};

// The step whose expected contract violation stops the steps there (from 1):
// what the steps after it would expect could never be checked, so the
// scenario says so now, as each step is read.
struct ViolationStop {
    int step = 0;  // 0: no step expects one
    int line = 0;
    std::string name;
    std::string expected;
};

void watchForViolation(const Section& section, int index, int line, ViolationStop& stop) {
    if (stop.step == 0) {
        if (auto expected = section.string("contract_violation")) {
            stop = ViolationStop{index, line, section.name(), std::move(*expected)};
            if (const toml::node* completion = section.find("completion")) {
                failAt(completion->source(),
                       "'completion' in " + section.name() +
                           " cannot be checked: the step expects a contract violation, which "
                           "stops it before a completion is posted; remove 'completion'");
            }
        }
        return;
    }
    for (const char* key : kStepExpectationKeys) {
        if (const toml::node* node = section.find(key)) {
            failAt(node->source(),
                   "'" + std::string(key) + "' in " + section.name() +
                       " cannot be checked: " + stop.name + " (line " + std::to_string(stop.line) +
                       ") expects a contract violation, which stops the steps, so this "
                       "step never runs; remove its expectations, or the step");
        }
    }
}

// The [[step]] tables of a scenario, one at a time: those of the document,
// or those cut out of its text, parsed a few hundred at a time.
class StepTables {
public:
    // The document's own tables, read when the steps are (after the tables
    // before them, whose problems come first).
    StepTables() = default;
    StepTables(const std::vector<StepText>& texts, std::string source)
        : mTexts(&texts), mSource(std::move(source)) {}

    // Calls `read` with each table and the line in the scenario where the
    // text it was parsed from starts (1 for the document's own tables).
    template <typename Read>
    void forEach(const Section& top, std::vector<Step>& steps, Read&& read) const {
        if (mTexts == nullptr) {
            const std::vector<Section> sections = top.sections("step");
            steps.reserve(sections.size());
            for (const Section& section : sections) {
                read(section, 1);
            }
            return;
        }
        std::size_t count = 0;
        for (const StepText& text : *mTexts) {
            count += static_cast<std::size_t>(text.steps);
        }
        steps.reserve(count);
        std::size_t index = 0;
        for (const StepText& text : *mTexts) {
            const toml::table document = toml::parse(text.text, mSource);
            const toml::array* tables = document["step"].as_array();
            if (document.size() != 1 || tables == nullptr ||
                tables->size() != static_cast<std::size_t>(text.steps)) {
                throw Failure{text.line, 1, "[[step]] tables that are not tables on their own"};
            }
            for (const toml::node& element : *tables) {
                const toml::table* table = element.as_table();
                if (table == nullptr) {
                    throw Failure{text.line, 1, "a [[step]] that is not a table"};
                }
                // The lines of this text's tree count from the text's first line.
                read(Section(*table, "[[step]] #" + std::to_string(++index)), text.line);
            }
        }
    }

private:
    const std::vector<StepText>* mTexts = nullptr;
    std::string mSource;
};

Scenario readScenario(const toml::table& document, const StepTables& stepTables,
                      const std::string& baseDirectory) {
    const Section top(document, "the scenario");
    top.allowOnly({{"description", KeyType::string},
                   {"lifecycle", KeyType::table},
                   {"controller", KeyType::table},
                   {"package", KeyType::table},
                   {"fault", KeyType::tables},
                   {"step", KeyType::tables},
                   {"expect", KeyType::table},
                   {"timeout", KeyType::integer}});
    Scenario scenario;
    scenario.description = top.string("description").value_or("");
    // The run's time limit in seconds, instead of the default of --timeout.
    if (auto value = top.integer("timeout", 1, kMaxTimeoutSeconds)) {
        scenario.timeoutSeconds = static_cast<int>(*value);
    }
    if (auto section = top.subsection("lifecycle")) {
        readLifecycle(*section, scenario.lifecycle);
    }
    if (auto section = top.subsection("controller")) {
        readController(*section, scenario.controller, baseDirectory);
    }
    if (auto section = top.subsection("package")) {
        readPackage(*section, scenario.package, baseDirectory);
    }
    const std::vector<Section> faults = top.sections("fault");
    for (const Section& section : faults) {
        scenario.faults.push_back(readFault(section));
    }
    refuseDuplicateFaults(faults, scenario.faults);
    ViolationStop stop;
    stepTables.forEach(top, scenario.steps, [&](const Section& section, int firstLine) {
        Step& step = scenario.steps.emplace_back(readStep(section, baseDirectory));
        step.line += firstLine - 1;
        if (step.kind == StepKind::replacePackage && scenario.controller.swdlDirectory) {
            failAt(section.require("action").source(),
                   section.name() +
                       " replaces the package in the run's package directory, but "
                       "swdl_directory in [controller] names another one; remove one of them");
        }
        watchForViolation(section, static_cast<int>(scenario.steps.size()), step.line, stop);
    });
    if (scenario.steps.empty()) {
        failAt(document.source(),
               "the scenario has no [[step]]; add at least one, e.g. "
               "[[step]] transition = 2");
    }
    if (auto section = top.subsection("expect")) {
        readExpectations(*section, scenario.expect);
        scenario.hasExpectations = true;
        if (stop.step != 0 && scenario.expect.contractViolation) {
            failAt(section->require("contract_violation").source(),
                   "'contract_violation' in [expect] and in " + stop.name +
                       " say the same thing twice; keep the one of the step, which also says "
                       "where the violation stops the steps");
        }
    }
    if (stop.step != 0) {
        scenario.expect.contractViolation = stop.expected;
        scenario.expect.violationStep = stop.step;
        scenario.hasExpectations = true;
    }
    for (const Step& step : scenario.steps) {
        scenario.hasExpectations = scenario.hasExpectations || step.expected != nullptr;
    }
    return scenario;
}

Scenario readWhole(const std::string& text, const std::string& source,
                   const std::string& baseDirectory) {
    const toml::table document = toml::parse(text, source);
    return readScenario(document, StepTables(), baseDirectory);
}

// The steps cut out of the text, each parsed on its own; none when the
// document names `step` otherwise or has any problem, which reading it
// whole then reports.
std::optional<Scenario> readApart(const std::string& text, const std::string& source,
                                  const std::string& baseDirectory,
                                  const std::vector<std::size_t>& headerLines) {
    try {
        const StepTexts cut = cutSteps(text, headerLines);
        const toml::table document = toml::parse(cut.rest, source);
        if (document.contains("step")) {
            return std::nullopt;
        }
        return readScenario(document, StepTables(cut.steps, source), baseDirectory);
    } catch (const toml::parse_error&) {
        return std::nullopt;
    } catch (const Failure&) {
        return std::nullopt;
    }
}

std::string baseName(const std::string& path) {
    const std::string file = path.substr(path.find_last_of('/') + 1);
    const std::size_t dot = file.rfind('.');
    return dot == std::string::npos || dot == 0 ? file : file.substr(0, dot);
}

}  // namespace

const std::vector<std::string>& lifecycleCallbackNames() {
    static const std::vector<std::string> names = [] {
        std::vector<std::string> all;
        for (const vorn::standin::lumo::Callback callback : vorn::standin::lumo::lifecycleOrder()) {
            all.emplace_back(vorn::standin::lumo::callbackName(callback));
        }
        return all;
    }();
    return names;
}

const std::vector<std::string>& recordKindNames() {
    namespace rilk = vorn::standin::rilk;
    static const std::vector<std::string> names = {rilk::kindName(rilk::RecordKind::trace),
                                                   rilk::kindName(rilk::RecordKind::serviceMessage),
                                                   rilk::kindName(rilk::RecordKind::serviceEvent)};
    return names;
}

const char* stepKindName(StepKind kind) { return nameOf(kStepKinds, kind); }

const StepExpectations& Step::expectations() const {
    static const StepExpectations nothing;
    return expected != nullptr ? *expected : nothing;
}

const char* completionStateName(CompletionState state) { return nameOf(kCompletions, state); }

const std::vector<std::string>& completionStateNames() {
    static const std::vector<std::string> names = namesOf(kCompletions);
    return names;
}

const std::vector<std::string>& stepKindNames() {
    static const std::vector<std::string> names = namesOf(kStepKinds);
    return names;
}

const std::vector<std::string>& packageKindNames() {
    static const std::vector<std::string> names = namesOf(kPackageKinds);
    return names;
}

std::string ScenarioError::describe() const {
    if (line <= 0) {
        return source + ": " + message;
    }
    return source + ":" + std::to_string(line) + ":" + std::to_string(column) + ": " + message;
}

ParseResult parseScenario(const std::string& text, const std::string& source,
                          const std::string& baseDirectory, StepReading reading) {
    try {
        refuseOversizedText(text);
        refuseNonAscii(text);
        const std::vector<std::size_t> headerLines = refuseDeepNesting(text);
        std::optional<Scenario> scenario;
        if (reading == StepReading::apart) {
            scenario = readApart(text, source, baseDirectory, headerLines);
        }
        if (!scenario) {
            scenario = readWhole(text, source, baseDirectory);
        }
        scenario->source = source;
        scenario->name = baseName(source);
        scenario->baseDirectory = baseDirectory;
        return std::move(*scenario);
    } catch (const toml::parse_error& error) {
        return ScenarioError{source, clampToInt(error.source().begin.line),
                             clampToInt(error.source().begin.column),
                             "not valid TOML: " + std::string(error.description())};
    } catch (const Failure& failure) {
        return ScenarioError{source, failure.line, failure.column, failure.message};
    } catch (const std::exception& error) {
        return ScenarioError{source, 0, 0,
                             std::string("cannot read the scenario: ") + error.what()};
    }
}

ParseResult loadScenarioFile(const std::string& path) {
    const char* const what = "give a built-in name (see --list) or the path of a .toml file";
    if (path.find('\0') != std::string::npos) {
        return ScenarioError{path, 0, 0, std::string("contains a NUL character; ") + what};
    }
    OpenedFile file = openRegularFile(path, kMaxScenarioBytes);
    if (!file.problem.empty()) {
        return ScenarioError{path, 0, 0, file.problem + "; " + what};
    }
    // Read at most one byte more than the bound: a file that grows while it
    // is read is refused as well.
    std::string text(static_cast<std::size_t>(kMaxScenarioBytes + 1), '\0');
    const ssize_t got = readFully(file.fd.get(), text.data(), text.size());
    if (got < 0) {
        return ScenarioError{path, 0, 0, std::string("cannot be read: ") + std::strerror(errno)};
    }
    text.resize(static_cast<std::size_t>(got));
    const std::size_t slash = path.find_last_of('/');
    return parseScenario(text, path,
                         slash == std::string::npos ? "."
                         : slash == 0               ? "/"
                                                    : path.substr(0, slash));
}

}  // namespace controller_sim
