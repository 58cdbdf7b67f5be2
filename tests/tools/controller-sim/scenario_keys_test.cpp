// The scenario key tables against what depends on them: the parser reads
// every key as its row says and refuses it where its row says it does not
// apply; the scenario reference has a row for every key, with its type and
// the steps it applies to; the fuzzer's dictionary has every key; the
// expectation keys are the expectation kinds.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <optional>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <variant>
#include <vector>

#include "expect/ExpectationTally.h"
#include "scenario/Scenario.h"
#include "scenario/ScenarioKeys.h"

namespace {

using controller_sim::KeyTable;
using controller_sim::KeyType;
using controller_sim::ParseResult;
using controller_sim::ScenarioError;
using controller_sim::ScenarioKey;
using controller_sim::StepKind;
using ::testing::HasSubstr;

std::vector<std::string> linesOf(const std::string& path) {
    std::ifstream in(path);
    EXPECT_TRUE(in.good()) << "cannot read " << path;
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);) {
        lines.push_back(line);
    }
    return lines;
}

std::string str(std::string_view text) { return std::string(text); }

bool isTable(const ScenarioKey& key) {
    return key.type == KeyType::table || key.type == KeyType::tables;
}

// A value of another type than the key holds.
const char* wrongValue(KeyType type) {
    switch (type) {
        case KeyType::boolean:
        case KeyType::strings:
        case KeyType::integers:
        case KeyType::table:
        case KeyType::tables:
        case KeyType::string:
        case KeyType::path:
            return "1";
        case KeyType::integer:
            return "\"1\"";
    }
    return "1";
}

// A value of the type the key holds (not necessarily one it allows).
const char* rightValue(KeyType type) {
    switch (type) {
        case KeyType::boolean:
            return "true";
        case KeyType::integer:
            return "1";
        case KeyType::string:
        case KeyType::path:
            return "\"x\"";
        case KeyType::strings:
            return "[]";
        case KeyType::integers:
            return "[1]";
        case KeyType::table:
        case KeyType::tables:
            break;
    }
    return "{}";
}

// A scenario that is valid but for `line`, which stands in `table` (after
// what else that table needs), and the number of that line.
std::pair<std::string, int> scenarioWith(const KeyTable& table, const ScenarioKey& key,
                                         const std::string& line) {
    std::vector<std::string> lines;
    const std::string path = str(table.path);
    if (path.empty()) {
        lines.push_back(line);
        if (key.name != "step") {
            lines.emplace_back("[[step]]\ntransition = 0");
        }
    } else if (path == "step") {
        lines.emplace_back("[[step]]");
        if (key.appliesTo == controller_sim::StepKinds{StepKind::replacePackage}) {
            lines.emplace_back("action = \"replace-package\"");
        } else if (key.name != "transition" && key.name != "action") {
            lines.emplace_back("transition = 0");
        }
        lines.push_back(line);
    } else {
        lines.emplace_back("[[step]]\ntransition = 0");
        lines.push_back(table.header());
        if (path == "fault") {
            for (const char* needed : {"operation = \"ao.post\"", "raise = \"foreign\""}) {
                if (std::string(needed).rfind(str(key.name) + " ", 0) != 0) {
                    lines.emplace_back(needed);
                }
            }
        }
        lines.push_back(line);
    }
    std::string text;
    int lineNumber = 0;
    int count = 0;
    for (const std::string& part : lines) {
        std::istringstream parts(part);
        for (std::string single; std::getline(parts, single);) {
            ++count;
            text += single + "\n";
            if (single == line) {
                lineNumber = count;
            }
        }
    }
    return {text, lineNumber};
}

// Each row is read, as its type: a value of another type is refused at its
// line. A row no reader reads takes any value, and fails here.
TEST(ScenarioKeys, EachIsReadAsItsRowSays) {
    for (const KeyTable* table : controller_sim::keyTables()) {
        for (const ScenarioKey& key : *table) {
            SCOPED_TRACE(table->header() + " " + str(key.name));
            const auto [text, line] =
                scenarioWith(*table, key, str(key.name) + " = " + wrongValue(key.type));

            const ParseResult result = controller_sim::parseScenario(text, "keys.toml");

            const auto* error = std::get_if<ScenarioError>(&result);
            ASSERT_NE(error, nullptr) << "a value of the wrong type was accepted:\n" << text;
            EXPECT_EQ(error->line, line) << error->describe();
            EXPECT_THAT(error->message, HasSubstr("'" + str(key.name) + "' in "));
            EXPECT_THAT(error->message, HasSubstr(" must be "));
        }
    }
}

