#pragma once

// The keys of a scenario, one table for each of its sections: what a key
// holds, the steps it applies to and whether it states an expectation. The
// parser allows these keys and no others, reads each as its row says and
// words its messages from the rows; --vocabulary scenario-keys lists them;
// tests hold the scenario reference and the fuzzer's dictionary against
// them.

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

#include "scenario/Scenario.h"

namespace controller_sim {

/// What a key holds.
enum class KeyType : std::uint8_t {
    boolean,
    integer,
    string,
    path,
    strings,
    integers,
    table,
    tables
};

/// "a boolean", "an array of strings", ..., as messages name it.
const char* keyTypeName(KeyType type);

/// The kinds of step a [[step]] key applies to.
class StepKinds {
public:
    constexpr StepKinds(std::initializer_list<StepKind> kinds) {
        for (const StepKind kind : kinds) {
            mBits |= bit(kind);
        }
    }

    /// Every kind, those added later included.
    static constexpr StepKinds every() {
        StepKinds all({});
        all.mBits = ~0U;
        return all;
    }

    constexpr bool contains(StepKind kind) const { return (mBits & bit(kind)) != 0U; }
    constexpr bool isEvery() const { return mBits == ~0U; }
    constexpr bool operator==(StepKinds other) const { return mBits == other.mBits; }

private:
    static constexpr unsigned bit(StepKind kind) { return 1U << static_cast<unsigned>(kind); }

    unsigned mBits = 0;
};

/// "every step", or the kinds' names: "transition, reset, restart".
std::string stepKindsText(StepKinds kinds);

struct KeyTable;

/// One key of a section.
struct ScenarioKey {
    std::string_view name;
    KeyType type;
    bool expectation;                // it states what the run must show
    StepKinds appliesTo;             // of a [[step]] key; every kind elsewhere
    const KeyTable* keys = nullptr;  // a table's or an array of tables' own keys
};

/// The keys of one section, in the order in which the reference lists them.
struct KeyTable {
    std::string_view path;  // as the document names it: "" (the top level), "step", "expect.final"
    bool arrayOfTables;     // [[step]], not [step]
    const ScenarioKey* first;
    std::size_t size;

    const ScenarioKey* begin() const { return first; }
    const ScenarioKey* end() const { return first + size; }
    /// The key called `name`, or null.
    const ScenarioKey* find(std::string_view name) const;
    /// "[lifecycle]", "[[step]]", "[expect.final]"; "the scenario" for the top level.
    std::string header() const;
};

/// The keys of the top level; every other table's keys hang from its key there.
const KeyTable& scenarioKeys();

/// Every section's keys: the top level first, each table before those inside it.
std::vector<const KeyTable*> keyTables();

/// Every key by its path, in that order: "description", "step.answer",
/// "expect.final.esw_installed", ...
const std::vector<std::string>& scenarioKeyNames();

}  // namespace controller_sim
