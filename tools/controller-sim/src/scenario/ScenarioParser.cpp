// Reads scenarios from TOML. Every key is checked: an unknown one, a wrong
// type or a value out of range is an error at its line and column.

#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <initializer_list>
#include <limits>
#include <string_view>
#include <utility>

#include <toml++/toml.h>
#include <boost/algorithm/string/join.hpp>

#include "scenario/CallPattern.h"
#include "scenario/Scenario.h"
#include "simulated_controller/Files.h"
#include "simulated_controller/NamedValues.h"
#include "simulated_controller/Operation.h"
#include "standin/lumo/Control.h"

namespace controller_sim {
namespace {

// Carries an error out of the nested readers to parseScenario, which turns
// it into a result; it never leaves this file.
struct Failure {
    int line;
    int column;
    std::string message;
};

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

const char* typeName(toml::node_type type) {
    switch (type) {
        case toml::node_type::table:
            return "a table";
        case toml::node_type::array:
            return "an array";
        case toml::node_type::string:
            return "a string";
        case toml::node_type::integer:
            return "an integer";
        case toml::node_type::floating_point:
            return "a floating-point number";
        case toml::node_type::boolean:
            return "a boolean";
        case toml::node_type::date:
        case toml::node_type::time:
        case toml::node_type::date_time:
            return "a date or time";
        case toml::node_type::none:
            break;
    }
    return "nothing";
}

int clampToInt(toml::source_index value) {
    return value > static_cast<toml::source_index>(std::numeric_limits<int>::max())
               ? std::numeric_limits<int>::max()
               : static_cast<int>(value);
}

[[noreturn]] void failAt(const toml::source_region& where, std::string message) {
    throw Failure{clampToInt(where.begin.line), clampToInt(where.begin.column), std::move(message)};
}

// "a, b, c", for the lists of allowed keys and values in messages.
std::string joined(const std::vector<std::string>& names) {
    return boost::algorithm::join(names, ", ");
}

// One table of the document and the name it goes by in messages.
class Section {
public:
    Section(const toml::table& table, std::string name) : mTable(table), mName(std::move(name)) {}

    const toml::table& table() const { return mTable; }
    const std::string& name() const { return mName; }

    void allowOnly(std::initializer_list<std::string_view> keys) const {
        for (auto&& [key, value] : mTable) {
            if (std::find(keys.begin(), keys.end(), key.str()) == keys.end()) {
                failAt(key.source(),
                       "unknown key '" + std::string(key.str()) + "' in " + mName +
                           "; expected one of: " + joined({keys.begin(), keys.end()}));
            }
        }
    }

    const toml::node* find(std::string_view key) const { return mTable.get(key); }

    const toml::node& require(std::string_view key) const {
        const toml::node* node = find(key);
        if (node == nullptr) {
            failAt(mTable.source(), mName + " needs the key '" + std::string(key) + "'");
        }
        return *node;
    }

    std::string where(std::string_view key) const {
        return "'" + std::string(key) + "' in " + mName;
    }

    std::optional<bool> boolean(std::string_view key) const {
        const toml::node* node = find(key);
        if (node == nullptr) {
            return std::nullopt;
        }
        expect(*node, toml::node_type::boolean, key);
        return node->as_boolean()->get();
    }

    std::optional<std::int64_t> integer(std::string_view key, std::int64_t min,
                                        std::int64_t max) const {
        const toml::node* node = find(key);
        if (node == nullptr) {
            return std::nullopt;
        }
        return integerValue(*node, where(key), min, max);
    }

    std::optional<std::string> string(std::string_view key) const {
        const toml::node* node = find(key);
        if (node == nullptr) {
            return std::nullopt;
        }
        expect(*node, toml::node_type::string, key);
        return node->as_string()->get();
    }

    // A path: a non-empty string without NUL (a NUL would cut it short where
    // the system reads it). A relative one is taken from `baseDirectory`.
    std::optional<std::string> path(std::string_view key, const std::string& baseDirectory) const {
        std::optional<std::string> value = string(key);
        if (!value) {
            return value;
        }
        if (value->empty()) {
            failAt(require(key).source(), where(key) + " is empty; give a path");
        }
        if (value->find('\0') != std::string::npos) {
            failAt(require(key).source(),
                   where(key) + " contains a NUL character (\\u0000), which no path can hold");
        }
        if (value->front() != '/' && !baseDirectory.empty()) {
            *value = baseDirectory + "/" + *value;
        }
        return value;
    }

