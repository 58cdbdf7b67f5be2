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
#include "scenario/QuotedLine.h"
#include "scenario/Scenario.h"
#include "scenario/ScenarioKeys.h"
#include "scenario/Suggest.h"
#include "scenario/TextGuards.h"
#include "scenario/TomlSection.h"
#include "simulated_controller/Files.h"
#include "simulated_controller/NamedValues.h"
#include "simulated_controller/Operation.h"
#include "standin/lumo/Control.h"
#include "standin/rilk/Control.h"

namespace controller_sim {

using simulated_controller::ExceptionDetail;
using simulated_controller::exceptionDetail;
using simulated_controller::exceptionKindName;
using simulated_controller::exceptionKindNamed;
using simulated_controller::exceptionKindNames;
using simulated_controller::ExceptionSpec;
using simulated_controller::NamedValue;
using simulated_controller::nameOf;
using simulated_controller::namesOf;
using simulated_controller::OpenedFile;
using simulated_controller::openRegularFile;
using simulated_controller::Operation;
using simulated_controller::operationFromName;
using simulated_controller::operationName;
using simulated_controller::operationNames;
using simulated_controller::PackageKind;
using simulated_controller::PackageSource;
using simulated_controller::readFully;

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
// stepKindsText lists kinds in the order of these rows.
constexpr NamedValue<StepKind> kStepKinds[] = {
    {"transition", StepKind::transition},
    {"reset",      StepKind::reset},
    {"restart",    StepKind::restart},
    {"replace-package", StepKind::replacePackage},
};
// Serves both to read 'completion' and to print a state, so the two use the same words.
constexpr NamedValue<CompletionState> kCompletions[] = {
    {"reported",   CompletionState::reported},
    {"timed-out",  CompletionState::timedOut},
    {"not-posted", CompletionState::notPosted},
};
// clang-format on

using vorn::standin::rilk::RecordKind;
// expectedRecord stops at the first kind whose name starts the text, so a kind whose name begins
// with another's would have to stand before that one.
constexpr RecordKind kRecordKinds[] = {RecordKind::trace, RecordKind::serviceMessage,
                                       RecordKind::serviceEvent};

// Ten minutes. Bounds 'completion_timeout_ms', 'timeout_ms' and 'stall_worker_ms', and is small
// enough for the casts to int.
constexpr std::int64_t kMaxMilliseconds = 600'000;
// A completion limit of 0 ms would race the worker; 1 ms is the least.
constexpr std::int64_t kMinTimeoutMs = 1;
// 256 MiB, which fits the 32 bits that the payload size is cast to.
constexpr std::int64_t kMaxPayload = 256LL * 1024 * 1024;
constexpr std::int64_t kMaxTraceLevel = 100;  // as --trace-level allows
// With these two as bounds, a TOML integer of 64 bits is refused at its position rather than cut
// short by the cast to int that follows.
constexpr std::int64_t kInt32Min = std::numeric_limits<std::int32_t>::min();
constexpr std::int64_t kInt32Max = std::numeric_limits<std::int32_t>::max();

// The callbacks after which the steps can run: from connectModule, where the
// client registers, up to the one before disconnectModule, which unregisters it.
const std::vector<std::string>& stepsAfterCallbackNames() {
    // A half-open range: connectModule is included, disconnectModule is not. Both names must be in
    // lifecycleCallbackNames(), in this order, or the two iterators form no valid range.
    static const std::vector<std::string> names = [] {
        const std::vector<std::string>& all = lifecycleCallbackNames();
        return std::vector<std::string>(std::find(all.begin(), all.end(), "connectModule"),
                                        std::find(all.begin(), all.end(), "disconnectModule"));
    }();
    return names;
}

// An operation by its name or a former spelling.
Operation operationNamed(const Section& section, std::string_view key) {
    // A missing key is taken as an empty name and goes through the same lookup as a wrong one.
    const std::string value = section.string(key).value_or("");
    const std::optional<Operation> operation = operationFromName(value);
    if (!operation) {
        failAt(section.require(key).source(),
               section.where(key) + " must be one of: " + joined(operationNames()) + "; not '" +
                   value + "'" + didYouMean(value, operationNames()));
    }
    return *operation;
}

// Changes only what the section states, so the initializers of LifecycleOptions remain the one
// place for the defaults.
void readLifecycle(const Section& section, LifecycleOptions& lifecycle) {
    section.refuseUnknownKeys();
    if (section.find("steps_after") != nullptr) {
        lifecycle.stepsAfter = oneOf(section, "steps_after", stepsAfterCallbackNames());
    }
    if (auto value = section.integer("completion_timeout_ms", kMinTimeoutMs, kMaxMilliseconds)) {
        lifecycle.completionTimeoutMs = static_cast<int>(*value);
    }
    if (auto value = section.integer("trace_level", 0, kMaxTraceLevel)) {
        lifecycle.traceLevel = static_cast<int>(*value);
    }
    // Assigned as an optional, so that a key left out stays distinct from `false`.
    lifecycle.contractChecks = section.boolean("contract_checks");
}

// Takes each fallback from `state` itself, so a default is changed in ControllerState and not
// here.
void readController(const Section& section, ControllerState& state,
                    const std::string& baseDirectory) {
    section.refuseUnknownKeys();
    state.installRequired = section.boolean("install_required").value_or(state.installRequired);
    state.applicationStarted =
        section.boolean("application_started").value_or(state.applicationStarted);
    state.eswInstalled = section.boolean("esw_installed").value_or(state.eswInstalled);
    // The whole range of an unsigned 32-bit value, up to 4294967295; a negative number is refused
    // instead of wrapping round in the cast.
    if (auto value = section.integer("install_argument", 0, 0xFFFFFFFFLL)) {
        state.installArgument = static_cast<std::uint32_t>(*value);
    }
    // Setting this rules out replace-package steps; readScenario checks for that once it reads the
    // steps.
    state.swdlDirectory = section.path("swdl_directory", baseDirectory);
    if (auto value = section.integer("install_bytes_per_second", 0, kInt32Max)) {
        state.installBytesPerSecond = static_cast<std::uint64_t>(*value);
    }
}

// The package keys, of [package] or of a replace-package step.
void readPackageKeys(const Section& section, PackageSource& package,
                     const std::string& baseDirectory) {
    // Read before 'file', whose check depends on the kind. The order of the keys in the document
    // therefore does not matter.
    if (section.find("kind") != nullptr) {
        package.kind = valueOf(section, "kind", kPackageKinds);
    }
    if (auto value = section.integer("payload_size", 0, kMaxPayload)) {
        package.payloadSize = static_cast<std::uint32_t>(*value);
    }
    // 'file' and kind = "file" need each other: a file with kind = "corrupt" fails inside this
    // branch, and kind = "file" without a file fails in the else branch.
    if (auto file = section.path("file", baseDirectory)) {
        if (package.kind != PackageKind::file) {
            failAt(section.require("file").source(),
                   "'file' in " + section.name() + " needs kind = \"file\"");
        }
        // Checked here, where the scenario names it; a file that goes away
        // later is the run's environment failing.
        std::error_code error;
        // Only a missing file is refused. With the error_code, status() does not throw, so another
        // problem, such as a directory that may not be searched, passes here and is left to the
        // run.
        if (std::filesystem::status(*file, error).type() == std::filesystem::file_type::not_found) {
            // The path as the scenario writes it, since `*file` has already been through
            // section.path. It decides whether the hint about relative paths applies.
            const std::string written = section.find("file")->value_or(std::string());
            failAt(section.require("file").source(),
                   section.where("file") + " names the package file '" + *file +
                       "', which does not exist" +
                       (written.front() == '/' || baseDirectory.empty()
                            ? std::string()
                            : " (a relative path is taken from the scenario's directory)") +
                       "; give the path of an existing package file");
        }
        package.file = *file;
    } else if (package.kind == PackageKind::file) {
        // There is no 'file' key to point at, so the error takes the position of the section.
        failAt(section.table().source(),
               section.name() + " with kind = \"file\" needs the key 'file'");
    }
}

// Checks for unknown keys here and not in readPackageKeys, because a step has many more keys than
// these three and readStep has already checked them.
void readPackage(const Section& section, PackageSource& package, const std::string& baseDirectory) {
    section.refuseUnknownKeys();
    readPackageKeys(section, package, baseDirectory);
}

// A replace-package step: the package keys.
void readPackageStep(const Section& section, Step& step, const std::string& baseDirectory) {
    // Starts from a fresh PackageSource: what the step leaves out takes the defaults, not the
    // values of [package].
    PackageSource package;
    readPackageKeys(section, package, baseDirectory);
    if (package.kind == PackageKind::noDirectory) {
        failAt(section.require("kind").source(),
               "kind = \"no-directory\" in " + section.name() +
                   " cannot be a replacement: a step replaces swdl.kpg in the run's package "
                   "directory; use \"absent\" to remove it");
    }
    // Behind a pointer, so a step of another kind carries only an empty one. The package is const
    // because copies of the step share it.
    step.package = std::make_shared<const PackageSource>(std::move(package));
}

// Reads the operation, the call and the exception's kind, then lets the kind's ExceptionDetail
// decide which other key fits. An error code is required for a kind that carries one and refused
// for the rest; a message is optional for a kind that carries one and refused for the rest.
Fault readFault(const Section& section) {
    section.refuseUnknownKeys();
    Fault fault;
    fault.operation = operationNamed(section, "operation");
    fault.call = static_cast<int>(section.integer("call", 1, kInt32Max).value_or(1));
    ExceptionSpec& raises = fault.raises;
    // The dereference relies on oneOf letting only names from exceptionKindNames() through, and on
    // exceptionKindNamed knowing each of them.
    raises.kind = *exceptionKindNamed(oneOf(section, "raise", exceptionKindNames()));
    const ExceptionDetail detail = exceptionDetail(raises.kind);
    if (auto code = section.integer("error_code", kInt32Min, kInt32Max)) {
        if (detail != ExceptionDetail::errorCode) {
            failAt(section.require("error_code").source(),
                   "'error_code' in " + section.name() + " needs raise = \"BootUDException\"");
        }
        raises.errorCode = static_cast<int>(*code);
    } else if (detail == ExceptionDetail::errorCode) {
        failAt(section.require("raise").source(), section.name() + " raises " +
                                                      exceptionKindName(raises.kind) +
                                                      " and needs 'error_code'");
    }
    if (auto message = section.string("message")) {
        if (detail != ExceptionDetail::message) {
            failAt(section.require("message").source(),
                   "'message' in " + section.name() + " needs raise = \"runtime_error\"");
        }
        raises.message = *message;
    } else {
        // Set for every fault without a 'message', including those whose kind does not take one.
        raises.message = "fault forced by the scenario";
    }
    return fault;
}

// What the start of an expected record names: its kind, and the level or
// number after the kind and a slash. A trace level has at most three
// digits (--trace-level goes up to 100); longer digits name no level.
ExpectedRecord expectedRecord(std::string text) {
    // The text is moved in first, so everything below has to read record.text; the parameter no
    // longer holds it.
    ExpectedRecord record{std::move(text), std::nullopt, std::nullopt};
    for (const RecordKind kind : kRecordKinds) {
        const std::string name = vorn::standin::rilk::kindName(kind);
        if (record.text.compare(0, name.size(), name) != 0) {
            continue;
        }
        // The start of the text alone decides the kind: "trace" and "trace/x" both get it, with
        // levelOrNumber left empty.
        record.kind = kind;
        if (record.text.size() > name.size() && record.text[name.size()] == '/') {
            const std::size_t from = name.size() + 1;
            // find_first_not_of gives npos when the digits run to the end of the text, and min
            // turns that into the size. In "trace/2 ZEL", `from` is 6 and `end` is 7, which makes
            // one digit.
            const std::size_t end =
                std::min(record.text.find_first_not_of("0123456789", from), record.text.size());
            const std::size_t digits = end - from;
            // The limit on digits also keeps stoi from throwing: nine digits make at most
            // 999999999, which fits a 32-bit int. "sds-msg/11964" passes with five digits, while
            // "trace/1000" has four and names no level.
            if (digits >= 1 && digits <= (kind == RecordKind::trace ? 3U : 9U)) {
                record.levelOrNumber = std::stoi(record.text.substr(from, digits));
            }
        }
        break;
    }
    return record;
}

// Expected records. One that starts as a record's kind and number do
// ("sds-event/5") names one of the record kinds.
std::vector<ExpectedRecord> readRecords(const Section& section, std::string_view key) {
    // A missing key gives an empty list, the same as an empty array.
    const std::vector<std::string> texts =
        section.strings(key).value_or(std::vector<std::string>{});
    std::vector<ExpectedRecord> records;
    for (std::size_t i = 0; i < texts.size(); ++i) {
        const std::string& entry = texts[i];
        // The end of the leading run of letters, '_' and '-': 9 for "sds-event/5". It is npos when
        // the whole entry is such a run and 0 when the entry starts with something else; neither
        // has a kind to check.
        const std::size_t slash =
            entry.find_first_not_of("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ_-");
        // Only a word, a slash and a digit are taken for a kind and number. Thus "and/or" is kept
        // as plain text, while "sds-evnt/5" is refused, since it could not match the kind it
        // means.
        if (slash != 0 && slash != std::string::npos && entry[slash] == '/' &&
            slash + 1 < entry.size() && entry[slash + 1] >= '0' && entry[slash + 1] <= '9') {
            const std::string kind = entry.substr(0, slash);
            const std::vector<std::string>& kinds = recordKindNames();
            if (std::find(kinds.begin(), kinds.end(), kind) == kinds.end()) {
                std::string message = "'" + entry + "' in " + section.where(key);
                message += " starts with the record kind '" + kind + "', which is none";
                message += didYouMean(kind, kinds) + "; the record kinds are: " + joined(kinds);
                // Points at the entry, not at the key. This needs `texts` to hold one string for
                // each element of the TOML array, in the same order.
                failAt((*section.require(key).as_array())[i].source(), std::move(message));
            }
        }
        records.push_back(expectedRecord(entry));
    }
    return records;
}

// What a step expects of the calls and records made while it runs.
void readCallsAndRecords(const Section& section, StepExpectations& expected) {
    // These four keys apply to every kind of step, so readStep can call this before it knows the
    // kind.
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
    // Looked up only when the key is there, so that a step without it leaves the expectation
    // unset.
    if (section.find("completion") != nullptr) {
        expected.completion = valueOf(section, "completion", kCompletions);
    }
    expected.raised = section.string("raised");
    expected.evaluateRaised = section.string("evaluate_raised");
}

// Asks whether a value is set, not what it is, so `answer = 0` counts. A field added to
// StepExpectations has to be tested here or in followsCallsOrRecords; otherwise a step that states
// only that field gets no `expected`, and the expectation is lost.
bool expectsAnything(const StepExpectations& expected) {
    return expected.answer || expected.completion || expected.raised || expected.evaluateRaised ||
           expected.followsCallsOrRecords();
}

// Refuses a key the step's kind takes no part of: a transition's keys on
// the other kinds, a replacement's on the kinds that call the action.
void refuseKeysOfOtherKinds(const Section& section, StepKind kind) {
    // The step's own keys are few; of those that do not apply, the first in
    // the key table is named.
    const ScenarioKey* refused = nullptr;
    // Set together with `refused`, so it is not null when the error at the end uses it.
    const toml::node* node = nullptr;
    for (auto&& [name, value] : section.table()) {
        const ScenarioKey* key = section.keys().find(name.str());
        // Both pointers lead into the same array of rows, so the lower one is the earlier row. The
        // comparison is needed because toml++ iterates a table by key name: on a reset step with
        // 'answer' and 'timeout_ms', 'answer' is met first, but 'timeout_ms' is named.
        if (key != nullptr && !key->appliesTo.contains(kind) &&
            (refused == nullptr || key < refused)) {
            refused = key;
            node = &value;
        }
    }
    if (refused == nullptr) {
        return;
    }
    const ScenarioKey& key = *refused;
    std::string message = "'" + std::string(key.name) + "' in " + section.name();
    // Three cases: a key that a replace-package step does not take, a package key on another kind,
    // and otherwise a key of transitions on a reset or restart, whose message takes the allowed
    // kinds from the row.
    if (kind == StepKind::replacePackage) {
        std::vector<std::string> own;
        for (const ScenarioKey& other : section.keys()) {
            // Tests for equality and not with contains(), because 'action' and 'calls' apply to
            // every kind, this one included. What remains is 'kind', 'payload_size' and 'file'.
            if (other.appliesTo == StepKinds{StepKind::replacePackage}) {
                own.emplace_back(other.name);
            }
        }
        message +=
            " does not apply to a replace-package step; it takes the keys of "
            "[package]: " +
            joined(own);
    } else if (key.appliesTo == StepKinds{StepKind::replacePackage}) {
        message += " applies only to action = \"replace-package\"";
    } else {
        message += " applies only to a " + stepKindsText(key.appliesTo) + ", not to a " +
                   stepKindName(kind);
    }
    failAt(node->source(), std::move(message));
}

// Goes from the general to the particular: unknown keys, the keys all kinds share, the kind, the
// keys that do not fit it, then the kind's own keys. The later branches can thus assume that no
// key is out of place. 'contract_violation' is not read here but by watchForViolation, which needs
// to know about the earlier steps.
Step readStep(const Section& section, const std::string& baseDirectory) {
    section.refuseUnknownKeys();
    Step step;
    step.line = section.line();
    StepExpectations expected;
    readCallsAndRecords(section, expected);
    if (section.find("action") != nullptr) {
        step.kind = valueOf(section, "action", kStepKinds);
    }
    refuseKeysOfOtherKinds(section, step.kind);
    if (step.kind == StepKind::replacePackage) {
        readPackageStep(section, step, baseDirectory);
    } else {
        // A reset or restart may state a transition too, and gets 0 without one; only a transition
        // step has to name it.
        const auto transition = section.integer("transition", kInt32Min, kInt32Max);
        if (step.kind == StepKind::transition && !transition) {
            failAt(section.table().source(),
                   section.name() +
                       " needs the key 'transition' (or action = \"reset\" or "
                       "\"restart\")");
        }
        step.transition = static_cast<int>(transition.value_or(0));
    }
    // On a reset or restart these keys have been refused above, so there is nothing to read for
    // them.
    if (step.kind == StepKind::transition) {
        if (auto value = section.integer("timeout_ms", kMinTimeoutMs, kMaxMilliseconds)) {
            step.timeoutMs = static_cast<int>(*value);
        }
        step.stallWorkerMs =
            static_cast<int>(section.integer("stall_worker_ms", 0, kMaxMilliseconds).value_or(0));
        readOutcomes(section, expected);
    }
    // Without expectations the pointer stays null. Step::expectations() then supplies an empty
    // object, and readScenario takes a pointer that is set as a sign that the scenario expects
    // something.
    if (expectsAnything(expected)) {
        step.expected = std::make_shared<const StepExpectations>(std::move(expected));
    }
    return step;
}

// Reads the section by itself. Whether its 'contract_violation' clashes with one in a step is left
// to readScenario, which knows the steps.
void readExpectations(const Section& section, Expectations& expect) {
    section.refuseUnknownKeys();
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
    // `final` is an ordinary name here; C++ gives it a special meaning only in class heads and
    // after the declarators of virtual functions.
    if (auto final = section.subsection("final")) {
        final->refuseUnknownKeys();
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
    // Compares each fault with those before it, so the error points at the later one and names the
    // earlier. The vectors run in parallel: sections[i] must be the section that faults[i] was
    // read from. An omitted 'call' counts as 1, so two faults of one operation that both leave it
    // out clash.
    for (std::size_t later = 1; later < faults.size(); ++later) {
        for (std::size_t earlier = 0; earlier < later; ++earlier) {
            if (faults[later].operation == faults[earlier].operation &&
                faults[later].call == faults[earlier].call) {
                failAt(sections[later].table().source(),
                       sections[later].name() + " faults call " +
                           std::to_string(faults[later].call) + " of " +
                           operationName(faults[later].operation) + ", as " +
                           sections[earlier].name() + " (line " +
                           std::to_string(sections[earlier].line()) +
                           ") does; one call raises one fault, so remove one of them");
            }
        }
    }
}

// The step whose expected contract violation stops the steps there (from 1):
// what the steps after it would expect could never be checked, so the
// scenario says so now, as each step is read.
struct ViolationStop {
    int step = 0;  // 0: no step expects one
    // Line and name of the section that expects the violation, for the messages about the steps
    // after it.
    int line = 0;
    std::string name;
    // Copied to Expectations::contractViolation once all steps are read.
    std::string expected;
};

// Works in two phases: until a step expects a violation it looks for one, and from the next step
// on it refuses every expectation. It therefore has to be called once for each step, in order,
// with the same `stop`; `index` counts from 1.
void watchForViolation(const Section& section, int index, int line, ViolationStop& stop) {
    if (stop.step == 0) {
        if (auto expected = section.string("contract_violation")) {
            stop = ViolationStop{index, line, section.name(), std::move(*expected)};
            // Of the expectations beside the violation in the same step, only this one is refused;
            // 'answer' and 'calls', for example, may stay.
            if (const toml::node* completion = section.find("completion")) {
                failAt(completion->source(),
                       "'completion' in " + section.name() +
                           " cannot be checked: the step expects a contract violation, which "
                           "stops it before a completion is posted; remove 'completion'");
            }
        }
        return;
    }
    // Goes by the flag in the key table, so a new expectation key is covered as soon as its row
    // says kExpectation. A second 'contract_violation' is refused this way too, while settings
    // such as 'transition' are allowed.
    for (const ScenarioKey& key : section.keys()) {
        const toml::node* node = key.expectation ? section.find(key.name) : nullptr;
        if (node != nullptr) {
            failAt(node->source(),
                   "'" + std::string(key.name) + "' in " + section.name() +
                       " cannot be checked: " + stop.name + " (line " + std::to_string(stop.line) +
                       ") expects a contract violation, which stops the steps, so this "
                       "step never runs; remove its expectations, or the step");
        }
    }
}

// Reads the sections in a fixed order, whatever their order in the document: [controller] before
// the steps, because a replace-package step is checked against 'swdl_directory', and [expect]
// after them, because its violation is compared with theirs. The first error leaves as an
// exception that parseScenario turns into a ScenarioError, and the half-filled scenario is
// dropped. Name, source and base directory are left for parseScenario to set.
Scenario readScenario(const toml::table& document, const std::string& baseDirectory) {
    const Section top(document, scenarioKeys(), scenarioKeys().header());
    // Comes first, so that a misspelled section is reported and not passed over as one that is
    // absent.
    top.refuseUnknownKeys();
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
    // Kept after the loop, because refuseDuplicateFaults takes names and positions from the
    // sections.
    const std::vector<Section> faults = top.sections("fault");
    for (const Section& section : faults) {
        scenario.faults.push_back(readFault(section));
    }
    refuseDuplicateFaults(faults, scenario.faults);
    // Only reserves room. If 'step' is absent or not an array, as_array() gives null and this is
    // skipped.
    if (const toml::array* steps = document["step"].as_array()) {
        scenario.steps.reserve(steps->size());
    }
    ViolationStop stop;
    top.forEachSection("step", [&](const Section& section) {
        // The reference is used only within this call; the next emplace_back may move the steps.
        Step& step = scenario.steps.emplace_back(readStep(section, baseDirectory));
        if (step.kind == StepKind::replacePackage && scenario.controller.swdlDirectory) {
            failAt(section.require("action").source(),
                   section.name() +
                       " replaces the package in the run's package directory, but "
                       "swdl_directory in [controller] names another one; remove one of them");
        }
        // The step is already in the vector, so the size is its number counted from 1.
        watchForViolation(section, static_cast<int>(scenario.steps.size()), step.line, stop);
    });
    if (scenario.steps.empty()) {
        failAt(document.source(),
               "the scenario has no [[step]]; add at least one, e.g. "
               "[[step]] transition = 2");
    }
    if (auto section = top.subsection("expect")) {
        readExpectations(*section, scenario.expect);
        // An [expect] section counts as an expectation even when it is empty.
        scenario.hasExpectations = true;
        if (stop.step != 0 && scenario.expect.contractViolation) {
            failAt(section->require("contract_violation").source(),
                   "'contract_violation' in [expect] and in " + stop.name +
                       " say the same thing twice; keep the one of the step, which also says "
                       "where the violation stops the steps");
        }
    }
    // Has to follow the reading of [expect], which assigns contractViolation and would overwrite
    // this value. violationStep is set only here, as [expect] has no key for it.
    if (stop.step != 0) {
        scenario.expect.contractViolation = stop.expected;
        scenario.expect.violationStep = stop.step;
        scenario.hasExpectations = true;
    }
    // Finds expectations stated only in steps. A step with nothing but 'contract_violation' has no
    // `expected` object, which is why the block above sets the flag itself.
    for (const Step& step : scenario.steps) {
        scenario.hasExpectations = scenario.hasExpectations || step.expected != nullptr;
    }
    return scenario;
}

// Gives the file's name without its last extension: "dir/a.b.toml" becomes "a.b". Without a slash,
// find_last_of returns npos, and adding 1 wraps to 0, so the whole path is taken.
std::string baseName(const std::string& path) {
    const std::string file = path.substr(path.find_last_of('/') + 1);
    const std::size_t dot = file.rfind('.');
    // A dot at the start belongs to the name, so ".toml" stays whole instead of becoming empty.
    return dot == std::string::npos || dot == 0 ? file : file.substr(0, dot);
}

}  // namespace

// Keeps the order of lifecycleOrder(), on which the range in stepsAfterCallbackNames depends;
// sorting the names would break it.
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

// Takes the names from kindName, as expectedRecord does, so a kind that readRecords lets through
// is one that expectedRecord recognizes.
const std::vector<std::string>& recordKindNames() {
    static const std::vector<std::string> names = [] {
        std::vector<std::string> all;
        for (const RecordKind kind : kRecordKinds) {
            all.emplace_back(vorn::standin::rilk::kindName(kind));
        }
        return all;
    }();
    return names;
}

const char* stepKindName(StepKind kind) { return nameOf(kStepKinds, kind); }

// Stands in this file because kStepKinds, which has the names, is local to it. The test for every
// kind comes first, since the loop would otherwise list all the names.
std::string stepKindsText(StepKinds kinds) {
    if (kinds.isEvery()) {
        return "every step";
    }
    std::string text;
    for (const NamedValue<StepKind>& row : kStepKinds) {
        if (kinds.contains(row.value)) {
            text += (text.empty() ? "" : ", ") + std::string(row.name);
        }
    }
    return text;
}

// Saves callers a null test: a step without expectations gets one shared empty object that lasts
// for the whole program. Otherwise the reference is valid as long as some step holds the
// expectations.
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

namespace {

// The directory of the scenario file `path` as given (beside a link, not
// beside its target), made absolute with its own links resolved, so that a
// relative path in the scenario names the same file, by the same text, from
// any current directory.
std::string directoryOf(const std::string& path) {
    // "a.toml" gives ".", "/a.toml" gives "/" and "dir/a.toml" gives "dir". The root needs its own
    // case, as the text before its slash is empty.
    const std::size_t slash = path.find_last_of('/');
    const std::string given = slash == std::string::npos ? "."
                              : slash == 0               ? "/"
                                                         : path.substr(0, slash);
    std::error_code error;
    // With the error_code, canonical() does not throw when it cannot resolve the directory; the
    // path as given is then used.
    const std::filesystem::path absolute = std::filesystem::canonical(given, error);
    return error ? given : absolute.string();
}

}  // namespace

std::string ScenarioError::describe() const {
    if (line <= 0) {
        return source + ": " + message;
    }
    return source + ":" + std::to_string(line) + ":" + std::to_string(column) + ": " + message;
}

ParseResult parseScenario(const std::string& text, const std::string& source,
                          const std::string& baseDirectory) {
    try {
        // The guards come before toml::parse, so the parser never gets text that they refuse. This
        // also covers text that does not come from loadScenarioFile.
        refuseOversizedText(text);
        refuseNonAscii(text);
        refuseDeepNesting(text);
        // The parsed document is gone at the end of this statement, so the scenario must own
        // everything it keeps.
        Scenario scenario = readScenario(toml::parse(text, source), baseDirectory);
        scenario.source = source;
        scenario.name = baseName(source);
        scenario.baseDirectory = baseDirectory;
        return scenario;
    } catch (const toml::parse_error& error) {
        // toml++ counts lines and columns in an unsigned type, while ScenarioError holds int,
        // hence the clamp.
        const int line = clampToInt(error.source().begin.line);
        const int column = clampToInt(error.source().begin.column);
        return ScenarioError{source, line, column,
                             "not valid TOML: " + std::string(error.description()),
                             quotedLine(text, line, column)};
    } catch (const Failure& failure) {
        return ScenarioError{source, failure.line, failure.column, failure.message,
                             quotedLine(text, failure.line, failure.column)};
    } catch (const std::exception& error) {
        // Has to be the last handler: toml::parse_error is a std::exception as well and would lose
        // its position here. What arrives has no known place in the text, so the line is 0 and
        // nothing is quoted.
        return ScenarioError{
            source, 0, 0, std::string("cannot read the scenario: ") + error.what(), {}};
    }
}

ParseResult loadScenarioFile(const std::string& path) {
    const char* const what = "give a built-in name (see --list) or the path of a .toml file";
    // A std::string can hold a NUL, but the system's file calls stop at it and would open a
    // different, shorter path.
    if (path.find('\0') != std::string::npos) {
        return ScenarioError{path, 0, 0, std::string("contains a NUL character; ") + what, {}};
    }
    OpenedFile file = openRegularFile(path, kMaxScenarioBytes);
    if (!file.problem.empty()) {
        return ScenarioError{path, 0, 0, file.problem + "; " + what, {}};
    }
    // Read at most one byte more than the bound: a file that grows while it
    // is read is refused as well.
    std::string text(static_cast<std::size_t>(kMaxScenarioBytes + 1), '\0');
    const ssize_t got = readFully(file.fd.get(), text.data(), text.size());
    if (got < 0) {
        return ScenarioError{
            path, 0, 0, std::string("cannot be read: ") + std::strerror(errno), {}};
    }
    // Cuts off the part of the buffer that was not filled. A file over the bound keeps its one
    // extra byte, by which refuseOversizedText recognizes it.
    text.resize(static_cast<std::size_t>(got));
    // The path also serves as the source, so it appears in error messages, and the scenario's name
    // is made from it.
    return parseScenario(text, path, directoryOf(path));
}

}  // namespace controller_sim