// A step key on a kind of step its row leaves out is refused at its line,
// whatever its value.
TEST(ScenarioKeys, StepKeyIsRefusedOnTheKindsItDoesNotApplyTo) {
    const KeyTable& steps = *controller_sim::scenarioKeys().find("step")->keys;
    for (const std::string& kindName : controller_sim::stepKindNames()) {
        const auto kind = static_cast<StepKind>(&kindName - controller_sim::stepKindNames().data());
        ASSERT_EQ(controller_sim::stepKindName(kind), kindName);
        for (const ScenarioKey& key : steps) {
            if (key.appliesTo.contains(kind)) {
                continue;
            }
            SCOPED_TRACE(kindName + " " + str(key.name));
            const std::string text = "[[step]]\naction = \"" + kindName + "\"\n" + str(key.name) +
                                     " = " + rightValue(key.type) + "\n";

            const ParseResult result = controller_sim::parseScenario(text, "kinds.toml");

            const auto* error = std::get_if<ScenarioError>(&result);
            ASSERT_NE(error, nullptr) << "accepted:\n" << text;
            EXPECT_EQ(error->line, 3) << error->describe();
            EXPECT_THAT(error->message, HasSubstr("'" + str(key.name) + "' in [[step]] #1 "));
            EXPECT_THAT(error->message, ::testing::AnyOf(HasSubstr("applies only to"),
                                                         HasSubstr("does not apply to")));
        }
    }
}

TEST(ScenarioKeys, ExpectationKeysAreTheExpectationKinds) {
    std::set<std::string> keys;
    for (const char* section : {"step", "expect"}) {
        for (const ScenarioKey& key : *controller_sim::scenarioKeys().find(section)->keys) {
            if (key.expectation) {
                keys.insert(str(key.name));
            }
        }
    }
    const std::vector<std::string>& kinds = controller_sim::expectationKindNames();

    EXPECT_EQ(keys, std::set<std::string>(kinds.begin(), kinds.end()));
}

// A row of the reference's key tables: its keys' type and the steps they apply to.
struct ReferenceRow {
    std::string type;
    std::string appliesTo;
};

std::string trimmed(const std::string& text) {
    const std::size_t first = text.find_first_not_of(' ');
    const std::size_t last = text.find_last_not_of(' ');
    return first == std::string::npos ? "" : text.substr(first, last - first + 1);
}

std::vector<std::string> cellsOf(const std::string& line) {
    std::vector<std::string> cells;
    std::istringstream parts(line.substr(1));
    for (std::string cell; std::getline(parts, cell, '|');) {
        cells.push_back(trimmed(cell));
    }
    return cells;
}

// The sections of "Tables and keys" in the reference, each by its path ("" for
// the top level), with the rows of its table by key, and the headings seen.
struct Reference {
    std::map<std::string, std::map<std::string, ReferenceRow>> sections;
    std::set<std::string> headings;
};

Reference readReference() {
    Reference reference;
    const std::regex headerPattern(R"(`(\[\[?[a-z_.]+\]\]?)`)");
    const std::regex keyPattern("`([a-z_]+)`");
    bool inKeys = false;
    std::optional<std::string> section;
    std::vector<std::string> columns;
    for (const std::string& line : linesOf(CONTROLLER_SIM_REFERENCE)) {
        if (line.rfind("## ", 0) == 0) {
            inKeys = line == "## Tables and keys";
            section.reset();
            continue;
        }
        if (!inKeys) {
            continue;
        }
        if (line.rfind("### ", 0) == 0) {
            std::smatch header;
            columns.clear();
            if (line.find("Top level") != std::string::npos) {
                section = "";
            } else if (std::regex_search(line, header, headerPattern)) {
                reference.headings.insert(header[1]);
                section = std::string(header[1]);
                section = section->substr(section->find_first_not_of('['));
                section = section->substr(0, section->find(']'));
            } else {
                section.reset();
            }
            continue;
        }
        if (!section || line.rfind('|', 0) != 0 || line.rfind("|---", 0) == 0) {
            continue;
        }
        const std::vector<std::string> cells = cellsOf(line);
        if (columns.empty()) {
            columns = cells;
            continue;
        }
        ReferenceRow row;
        for (std::size_t i = 1; i < cells.size() && i < columns.size(); ++i) {
            if (columns[i] == "type") {
                row.type = cells[i];
            } else if (columns[i] == "applies to") {
                row.appliesTo = cells[i];
            }
        }
        for (std::sregex_iterator key(cells[0].begin(), cells[0].end(), keyPattern), end;
             key != end; ++key) {
            reference.sections[*section][(*key)[1]] = row;
        }
    }
    return reference;
}