    std::optional<std::vector<std::string>> strings(std::string_view key) const {
        const toml::node* node = find(key);
        if (node == nullptr) {
            return std::nullopt;
        }
        expect(*node, toml::node_type::array, key);
        std::vector<std::string> result;
        for (const toml::node& element : *node->as_array()) {
            if (element.type() != toml::node_type::string) {
                failAt(element.source(), "every element of " + where(key) +
                                             " must be a string, not " + typeName(element.type()));
            }
            result.push_back(element.as_string()->get());
        }
        return result;
    }

    /// The expected calls of `key`, each read as a call pattern.
    std::vector<CallPattern> calls(std::string_view key) const {
        std::vector<CallPattern> patterns;
        const toml::node* node = find(key);
        if (node == nullptr) {
            return patterns;
        }
        strings(key);  // the type checks
        for (const toml::node& element : *node->as_array()) {
            const std::string& written = element.as_string()->get();
            auto pattern = parseCallPattern(written);
            if (const auto* problem = std::get_if<std::string>(&pattern)) {
                failAt(element.source(), "'" + written + "' in " + where(key) + " " + *problem +
                                             "; expected one of: " + joined(operationNames()) +
                                             ", optionally with its arguments, e.g. "
                                             "ConfigServer.setEswInstallRequired(false)");
            }
            patterns.push_back(std::get<CallPattern>(pattern));
        }
        return patterns;
    }

    std::optional<std::vector<int>> integers(std::string_view key, std::int64_t min,
                                             std::int64_t max) const {
        const toml::node* node = find(key);
        if (node == nullptr) {
            return std::nullopt;
        }
        expect(*node, toml::node_type::array, key);
        std::vector<int> result;
        for (const toml::node& element : *node->as_array()) {
            result.push_back(static_cast<int>(
                integerValue(element, "every element of " + where(key), min, max)));
        }
        return result;
    }

    std::optional<Section> subsection(std::string_view key) const {
        const toml::node* node = find(key);
        if (node == nullptr) {
            return std::nullopt;
        }
        expect(*node, toml::node_type::table, key);
        return Section(*node->as_table(), "[" + subName(key) + "]");
    }

    // An array of tables ([[key]]): each element with its name and position.
    std::vector<Section> sections(std::string_view key) const {
        const toml::node* node = find(key);
        if (node == nullptr) {
            return {};
        }
        if (node->type() != toml::node_type::array) {
            failAt(node->source(), where(key) + " must be an array of tables ([[" +
                                       std::string(key) + "]]), not " + typeName(node->type()));
        }
        std::vector<Section> result;
        for (const toml::node& element : *node->as_array()) {
            if (element.type() != toml::node_type::table) {
                failAt(element.source(), "every element of " + where(key) + " must be a table ([[" +
                                             std::string(key) + "]]), not " +
                                             typeName(element.type()));
            }
            result.emplace_back(*element.as_table(), "[[" + std::string(key) + "]] #" +
                                                         std::to_string(result.size() + 1));
        }
        return result;
    }

    int line() const { return clampToInt(mTable.source().begin.line); }

private:
    std::string subName(std::string_view key) const {
        if (mName == "the scenario") {
            return std::string(key);
        }
        return mName.substr(1, mName.size() - 2) + "." + std::string(key);
    }

    void expect(const toml::node& node, toml::node_type type, std::string_view key) const {
        if (node.type() != type) {
            failAt(node.source(),
                   where(key) + " must be " + typeName(type) + ", not " + typeName(node.type()));
        }
    }

    static std::int64_t integerValue(const toml::node& node, const std::string& what,
                                     std::int64_t min, std::int64_t max) {
        if (node.type() != toml::node_type::integer) {
            failAt(node.source(),
                   what + " must be an integer, not " + std::string(typeName(node.type())));
        }
        const std::int64_t value = node.as_integer()->get();
        if (value < min || value > max) {
            failAt(node.source(), what + " must lie between " + std::to_string(min) + " and " +
                                      std::to_string(max) + ", not " + std::to_string(value));
        }
        return value;
    }

