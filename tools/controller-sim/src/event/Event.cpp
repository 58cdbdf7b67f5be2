/*
 * Gives each event struct a table of named fields and reads events through these tables.
 * forEachField picks the table by the struct held in the variant, runs each row's reader on the
 * event and hands the values that are present to the visitor. eventFieldNames walks the same
 * tables without a real event to list the field names of each event type, so a new row shows up in
 * both. The small tables at the top turn enum values into the names that the stream uses.
 */
#include "event/Event.h"

#include <algorithm>
#include <cstdint>
#include <type_traits>

#include "simulated_controller/NamedValues.h"

namespace controller_sim {

using simulated_controller::Arguments;
using simulated_controller::exceptionKindName;
using simulated_controller::NamedValue;
using simulated_controller::nameOf;
using simulated_controller::namesOf;
using simulated_controller::operationName;

namespace {

namespace rilk = vorn::standin::rilk;

// The rows must follow the numeric order of EventType, from 0 and without gaps: eventFieldNames
// builds its list from these names, and namesOfAll then uses the enum value as an index into that
// list. A row out of place would put fields under the wrong type, and a missing one could lead
// past the end.
constexpr NamedValue<EventType> kEventTypes[] = {
    {"start", EventType::start},
    {"scenario", EventType::scenario},
    {"load", EventType::load},
    {"framework", EventType::framework},
    {"step", EventType::step},
    {"call", EventType::call},
    {"answer", EventType::answer},
    {"completion", EventType::completion},
    {"record", EventType::record},
    {"violation", EventType::violation},
    {"error", EventType::error},
    {"note", EventType::note},
    {"progress", EventType::progress},
    {"fail-nth-call", EventType::failNthCall},
    {"expectation", EventType::expectation},
    {"summary", EventType::summary},
    {"coverage", EventType::coverage},
    {"fault-build", EventType::faultBuild},
    {"result", EventType::result},
};

// These names are both the `kind` of an expectation event and the list that expectationKindNames
// returns, so a changed name changes both.
constexpr NamedValue<ExpectationKind> kExpectationKinds[] = {
    {"answer", ExpectationKind::answer},
    {"raised", ExpectationKind::raised},
    {"evaluate_raised", ExpectationKind::evaluateRaised},
    {"completion", ExpectationKind::completion},
    {"calls", ExpectationKind::calls},
    {"absent_calls", ExpectationKind::absentCalls},
    {"records", ExpectationKind::records},
    {"absent_records", ExpectationKind::absentRecords},
    {"completions", ExpectationKind::completions},
    {"lifecycle_failure", ExpectationKind::lifecycleFailure},
    {"contract_violation", ExpectationKind::contractViolation},
    {"final", ExpectationKind::final},
};

// Written into the `operation` field, the same field name in which a server call writes its
// operationName.
constexpr NamedValue<ControllerCall> kControllerCalls[] = {
    {"evaluateState", ControllerCall::evaluateState},
    {"executeAction", ControllerCall::executeAction},
    {"resetAction", ControllerCall::resetAction},
};

// A field's value, or none when the event leaves the field out.
using Maybe = std::optional<FieldValue>;

// Turns a member into a field value, and always gives a present one: an empty optional becomes a
// null value, not a missing field. A reader that wants the field left out must return std::nullopt
// itself. Strings, arguments and lists are passed on by view or address, so `value` must be part
// of the event and not a temporary that dies with the call.
template <typename T>
Maybe fieldOf(const T& value) {
    // bool must be tested before the integral branch, because bool is an integral type too and
    // `true` would otherwise turn into the number 1.
    if constexpr (std::is_same_v<T, bool> || std::is_same_v<T, double>) {
        return FieldValue(value);
    } else if constexpr (std::is_integral_v<T>) {
        // Widths and signedness are folded into one type, so a size_t count and an int both reach
        // the visitor as a 64-bit signed number.
        return FieldValue(static_cast<std::int64_t>(value));
    } else if constexpr (std::is_same_v<T, std::string>) {
        return FieldValue(std::string_view(value));
    } else if constexpr (std::is_same_v<T, Arguments> ||
                         std::is_same_v<T, std::vector<std::string>>) {
        return FieldValue(&value);
    } else {
        // std::optional: null when empty.
        return value ? fieldOf(*value) : Maybe(FieldValue());
    }
}

// The text must not be null, since a string_view built from a null pointer is undefined, and it
// must outlive the visit; string literals do.
Maybe name(const char* text) { return FieldValue(std::string_view(text)); }

// Takes the struct out of a pointer-to-member type, so that a row can say
// member<&LoadEvent::plugin> without naming LoadEvent a second time. The general template has no
// definition, which makes an argument that is no pointer to member fail to compile.
template <typename Member>
struct MemberOf;
template <typename Class, typename T>
struct MemberOf<T Class::*> {
    using Struct = Class;
};

// The row's reader of a member that the stream writes as it is.
template <auto Member>
Maybe member(const typename MemberOf<decltype(Member)>::Struct& event) {
    // An empty optional member is therefore written as null. Rows that should drop the field
    // instead use a lambda of their own.
    return fieldOf(event.*Member);
}

// One field of E. The reader is a plain function pointer, so it can be an instance of member<> or
// a lambda without captures, and it depends on the event alone.
template <typename E>
struct Row {
    const char* name;
    // No value leaves the field out; a present but null FieldValue is still handed to the visitor.
    Maybe (*value)(const E& event);
};

// The tables: one a struct, one row a field, named as the JSON stream names it.

const Row<StartEvent> kStart[] = {
    {"schema", member<&StartEvent::schema>},
    {"program", member<&StartEvent::program>},
    {"version", member<&StartEvent::version>},
};

const Row<ScenarioEvent> kScenario[] = {
    {"name", member<&ScenarioEvent::name>},
    {"source", member<&ScenarioEvent::source>},
};

// `parses` is derived from `description`: without a description the event gives `description` null
// and `parses` false, so the two cannot disagree.
const Row<ListedScenarioEvent> kListedScenario[] = {
    {"name", member<&ListedScenarioEvent::name>},
    {"source", member<&ListedScenarioEvent::source>},
    {"description", member<&ListedScenarioEvent::description>},
    {"parses", [](const ListedScenarioEvent& e) { return fieldOf(e.description.has_value()); }},
    {"default", member<&ListedScenarioEvent::isDefault>},
};

const Row<LoadEvent> kLoad[] = {
    {"plugin", member<&LoadEvent::plugin>},
    {"module", member<&LoadEvent::module>},
    {"build_id", member<&LoadEvent::buildId>},
};

const Row<CallbackEvent> kCallback[] = {{"callback", member<&CallbackEvent::callback>}};
const Row<ConfirmationEvent> kConfirmation[] = {
    {"confirmation", member<&ConfirmationEvent::confirmation>}};
const Row<UnloadEvent> kUnload[] = {{"unloaded", member<&UnloadEvent::plugin>}};

// Enum members cannot go through member<>, which has no case for them; their rows look up the name
// first.
const Row<StepEvent> kStep[] = {
    {"action", [](const StepEvent& e) { return name(stepKindName(e.action)); }},
    {"transition", member<&StepEvent::transition>},
};

const Row<ControllerCallEvent> kControllerCall[] = {
    {"operation", [](const ControllerCallEvent& e) { return name(controllerCallName(e.call)); }},
    {"arguments", member<&ControllerCallEvent::arguments>},
};

// `operation` and `arguments` are in every server call, and `arguments` must not be null, as its
// reader dereferences it. The other fields depend on how the call ended: `result` and `remark`
// need `returned`, the rest need `raised`.
const Row<ServerCallEvent> kServerCall[] = {
    {"operation", [](const ServerCallEvent& e) { return name(operationName(e.operation)); }},
    {"arguments", [](const ServerCallEvent& e) { return fieldOf(*e.arguments); }},
    {"result",
     [](const ServerCallEvent& e) -> Maybe {
         // Three outcomes: no return leaves `result` out, a return without a value gives null, and
         // a return with a value gives the address of that value inside the event.
         if (e.returned == nullptr) {
             return std::nullopt;
         }
         return e.returned->value ? FieldValue(&*e.returned->value) : FieldValue();
     }},
    {"remark",
     [](const ServerCallEvent& e) -> Maybe {
         // An empty remark is left out and not written as an empty string.
         if (e.returned == nullptr || e.returned->remark.empty()) {
             return std::nullopt;
         }
         return fieldOf(e.returned->remark);
     }},
    {"raises",
     [](const ServerCallEvent& e) -> Maybe {
         return e.raised ? fieldOf(e.raised->description) : std::nullopt;
     }},
    {"forced",
     [](const ServerCallEvent& e) -> Maybe {
         // Written only when true; a raise that was not forced has no `forced` field at all,
         // rather than a false one.
         return e.raised && e.raised->forced ? fieldOf(true) : std::nullopt;
     }},
    {"fault_kind",
     [](const ServerCallEvent& e) -> Maybe {
         // Needs a forced raise that also has a kind, so `forced` can appear without `fault_kind`,
         // but not the other way round.
         return e.raised && e.raised->forced && e.raised->kind
                    ? name(exceptionKindName(*e.raised->kind))
                    : std::nullopt;
     }},
    {"reason",
     [](const ServerCallEvent& e) -> Maybe {
         // The counterpart of `forced`: a raise carries one or the other, never both.
         return e.raised && !e.raised->forced ? fieldOf(e.raised->reason) : std::nullopt;
     }},
};

const Row<AnswerEvent> kAnswer[] = {{"answer", member<&AnswerEvent::answer>}};

const Row<CompletionEvent> kCompletion[] = {
    {"of_step", member<&CompletionEvent::ofStep>},
    {"late", member<&CompletionEvent::late>},
};

// The fields of a RILK_JSON_FILE line; "text" is the record's own.
const Row<RecordEvent> kRecord[] = {
    {"kind", [](const RecordEvent& e) { return name(rilk::kindName(e.record->kind)); }},
    {"component", [](const RecordEvent& e) { return fieldOf(e.record->component); }},
    {"function", [](const RecordEvent& e) { return fieldOf(e.record->function); }},
    {"file", [](const RecordEvent& e) { return fieldOf(e.record->file); }},
    {"line", [](const RecordEvent& e) { return fieldOf(e.record->line); }},
    {"text", [](const RecordEvent& e) { return fieldOf(e.record->text); }},
    {"level",
     [](const RecordEvent& e) -> Maybe {
         // One member, levelOrNumber, serves two fields, and the record's kind decides which. A
         // trace record writes it as `level`, every other kind as `number`, so each record has
         // exactly one of them. The conditions of the two rows must stay opposites.
         return e.record->kind == rilk::RecordKind::trace ? fieldOf(e.record->levelOrNumber)
                                                          : std::nullopt;
     }},
    {"number",
     [](const RecordEvent& e) -> Maybe {
         return e.record->kind != rilk::RecordKind::trace ? fieldOf(e.record->levelOrNumber)
                                                          : std::nullopt;
     }},
};

const Row<ViolationEvent> kViolation[] = {
    {"kind", [](const ViolationEvent& e) { return name(violationKindName(e.kind)); }},
    {"component", member<&ViolationEvent::component>},
    {"file", member<&ViolationEvent::file>},
    {"line", member<&ViolationEvent::line>},
    {"function", member<&ViolationEvent::function>},
    {"message", member<&ViolationEvent::message>},
};

const Row<LifecycleFailedEvent> kLifecycleFailed[] = {
    {"callback", member<&LifecycleFailedEvent::callback>},
    {"reason", member<&LifecycleFailedEvent::reason>},
};

const Row<WorkerCaughtEvent> kWorkerCaught[] = {{"caught", member<&WorkerCaughtEvent::caught>}};
const Row<ActionRaisedEvent> kActionRaised[] = {{"raised", member<&ActionRaisedEvent::raised>}};
const Row<CompletionTimeoutEvent> kCompletionTimeout[] = {
    {"timeout_ms", member<&CompletionTimeoutEvent::timeoutMs>}};

const Row<SettingsEvent> kSettings[] = {
    {"trace_level", member<&SettingsEvent::traceLevel>},
    {"trace_level_from", member<&SettingsEvent::traceLevelFrom>},
    {"contract_checks", member<&SettingsEvent::contractChecks>},
    {"contract_checks_from", member<&SettingsEvent::contractChecksFrom>},
};

// `cut_short` is the constant true, as the struct itself says that the stall was cut short; the
// event is not read for it.
const Row<StallCutShortEvent> kStallCutShort[] = {
    {"stall_worker_ms", member<&StallCutShortEvent::stallWorkerMs>},
    {"cut_short", [](const StallCutShortEvent&) { return fieldOf(true); }},
};

const Row<ProgressEvent> kProgress[] = {
    {"file", member<&ProgressEvent::file>},
    {"done", member<&ProgressEvent::done>},
    {"total", member<&ProgressEvent::total>},
};

// `fired` is derived from `faulted`: when no call was faulted, the event gives `fired` false and
// `faulted` null.
const Row<FailNthCallEvent> kFailNthCall[] = {
    {"call", member<&FailNthCallEvent::call>},
    {"calls", member<&FailNthCallEvent::calls>},
    {"fired", [](const FailNthCallEvent& e) { return fieldOf(e.faulted.has_value()); }},
    {"faulted", member<&FailNthCallEvent::faulted>},
};

using State = ExpectationEvent::State;
// `held` is always written, and the state decides what joins it. A held expectation gives `held`
// true alone; one not reached gives `held` false with `reached` false; one not checkable gives
// `held` false, `checkable` false and the two trace levels. Any other state gives `held` false
// alone, so a reader must look at `reached` and `checkable` before taking a false `held` for a
// plain failure.
const Row<ExpectationEvent> kExpectation[] = {
    {"held", [](const ExpectationEvent& e) { return fieldOf(e.state == State::held); }},
    {"reached",
     [](const ExpectationEvent& e) -> Maybe {
         return e.state == State::notReached ? fieldOf(false) : std::nullopt;
     }},
    {"checkable",
     [](const ExpectationEvent& e) -> Maybe {
         return e.state == State::notCheckable ? fieldOf(false) : std::nullopt;
     }},
    {"kind", [](const ExpectationEvent& e) { return name(expectationKindName(e.kind)); }},
    {"expectation", member<&ExpectationEvent::expectation>},
    {"trace_level",
     [](const ExpectationEvent& e) -> Maybe {
         return e.state == State::notCheckable ? fieldOf(e.traceLevel) : std::nullopt;
     }},
    {"needs_level",
     [](const ExpectationEvent& e) -> Maybe {
         return e.state == State::notCheckable ? fieldOf(e.needsLevel) : std::nullopt;
     }},
    {"of_step",
     [](const ExpectationEvent& e) -> Maybe {
         // Step 0 means that the expectation belongs to no step, and the field is left out.
         return e.ofStep != 0 ? fieldOf(e.ofStep) : std::nullopt;
     }},
};

// One row for each part of a step's outcome; all of them are written for each summary, so the set
// of fields does not vary.
const Row<SummaryEvent> kSummary[] = {
    {"of_step", member<&SummaryEvent::ofStep>},
    {"action", [](const SummaryEvent& e) { return name(stepKindName(e.action)); }},
    {"transition", member<&SummaryEvent::transition>},
    {"answer", member<&SummaryEvent::answer>},
    {"procedure", [](const SummaryEvent& e) { return name(procedureName(e.procedure)); }},
    {"outcome", member<&SummaryEvent::outcome>},
    {"completion",
     [](const SummaryEvent& e) {
         // A missing completion is written as the text "-" and not as null or a missing field, so
         // `completion` is always a string.
         return name(e.completion ? completionStateName(*e.completion) : "-");
     }},
};

// `total` is summed from the two lists on each read and not stored, so 3 reached and 2 not reached
// give 5. The entries of `how_to_reach` belong to those of `not_reached` by position, so neither
// list may be sorted or filtered alone.
const Row<CoverageEvent> kCoverage[] = {
    {"total",
     [](const CoverageEvent& e) { return fieldOf(e.reached.size() + e.notReached.size()); }},
    {"reached", member<&CoverageEvent::reached>},
    {"not_reached", member<&CoverageEvent::notReached>},
    {"how_to_reach", member<&CoverageEvent::howToReach>},
    {"areas", member<&CoverageEvent::areas>},
};

// `error` has a reader of its own because member<> would write null for an empty one, where this
// table leaves the field out.
const Row<FaultBuildEvent> kFaultBuild[] = {
    {"name", member<&FaultBuildEvent::name>},
    {"area", member<&FaultBuildEvent::area>},
    {"fault", member<&FaultBuildEvent::fault>},
    {"caught", member<&FaultBuildEvent::caught>},
    {"caught_by", member<&FaultBuildEvent::caughtBy>},
    {"error",
     [](const FaultBuildEvent& e) -> Maybe { return e.error ? fieldOf(*e.error) : std::nullopt; }},
};

// A count of the judged run's expectations, or of the suite's scenarios;
// left out by a result that has none.
template <typename Counts, std::size_t Counts::*Count>
Maybe countOf(const std::optional<Counts>& counts) {
    // Tests whether the counts exist, not whether the count is zero: a judged run with no failure
    // still writes `failed` as 0, and a result without counts has no such field.
    return counts ? fieldOf((*counts).*Count) : std::nullopt;
}

// Only `exit_code` and `verdict` are in every result. The rest come in groups that are present or
// absent together: `counts` brings the expectation fields, `suite` the scenario fields and
// `strength` the fault build fields. The groups are tested independently of each other.
const Row<ResultEvent> kResult[] = {
    {"exit_code", member<&ResultEvent::exitCode>},
    {"verdict", [](const ResultEvent& e) { return name(verdictName(e.verdict)); }},
    {"held",
     [](const ResultEvent& e) {
         return countOf<ExpectationCounts, &ExpectationCounts::held>(e.counts);
     }},
    {"failed",
     [](const ResultEvent& e) {
         return countOf<ExpectationCounts, &ExpectationCounts::failed>(e.counts);
     }},
    {"not_checkable",
     [](const ResultEvent& e) {
         return countOf<ExpectationCounts, &ExpectationCounts::notCheckable>(e.counts);
     }},
    {"not_reached",
     [](const ResultEvent& e) {
         return countOf<ExpectationCounts, &ExpectationCounts::notReached>(e.counts);
     }},
    {"failures",
     [](const ResultEvent& e) -> Maybe {
         // Written whenever the counts exist, even when there are no failures to name.
         return e.counts ? fieldOf(e.counts->failures) : std::nullopt;
     }},
    {"call_not_reached",
     [](const ResultEvent& e) -> Maybe {
         // Like `signal` below, left out when empty rather than written as null.
         return e.callNotReached ? fieldOf(*e.callNotReached) : std::nullopt;
     }},
    {"signal",
     [](const ResultEvent& e) -> Maybe { return e.signal ? fieldOf(*e.signal) : std::nullopt; }},
    {"scenarios",
     [](const ResultEvent& e) {
         return countOf<ScenarioCounts, &ScenarioCounts::scenarios>(e.suite);
     }},
    {"scenarios_passed",
     [](const ResultEvent& e) {
         return countOf<ScenarioCounts, &ScenarioCounts::passed>(e.suite);
     }},
    {"scenarios_failed",
     [](const ResultEvent& e) {
         return countOf<ScenarioCounts, &ScenarioCounts::failed>(e.suite);
     }},
    {"scenarios_errors",
     [](const ResultEvent& e) {
         return countOf<ScenarioCounts, &ScenarioCounts::errors>(e.suite);
     }},
    {"fault_builds",
     [](const ResultEvent& e) {
         return countOf<StrengthCounts, &StrengthCounts::faultBuilds>(e.strength);
     }},
    {"fault_builds_caught",
     [](const ResultEvent& e) {
         return countOf<StrengthCounts, &StrengthCounts::caught>(e.strength);
     }},
};

// Each struct's table. A struct without one fails to compile here, in
// forEachField and eventFieldNames.
template <typename E, std::size_t N>
constexpr std::pair<const Row<E>*, std::size_t> rows(const Row<E> (&table)[N]) {
    // The length is deduced from the array, so a new row needs no count changed by hand. The
    // pointer stays valid because the tables live as long as the program.
    return {table, N};
}
// An event that is its text alone: an error's message, a note.
template <typename E>
constexpr std::pair<const Row<E>*, std::size_t> textOnly() {
    // The null table is never dereferenced, since both loops over a table stop at the count of 0.
    return {nullptr, 0};
}

// The argument only selects the overload by its type; its value is not read. A new event struct
// needs a line here, and since the return type is deduced, that line must stand above the
// functions that call it.
auto tableOf(const StartEvent&) { return rows(kStart); }
auto tableOf(const ScenarioEvent&) { return rows(kScenario); }
auto tableOf(const ListedScenarioEvent&) { return rows(kListedScenario); }
auto tableOf(const LoadEvent&) { return rows(kLoad); }
auto tableOf(const CallbackEvent&) { return rows(kCallback); }
auto tableOf(const ConfirmationEvent&) { return rows(kConfirmation); }
auto tableOf(const UnloadEvent&) { return rows(kUnload); }
auto tableOf(const StepEvent&) { return rows(kStep); }
auto tableOf(const ControllerCallEvent&) { return rows(kControllerCall); }
auto tableOf(const ServerCallEvent&) { return rows(kServerCall); }
auto tableOf(const AnswerEvent&) { return rows(kAnswer); }
auto tableOf(const CompletionEvent&) { return rows(kCompletion); }
auto tableOf(const RecordEvent&) { return rows(kRecord); }
auto tableOf(const ViolationEvent&) { return rows(kViolation); }
auto tableOf(const ErrorEvent&) { return textOnly<ErrorEvent>(); }
auto tableOf(const LifecycleFailedEvent&) { return rows(kLifecycleFailed); }
auto tableOf(const WorkerCaughtEvent&) { return rows(kWorkerCaught); }
auto tableOf(const ActionRaisedEvent&) { return rows(kActionRaised); }
auto tableOf(const CompletionTimeoutEvent&) { return rows(kCompletionTimeout); }
auto tableOf(const NoteEvent&) { return textOnly<NoteEvent>(); }
auto tableOf(const SettingsEvent&) { return rows(kSettings); }
auto tableOf(const StallCutShortEvent&) { return rows(kStallCutShort); }
auto tableOf(const ProgressEvent&) { return rows(kProgress); }
auto tableOf(const FailNthCallEvent&) { return rows(kFailNthCall); }
auto tableOf(const ExpectationEvent&) { return rows(kExpectation); }
auto tableOf(const SummaryEvent&) { return rows(kSummary); }
auto tableOf(const CoverageEvent&) { return rows(kCoverage); }
auto tableOf(const FaultBuildEvent&) { return rows(kFaultBuild); }
auto tableOf(const ResultEvent&) { return rows(kResult); }

// Every alternative of the variant, once, to list its table's names.
template <std::size_t... I>
void namesOfAll(std::vector<std::pair<std::string, std::vector<std::string>>>& all,
                std::index_sequence<I...> /*alternatives*/) {
    // The tag carries the struct as a type without holding an event. The fold below calls this
    // once for each alternative, in the order of the variant.
    auto add = [&all](auto tag) {
        using E = typename decltype(tag)::type;
        // A default event is enough to choose the table. Only the names are read from it: the
        // readers must not be called here, as some of them dereference pointers that a default
        // event may leave null.
        const auto [table, count] = tableOf(E{});
        // The enum value is the index, so the list must already hold one entry for each event
        // type, in the enum's order.
        std::vector<std::string>& names = all[static_cast<std::size_t>(E::kType)].second;
        for (std::size_t i = 0; i < count; ++i) {
            // There are more event structs than event types, so some structs share a type. A name
            // that two of them have, such as a `callback` row in both, is listed once, at the
            // place where it was first met.
            if (std::find(names.begin(), names.end(), table[i].name) == names.end()) {
                names.emplace_back(table[i].name);
            }
        }
    };
    (add(std::common_type<std::variant_alternative_t<I, EventData>>{}), ...);
}

}  // namespace

const char* eventTypeName(EventType type) { return nameOf(kEventTypes, type); }

// Built at the first call and kept until the program ends, so callers may hold on to the
// reference. C++ makes this first build safe across threads.
const std::vector<std::string>& eventTypeNames() {
    static const std::vector<std::string> names = namesOf(kEventTypes);
    return names;
}

const char* expectationKindName(ExpectationKind kind) { return nameOf(kExpectationKinds, kind); }

const std::vector<std::string>& expectationKindNames() {
    static const std::vector<std::string> names = namesOf(kExpectationKinds);
    return names;
}

const char* controllerCallName(ControllerCall call) { return nameOf(kControllerCalls, call); }

// Read from the struct that the variant holds now, so there is no separate type field that could
// fall out of step with the data.
EventType Event::type() const {
    return std::visit([](const auto& event) { return std::decay_t<decltype(event)>::kType; }, data);
}

// Calls the visitor in the order of the table's rows, which is thus the order of the fields in the
// output. Values may point into `data`, so a visitor that keeps one must copy it before the event
// goes away. An event that is text alone leads to no call.
void forEachField(const EventData& data, FieldVisitor& visitor) {
    std::visit(
        [&visitor](const auto& event) {
            const auto [table, count] = tableOf(event);
            for (std::size_t i = 0; i < count; ++i) {
                // Tests whether the field is present, not its value: a false, zero or null value
                // is still passed on.
                if (const Maybe value = table[i].value(event)) {
                    visitor.field(table[i].name, *value);
                }
            }
        },
        data);
}

// Lists each type with its possible fields, including those that a given event may leave out. A
// type whose structs are text alone keeps an empty list.
std::vector<std::pair<std::string, std::vector<std::string>>> eventFieldNames() {
    std::vector<std::pair<std::string, std::vector<std::string>>> all;
    for (const std::string& type : eventTypeNames()) {
        // All entries must be in place before namesOfAll runs, because it indexes into the list
        // and does not add to it.
        all.emplace_back(type, std::vector<std::string>{});
    }
    namesOfAll(all, std::make_index_sequence<std::variant_size_v<EventData>>{});
    return all;
}

}  // namespace controller_sim
