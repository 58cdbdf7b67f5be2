/*
 * Holds the vocabulary of a scenario as constant tables: a row gives a key's value type, whether
 * it is an expectation, the step kinds it applies to and, for a section, a pointer to the table of
 * its own keys. The rows thus form a tree with kTop at its root, and a nested table has to be
 * defined above the row that takes its address. scenarioKeys hands out the root for lookups with
 * find, while keyTables and scenarioKeyNames walk the same tree, so a new row shows up in both
 * without further change. The tables have static storage, so pointers to them and to their rows
 * stay valid.
 */
#include "scenario/ScenarioKeys.h"

namespace controller_sim {
namespace {

// Sets all bits, not just those of the existing kinds, so isEvery tells it from a list that
// happens to name each kind.
constexpr StepKinds kEvery = StepKinds::every();
constexpr StepKinds kTransition = {StepKind::transition};
// The kinds that accept 'transition'. Only a transition step must have it; readStep takes 0 for
// the other two.
constexpr StepKinds kCallingTheAction = {StepKind::transition, StepKind::reset, StepKind::restart};
// refuseKeysOfOtherKinds compares with this set by equality to find the package keys, so a row
// that named a second kind would drop out of its message.
constexpr StepKinds kReplacePackage = {StepKind::replacePackage};
// Whether a key states what the run must show, or sets the run up.
constexpr bool kExpectation = true;
constexpr bool kSetting = false;

// Deduces N from the array, so the size always matches the rows. The table only points at `keys`,
// which therefore has to outlive it, as the arrays here do.
template <std::size_t N>
constexpr KeyTable tableOf(std::string_view path, bool arrayOfTables,
                           const ScenarioKey (&keys)[N]) {
    return KeyTable{path, arrayOfTables, keys, N};
}

// clang-format off
//   key                        holds              is            applies to, its keys
constexpr ScenarioKey kLifecycleKeys[] = {
    {"steps_after",              KeyType::string,   kSetting,     kEvery},
    {"completion_timeout_ms",    KeyType::integer,  kSetting,     kEvery},
    {"trace_level",              KeyType::integer,  kSetting,     kEvery},
    {"contract_checks",          KeyType::boolean,  kSetting,     kEvery},
};
// A key left out keeps the value that ControllerState initializes it with.
constexpr ScenarioKey kControllerKeys[] = {
    {"install_required",         KeyType::boolean,  kSetting,     kEvery},
    {"application_started",      KeyType::boolean,  kSetting,     kEvery},
    {"esw_installed",            KeyType::boolean,  kSetting,     kEvery},
    {"install_argument",         KeyType::integer,  kSetting,     kEvery},
    {"swdl_directory",           KeyType::path,     kSetting,     kEvery},
    {"install_bytes_per_second", KeyType::integer,  kSetting,     kEvery},
};
// kStepKeys repeats these three rows for a replace-package step, because readPackageKeys reads
// both sections. A key added here needs a row there too before a step can take it.
constexpr ScenarioKey kPackageKeys[] = {
    {"kind",                     KeyType::string,   kSetting,     kEvery},
    {"payload_size",             KeyType::integer,  kSetting,     kEvery},
    {"file",                     KeyType::path,     kSetting,     kEvery},
};
// Whether 'error_code' or 'message' may appear depends on the value of 'raise', which a row cannot
// express; readFault checks that.
constexpr ScenarioKey kFaultKeys[] = {
    {"operation",                KeyType::string,   kSetting,     kEvery},
    {"call",                     KeyType::integer,  kSetting,     kEvery},
    {"raise",                    KeyType::string,   kSetting,     kEvery},
    {"error_code",               KeyType::integer,  kSetting,     kEvery},
    {"message",                  KeyType::string,   kSetting,     kEvery},
};
// A step's keys; those of a transition are refused on the other kinds, and
// a replace-package step takes the package keys.
constexpr ScenarioKey kStepKeys[] = {
    {"action",                   KeyType::string,   kSetting,     kEvery},
    {"transition",               KeyType::integer,  kSetting,     kCallingTheAction},
    {"timeout_ms",               KeyType::integer,  kSetting,     kTransition},
    {"stall_worker_ms",          KeyType::integer,  kSetting,     kTransition},
    {"answer",                   KeyType::integer,  kExpectation, kTransition},
    {"completion",               KeyType::string,   kExpectation, kTransition},
    {"raised",                   KeyType::string,   kExpectation, kTransition},
    {"evaluate_raised",          KeyType::string,   kExpectation, kTransition},
    {"contract_violation",       KeyType::string,   kExpectation, kTransition},
    {"calls",                    KeyType::strings,  kExpectation, kEvery},
    {"absent_calls",             KeyType::strings,  kExpectation, kEvery},
    {"records",                  KeyType::strings,  kExpectation, kEvery},
    {"absent_records",           KeyType::strings,  kExpectation, kEvery},
    {"kind",                     KeyType::string,   kSetting,     kReplacePackage},
    {"payload_size",             KeyType::integer,  kSetting,     kReplacePackage},
    {"file",                     KeyType::path,     kSetting,     kReplacePackage},
};
// Three of the names recur from [controller], where they set the state up; here they are
// expectations.
constexpr ScenarioKey kFinalKeys[] = {
    {"install_required",         KeyType::boolean,  kExpectation, kEvery},
    {"application_started",      KeyType::boolean,  kExpectation, kEvery},
    {"esw_installed",            KeyType::boolean,  kExpectation, kEvery},
    {"boot_ud_errors",           KeyType::integers, kExpectation, kEvery},
    {"downloads_done",           KeyType::integer,  kExpectation, kEvery},
};
// clang-format on

constexpr KeyTable kLifecycle = tableOf("lifecycle", false, kLifecycleKeys);
constexpr KeyTable kController = tableOf("controller", false, kControllerKeys);
constexpr KeyTable kPackage = tableOf("package", false, kPackageKeys);
// The flag makes header() write double brackets, and has to agree with KeyType::tables in the row
// of kTopKeys.
constexpr KeyTable kFault = tableOf("fault", true, kFaultKeys);
constexpr KeyTable kStep = tableOf("step", true, kStepKeys);
// The path is the full dotted one: header() and scenarioKeyNames() use it as it stands and put no
// parent's path before it.
constexpr KeyTable kFinal = tableOf("expect.final", false, kFinalKeys);

// clang-format off
//   key                        holds              is            applies to, its keys
constexpr ScenarioKey kExpectKeys[] = {
    {"calls",                    KeyType::strings,  kExpectation, kEvery},
    {"absent_calls",             KeyType::strings,  kExpectation, kEvery},
    {"records",                  KeyType::strings,  kExpectation, kEvery},
    {"completions",              KeyType::integer,  kExpectation, kEvery},
    {"lifecycle_failure",        KeyType::string,   kExpectation, kEvery},
    {"contract_violation",       KeyType::string,   kExpectation, kEvery},
    {"final",                    KeyType::table,    kExpectation, kEvery, &kFinal},
};
// clang-format on

constexpr KeyTable kExpect = tableOf("expect", false, kExpectKeys);

// clang-format off
//   key                        holds              is            applies to, its keys
constexpr ScenarioKey kTopKeys[] = {
    {"description",              KeyType::string,   kSetting,     kEvery},
    {"lifecycle",                KeyType::table,    kSetting,     kEvery, &kLifecycle},
    {"controller",               KeyType::table,    kSetting,     kEvery, &kController},
    {"package",                  KeyType::table,    kSetting,     kEvery, &kPackage},
    {"fault",                    KeyType::tables,   kSetting,     kEvery, &kFault},
    {"step",                     KeyType::tables,   kSetting,     kEvery, &kStep},
    {"expect",                   KeyType::table,    kExpectation, kEvery, &kExpect},
    {"timeout",                  KeyType::integer,  kSetting,     kEvery},
};
// clang-format on

constexpr KeyTable kTop = tableOf("", false, kTopKeys);

// Goes depth first in row order and adds a table before those inside it, so "expect.final" comes
// right after "expect". It ends because no table can be reached from its own rows.
void addTables(const KeyTable& table, std::vector<const KeyTable*>& tables) {
    tables.push_back(&table);
    for (const ScenarioKey& key : table) {
        if (key.keys != nullptr) {
            addTables(*key.keys, tables);
        }
    }
}

}  // namespace

const char* keyTypeName(KeyType type) {
    switch (type) {
        case KeyType::boolean:
            return "a boolean";
        case KeyType::integer:
            return "an integer";
        case KeyType::string:
            return "a string";
        case KeyType::path:
            return "a path, as a string";
        case KeyType::strings:
            return "an array of strings";
        case KeyType::integers:
            return "an array of integers";
        case KeyType::table:
            return "a table";
        case KeyType::tables:
            return "an array of tables";
    }
    // Reached only by a value outside the enum. The switch has no default, so a compiler can warn
    // when a new type lacks its case.
    return "a value";
}

// The result points into the table's own array, so two results from one table can be compared to
// see which row comes first; refuseKeysOfOtherKinds does so.
const ScenarioKey* KeyTable::find(std::string_view name) const {
    for (const ScenarioKey& key : *this) {
        if (key.name == name) {
            return &key;
        }
    }
    return nullptr;
}

std::string KeyTable::header() const {
    if (path.empty()) {
        return "the scenario";
    }
    return arrayOfTables ? "[[" + std::string(path) + "]]" : "[" + std::string(path) + "]";
}

const KeyTable& scenarioKeys() { return kTop; }

std::vector<const KeyTable*> keyTables() {
    std::vector<const KeyTable*> tables;
    addTables(kTop, tables);
    return tables;
}

// Lists all rows of one table before those of the next: "description" to "timeout" first, then
// "lifecycle.steps_after". A section's own key is listed as well, e.g. "expect.final" before
// "expect.final.install_required". Built once, on the first call.
const std::vector<std::string>& scenarioKeyNames() {
    static const std::vector<std::string> names = [] {
        std::vector<std::string> all;
        for (const KeyTable* table : keyTables()) {
            for (const ScenarioKey& key : *table) {
                // A top-level key has no path to put before it; joined like the others it would
                // read ".description".
                all.push_back(table->path.empty()
                                  ? std::string(key.name)
                                  : std::string(table->path) + "." + std::string(key.name));
            }
        }
        return all;
    }();
    return names;
}

}  // namespace controller_sim