    const toml::table& mTable;
    std::string mName;
};

// A scenario holds a few kilobytes; this bounds what is read and parsed.
constexpr std::size_t kMaxScenarioBytes = std::size_t{1} << 20U;
// Nesting of tables, arrays and dotted keys; a scenario needs 3.
constexpr int kMaxNesting = 64;
constexpr std::int64_t kMaxMilliseconds = 600'000;
// A completion limit of 0 ms would race the worker; 1 ms is the least.
constexpr std::int64_t kMinTimeoutMs = 1;
constexpr std::int64_t kMaxPayload = 256LL * 1024 * 1024;
constexpr std::int64_t kMaxTraceLevel = 100;  // as --trace-level allows
constexpr std::int64_t kInt32Min = std::numeric_limits<std::int32_t>::min();
constexpr std::int64_t kInt32Max = std::numeric_limits<std::int32_t>::max();

// The framework's callbacks, in the order in which it calls them.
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

std::string oneOf(const Section& section, std::string_view key,
                  const std::vector<std::string>& allowed) {
    std::string value = section.string(key).value_or("");
    if (std::find(allowed.begin(), allowed.end(), value) == allowed.end()) {
        failAt(section.require(key).source(), section.where(key) + " must be one of: " +
                                                  joined(allowed) + "; not '" + value + "'");
    }
    return value;
}

// The value named by `key`, one of `table`'s names.
template <typename Enum, std::size_t N>
Enum valueOf(const Section& section, std::string_view key, const NamedValue<Enum> (&table)[N]) {
    return *valueNamed(table, oneOf(section, key, namesOf(table)));
}

// An operation by its name or a former spelling; the name is what is kept.
std::string operationNamed(const Section& section, std::string_view key) {
    const std::string value = section.string(key).value_or("");
    const std::optional<Operation> operation = operationFromName(value);
    if (!operation) {
        failAt(section.require(key).source(), section.where(key) +
                                                  " must be one of: " + joined(operationNames()) +
                                                  "; not '" + value + "'");
    }
    return operationName(*operation);
}

void readLifecycle(const Section& section, LifecycleOptions& lifecycle) {
    section.allowOnly({"steps_after", "completion_timeout_ms", "trace_level", "contract_checks"});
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
    section.allowOnly({"install_required", "application_started", "esw_installed",
                       "install_argument", "swdl_directory", "install_bytes_per_second"});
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
        package.file = *file;
    } else if (package.kind == PackageKind::file) {
        failAt(section.table().source(),
               section.name() + " with kind = \"file\" needs the key 'file'");
    }
}

void readPackage(const Section& section, PackageSource& package, const std::string& baseDirectory) {
    section.allowOnly({"kind", "payload_size", "file"});
    readPackageKeys(section, package, baseDirectory);
}

// A replace-package step: the package keys, nothing of a transition.
void readPackageStep(const Section& section, Step& step, const std::string& baseDirectory) {
    for (const char* key :
         {"transition", "timeout_ms", "stall_worker_ms", "answer", "completion", "raised"}) {
        if (const toml::node* node = section.find(key)) {
            failAt(node->source(), "'" + std::string(key) + "' in " + section.name() +
                                       " does not apply to a replace-package step; it takes "
                                       "the keys of [package]: kind, payload_size, file");
        }
    }
    readPackageKeys(section, step.package, baseDirectory);
    if (step.package.kind == PackageKind::noDirectory) {
        failAt(section.require("kind").source(),
               "kind = \"no-directory\" in " + section.name() +
                   " cannot be a replacement: a step replaces swdl.kpg in the run's package "
                   "directory; use \"absent\" to remove it");
    }
}

Fault readFault(const Section& section) {
    section.allowOnly({"operation", "call", "raise", "error_code", "message"});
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

// What a step expects of the calls and records made while it runs.
void readStepExpectations(const Section& section, Step& step) {
    step.calls = section.calls("calls");
    step.absentCalls = section.calls("absent_calls");
    step.records = section.strings("records").value_or(std::vector<std::string>{});
    step.absentRecords = section.strings("absent_records").value_or(std::vector<std::string>{});
}

Step readStep(const Section& section, const std::string& baseDirectory) {
    section.allowOnly({"action", "transition", "timeout_ms", "stall_worker_ms", "answer",
                       "completion", "raised", "calls", "absent_calls", "records", "absent_records",
                       "kind", "payload_size", "file"});
    Step step;
    step.line = section.line();
    readStepExpectations(section, step);
    if (section.find("action") != nullptr) {
        step.kind = valueOf(section, "action", kStepKinds);
    }
    if (step.kind == StepKind::replacePackage) {
        readPackageStep(section, step, baseDirectory);
        return step;
    }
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
    if (step.kind != StepKind::transition) {
        for (const char* key :
             {"timeout_ms", "stall_worker_ms", "answer", "completion", "raised"}) {
            if (const toml::node* node = section.find(key)) {
                failAt(node->source(), "'" + std::string(key) + "' in " + section.name() +
                                           " applies only to a transition, not to a " +
                                           stepKindName(step.kind));
            }
        }
        return step;
    }
    if (auto value = section.integer("timeout_ms", kMinTimeoutMs, kMaxMilliseconds)) {
        step.timeoutMs = static_cast<int>(*value);
    }
    step.stallWorkerMs =
        static_cast<int>(section.integer("stall_worker_ms", 0, kMaxMilliseconds).value_or(0));
    // evaluateState answers 0 (nothing to do), 1 or 2 (something to do).
    if (auto value = section.integer("answer", 0, 2)) {
        step.expectAnswer = static_cast<int>(*value);
    }
    if (section.find("completion") != nullptr) {
        step.expectCompletion = valueOf(section, "completion", kCompletions);
    }
    step.expectRaised = section.string("raised");
    return step;
}

void readExpectations(const Section& section, Expectations& expect) {
    section.allowOnly({"calls", "absent_calls", "records", "completions", "lifecycle_failure",
                       "contract_violation", "final"});
    expect.contractViolation = section.string("contract_violation");
    expect.calls = section.calls("calls");
    expect.absentCalls = section.calls("absent_calls");
    expect.records = section.strings("records").value_or(std::vector<std::string>{});
    if (auto value = section.integer("completions", 0, kInt32Max)) {
        expect.completions = static_cast<int>(*value);
    }
    if (section.find("lifecycle_failure") != nullptr) {
        expect.lifecycleFailure = oneOf(section, "lifecycle_failure", lifecycleCallbackNames());
    }
    if (auto final = section.subsection("final")) {
        final->allowOnly({"install_required", "application_started", "esw_installed",
                          "boot_ud_errors", "downloads_done"});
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

Scenario readScenario(const toml::table& document, const std::string& baseDirectory) {
    const Section top(document, "the scenario");
    top.allowOnly({"description", "lifecycle", "controller", "package", "fault", "step", "expect"});
    Scenario scenario;
    scenario.description = top.string("description").value_or("");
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
    for (const Section& section : top.sections("step")) {
        scenario.steps.push_back(readStep(section, baseDirectory));
        if (scenario.steps.back().kind == StepKind::replacePackage &&
            scenario.controller.swdlDirectory) {
            failAt(section.require("action").source(),
                   section.name() +
                       " replaces the package in the run's package directory, but "
                       "swdl_directory in [controller] names another one; remove one of them");
        }
    }
    if (scenario.steps.empty()) {
        failAt(document.source(),
               "the scenario has no [[step]]; add at least one, e.g. "
               "[[step]] transition = 2");
    }
    if (auto section = top.subsection("expect")) {
        readExpectations(*section, scenario.expect);
        scenario.hasExpectations = true;
    }
    for (const Step& step : scenario.steps) {
        scenario.hasExpectations = scenario.hasExpectations || step.expectAnswer ||
                                   step.expectCompletion || step.expectRaised ||
                                   !step.calls.empty() || !step.absentCalls.empty() ||
                                   !step.records.empty() || !step.absentRecords.empty();
    }
    return scenario;
}

// A scenario is ASCII text: other characters are written as \u escapes in
// double-quoted strings. toml++ up to 3.3 reaches undefined behaviour on
// some raw non-ASCII characters (its Unicode whitespace check), and ASCII
// is a rule a person can keep, where a copy of the library's tables is not.
// Refuses the first character that is not ASCII, with its line and column
// (counted in characters, as toml++ counts them).
void refuseNonAscii(std::string_view text) {
    int line = 1;
    int column = 1;
    for (std::size_t at = 0; at < text.size(); ++at) {
        const auto lead = static_cast<unsigned char>(text[at]);
        if (lead == '\n') {
            ++line;
            column = 1;
            continue;
        }
        if (lead < 0x80U) {
            ++column;
            continue;
        }
        const std::size_t length = lead >= 0xF0U ? 4 : lead >= 0xE0U ? 3 : lead >= 0xC0U ? 2 : 1;
        std::uint32_t c = lead & (0x7FU >> (length == 1 ? 0 : length));
        bool valid = length > 1 && lead < 0xF8U && at + length <= text.size();
        for (std::size_t i = 1; valid && i < length; ++i) {
            const auto next = static_cast<unsigned char>(text[at + i]);
            valid = (next & 0xC0U) == 0x80U;
            c = (c << 6U) | (next & 0x3FU);
        }
        std::array<char, 16> code{};
        if (!valid) {
            std::snprintf(code.data(), code.size(), "0x%02X", static_cast<unsigned>(lead));
            throw Failure{line, column,
                          std::string("the byte ") + code.data() +
                              " is not text: a scenario is ASCII text; save it as such"};
        }
        std::array<char, 16> escape{};
        std::snprintf(code.data(), code.size(), "U+%04X", static_cast<unsigned>(c));
        std::snprintf(escape.data(), escape.size(), c > 0xFFFFU ? "\\U%08X" : "\\u%04X",
                      static_cast<unsigned>(c));
        throw Failure{line, column,
                      "the character '" + std::string(text.substr(at, length)) + "' (" +
                          code.data() +
                          ") is not ASCII, and a scenario is ASCII text: in a double-quoted "
                          "string write it as " +
                          escape.data() + ", elsewhere leave it out"};
    }
}

void refuseOversizedText(const std::string& text) {
    if (text.size() > kMaxScenarioBytes) {
        throw Failure{1, 1,
                      "the scenario is " + std::to_string(text.size()) + " bytes, more than the " +
                          sizeText(kMaxScenarioBytes) + " a scenario may have"};
    }
}

// toml++ parses nested arrays, inline tables, table headers and dotted keys
// by recursion, and a few thousand levels overflow the stack. The nesting is
// counted here, before toml++ sees the text: brackets and braces outside
// strings and comments, plus the dots of the key or header being read (a
// dotted key nests one table per dot).
void refuseDeepNesting(std::string_view text) {
    int line = 1;
    int column = 0;
    int brackets = 0;
    int dots = 0;
    for (std::size_t at = 0; at < text.size(); ++at) {
        const char c = text[at];
        if ((static_cast<unsigned char>(c) & 0xC0U) != 0x80U) {
            ++column;
        }
        if (c == '\n') {
            ++line;
            column = 0;
            dots = 0;
            continue;
        }
        if (c == '#') {
            at = std::min(text.find('\n', at), text.size()) - 1;
            continue;
        }
        if (c == '"' || c == '\'') {
            const bool multiline = text.compare(at, 3, std::string(3, c)) == 0;
            const std::string end = multiline ? std::string(3, c) : std::string(1, c);
            std::size_t close = at + end.size();
            while (close < text.size() && text.compare(close, end.size(), end) != 0) {
                if (!multiline && text[close] == '\n') {
                    break;  // toml++ refuses the unterminated string
                }
                if (text[close] == '\n') {
                    ++line;
                    column = 0;
                }
                close += c == '"' && text[close] == '\\' ? 2U : 1U;
            }
            at = std::min(close + end.size(), text.size()) - 1;
            continue;
        }
        if (c == '[' || c == '{') {
            ++brackets;
            dots = 0;
        } else if (c == ']' || c == '}') {
            brackets = std::max(0, brackets - 1);
            dots = 0;
        } else if (c == ',' || c == '=') {
            dots = 0;
        } else if (c == '.') {
            ++dots;
        }
        if (brackets + dots > kMaxNesting) {
            throw Failure{line, column,
                          "tables, arrays and dotted keys are nested more than " +
                              std::to_string(kMaxNesting) +
                              " levels deep here; a scenario needs a few"};
        }
    }
}

std::string baseName(const std::string& path) {
    const std::string file = path.substr(path.find_last_of('/') + 1);
    const std::size_t dot = file.rfind('.');
    return dot == std::string::npos || dot == 0 ? file : file.substr(0, dot);
}

}  // namespace

const char* stepKindName(StepKind kind) { return nameOf(kStepKinds, kind); }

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
                          const std::string& baseDirectory) {
    try {
        refuseOversizedText(text);
        refuseNonAscii(text);
        refuseDeepNesting(text);
        const toml::table document = toml::parse(text, source);
        Scenario scenario = readScenario(document, baseDirectory);
        scenario.source = source;
        scenario.name = baseName(source);
        scenario.baseDirectory = baseDirectory;
        return scenario;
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