// How the reference writes a key's type: "integer", "array of strings", ...
// A cell may go on (", 0..2147483647", ": a lifecycle callback").
bool writesType(const std::string& cell, KeyType type) {
    const std::map<KeyType, std::string> words = {{KeyType::boolean, "boolean"},
                                                  {KeyType::integer, "integer"},
                                                  {KeyType::string, "string"},
                                                  {KeyType::path, "path"},
                                                  {KeyType::strings, "array of strings"},
                                                  {KeyType::integers, "array of integers"}};
    const std::string& word = words.at(type);
    return cell.rfind(word, 0) == 0 &&
           (cell.size() == word.size() || cell[word.size()] == ',' || cell[word.size()] == ':');
}

// Each key has its row in its section's table of docs/SCENARIOS.md, with its
// type and, for a step, the kinds it applies to; a table's keys have a
// heading of their own; no row names a key that is not one.
TEST(ScenarioKeys, ReferenceHasARowForEachKey) {
    const Reference reference = readReference();
    for (const KeyTable* table : controller_sim::keyTables()) {
        const std::string path = str(table->path);
        const auto section = reference.sections.find(path);
        SCOPED_TRACE(table->header());
        for (const ScenarioKey& key : *table) {
            if (isTable(key)) {
                EXPECT_EQ(reference.headings.count(key.keys->header()), 1U)
                    << "docs/SCENARIOS.md has no heading for " << key.keys->header()
                    << "; give it one under \"Tables and keys\", with its table of keys";
                continue;
            }
            if (section == reference.sections.end() || section->second.count(str(key.name)) == 0) {
                ADD_FAILURE() << "docs/SCENARIOS.md has no row for '" << key.name << "' in "
                              << table->header() << "; add one to its key table";
                continue;
            }
            const ReferenceRow& row = section->second.at(str(key.name));
            const std::string asIn = "as in `[";
            if (row.type.rfind(asIn, 0) == 0) {
                const std::string other =
                    row.type.substr(asIn.size(), row.type.find(']') - asIn.size());
                const ScenarioKey* top = controller_sim::scenarioKeys().find(other);
                ASSERT_NE(top, nullptr) << row.type;
                const ScenarioKey* same = top->keys->find(key.name);
                ASSERT_NE(same, nullptr) << row.type << " has no '" << key.name << "'";
                EXPECT_EQ(same->type, key.type) << key.name;
            } else {
                EXPECT_TRUE(writesType(row.type, key.type))
                    << "'" << key.name << "' is " << controller_sim::keyTypeName(key.type)
                    << ", the reference says '" << row.type << "'";
            }
            if (path == "step") {
                EXPECT_EQ(row.appliesTo, controller_sim::stepKindsText(key.appliesTo))
                    << "the steps '" << key.name << "' applies to";
            }
        }
        if (section != reference.sections.end()) {
            for (const auto& [name, row] : section->second) {
                EXPECT_NE(table->find(name), nullptr)
                    << "docs/SCENARIOS.md describes '" << name << "' in " << table->header()
                    << ", which is no key of it";
            }
        }
    }
}

// The fuzzer starts from the scenario's own words: every key and every
// table header.
TEST(ScenarioKeys, FuzzDictionaryHasEveryKey) {
    std::set<std::string> words;
    for (const std::string& line : linesOf(CONTROLLER_SIM_FUZZ_DICTIONARY)) {
        if (line.size() >= 2 && line.front() == '"' && line.back() == '"') {
            words.insert(line.substr(1, line.size() - 2));
        }
    }
    for (const KeyTable* table : controller_sim::keyTables()) {
        if (!table->path.empty()) {
            EXPECT_EQ(words.count(table->header()), 1U)
                << "tests/fuzz/scenario_parser.dict lacks \"" << table->header() << "\"";
        }
        for (const ScenarioKey& key : *table) {
            if (isTable(key)) {
                continue;  // its header stands for it
            }
            EXPECT_EQ(words.count(str(key.name)), 1U)
                << "tests/fuzz/scenario_parser.dict lacks \"" << key.name << "\" (a key of "
                << table->header() << ")";
        }
    }
}

}  // namespace
