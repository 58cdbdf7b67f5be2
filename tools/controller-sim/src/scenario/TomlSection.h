#pragma once

// The parser's own reading of TOML, for its readers alone: a failure at a
// line and column, and one table of the document with typed reads of its
// keys, each checked for its type and range against the section's key
// table.

#include <algorithm>
#include <cstdint>
#include <limits>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <toml++/toml.h>

#include "scenario/CallPattern.h"
#include "scenario/ScenarioKeys.h"
#include "scenario/Suggest.h"
#include "simulated_controller/NamedValues.h"

namespace controller_sim::scenario_reading {

using simulated_controller::NamedValue;
using simulated_controller::namesOf;
using simulated_controller::operationNames;
using simulated_controller::valueNamed;

// Carries an error out of the nested readers to parseScenario, which turns
// it into a result; it never leaves the parser.
struct Failure {
    int line;
    int column;
    std::string message;
};

int clampToInt(toml::source_index value);

[[noreturn]] void failAt(const toml::source_region& where, std::string message);

/// "a table", "an integer", ... for messages.
const char* typeName(toml::node_type type);

// "a, b, c", for the lists of allowed keys and values in messages.
std::string joined(const std::vector<std::string>& names);

// One table of the document, the keys its section may hold, and the name it
// goes by in messages. Every read names a key of the section as its row
// says it is read: a reader that asks for another key, or as another type,
// is a fault of the parser, raised as std::logic_error.
class Section {
public:
    Section(const toml::table& table, const KeyTable& keys, std::string name)
        : mTable(table), mKeys(keys), mName(std::move(name)) {}

    const toml::table& table() const { return mTable; }
    const KeyTable& keys() const { return mKeys; }
    const std::string& name() const { return mName; }

    // Refuses a key that is none of the section's.
    void refuseUnknownKeys() const {
        for (auto&& [key, value] : mTable) {
            if (mKeys.find(key.str()) == nullptr) {
                std::vector<std::string> names;
                for (const ScenarioKey& allowed : mKeys) {
                    names.emplace_back(allowed.name);
                }
                const std::string given(key.str());
                failAt(key.source(), "unknown key '" + given + "' in " + mName +
                                         didYouMean(given, names) + "; " + keyTable());
            }
        }
    }

    // "the keys of [lifecycle]: steps_after (a string), ...", for messages.
    std::string keyTable() const {
        std::string table = "the keys of " + mName + ":";
        for (const ScenarioKey& key : mKeys) {
            table += std::string(&key == mKeys.begin() ? " " : ", ") + std::string(key.name) +
                     " (" + keyTypeName(key.type) + ")";
        }
        return table;
    }

    // The value of `key`, one of the section's keys; none when it is not given.
    const toml::node* find(std::string_view key) const {
        row(key);
        return mTable.get(key);
    }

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
        const toml::node* node = findAs(key, KeyType::boolean);
        if (node == nullptr) {
            return std::nullopt;
        }
        expect(*node, toml::node_type::boolean, key);
        return node->as_boolean()->get();
    }

    std::optional<std::int64_t> integer(std::string_view key, std::int64_t min,
                                        std::int64_t max) const {
        const toml::node* node = findAs(key, KeyType::integer);
        if (node == nullptr) {
            return std::nullopt;
        }
        return integerValue(*node, key, "", min, max);
    }

    std::optional<std::string> string(std::string_view key) const {
        return stringValue(key, findAs(key, KeyType::string));
    }

    // A path: a non-empty string without NUL (a NUL would cut it short where
    // the system reads it). A relative one is taken from `baseDirectory`.
    std::optional<std::string> path(std::string_view key, const std::string& baseDirectory) const {
        std::optional<std::string> value = stringValue(key, findAs(key, KeyType::path));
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
            *value = baseDirectory + (baseDirectory.back() == '/' ? "" : "/") + *value;
        }
        return value;
    }

    std::optional<std::vector<std::string>> strings(std::string_view key) const {
        const toml::node* node = findAs(key, KeyType::strings);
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
        const toml::node* node = findAs(key, KeyType::strings);
        if (node == nullptr) {
            return patterns;
        }
        strings(key);  // the type checks
        for (const toml::node& element : *node->as_array()) {
            const std::string& written = element.as_string()->get();
            auto pattern = parseCallPattern(written);
            if (const auto* problem = std::get_if<std::string>(&pattern)) {
                failAt(element.source(),
                       "'" + written + "' in " + where(key) + " " + *problem +
                           didYouMean(written.substr(0, written.find('(')), operationNames()) +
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
        const toml::node* node = findAs(key, KeyType::integers);
        if (node == nullptr) {
            return std::nullopt;
        }
        expect(*node, toml::node_type::array, key);
        std::vector<int> result;
        for (const toml::node& element : *node->as_array()) {
            result.push_back(
                static_cast<int>(integerValue(element, key, "every element of ", min, max)));
        }
        return result;
    }

    std::optional<Section> subsection(std::string_view key) const {
        const toml::node* node = findAs(key, KeyType::table);
        if (node == nullptr) {
            return std::nullopt;
        }
        expect(*node, toml::node_type::table, key);
        const KeyTable& keys = *row(key).keys;
        return Section(*node->as_table(), keys, keys.header());
    }

    // An array of tables ([[key]]): each element with its name and position.
    std::vector<Section> sections(std::string_view key) const {
        std::vector<Section> result;
        forEachSection(key, [&result](const Section& section) { result.push_back(section); });
        return result;
    }

    // The same, each element handed to `read` in turn, so that no list of
    // them is made.
    template <typename Read>
    void forEachSection(std::string_view key, Read&& read) const {
        const toml::node* node = findAs(key, KeyType::tables);
        if (node == nullptr) {
            return;
        }
        if (node->type() != toml::node_type::array) {
            failAt(node->source(), where(key) + " must be an array of tables ([[" +
                                       std::string(key) + "]]), not " + typeName(node->type()));
        }
        const KeyTable& keys = *row(key).keys;
        std::size_t count = 0;
        for (const toml::node& element : *node->as_array()) {
            if (element.type() != toml::node_type::table) {
                failAt(element.source(), "every element of " + where(key) + " must be a table ([[" +
                                             std::string(key) + "]]), not " +
                                             typeName(element.type()));
            }
            read(
                Section(*element.as_table(), keys, keys.header() + " #" + std::to_string(++count)));
        }
    }

    int line() const { return clampToInt(mTable.source().begin.line); }

private:
    // The readers read a section's keys mostly in the order of its table, a
    // dozen a step, so the search starts after the row found last.
    const ScenarioKey& row(std::string_view key) const {
        for (std::size_t searched = 0; searched < mKeys.size; ++searched) {
            const ScenarioKey& candidate = mKeys.first[mNext];
            mNext = mNext + 1 == mKeys.size ? 0 : mNext + 1;
            if (candidate.name == key) {
                return candidate;
            }
        }
        throw std::logic_error("the parser reads '" + std::string(key) +
                               "', which is not a key of " + mKeys.header());
    }

    const toml::node* findAs(std::string_view key, KeyType type) const {
        if (row(key).type != type) {
            throw std::logic_error("the parser reads '" + std::string(key) + "' in " +
                                   mKeys.header() + " as " + keyTypeName(type) +
                                   ", which its row says is " + keyTypeName(row(key).type));
        }
        return mTable.get(key);
    }

    std::optional<std::string> stringValue(std::string_view key, const toml::node* node) const {
        if (node == nullptr) {
            return std::nullopt;
        }
        expect(*node, toml::node_type::string, key);
        return node->as_string()->get();
    }

    void expect(const toml::node& node, toml::node_type type, std::string_view key) const {
        if (node.type() == type) {
            return;
        }
        std::string hint;
        if (type == toml::node_type::boolean && node.is_string()) {
            const std::string& text = node.as_string()->get();
            const bool on = text == "true" || text == "on" || text == "yes";
            const bool off = text == "false" || text == "off" || text == "no";
            if (on || off) {
                hint = " (write " + std::string(key) + " = " + (on ? "true" : "false") +
                       ", without quotes)";
            }
        }
        failAt(node.source(), where(key) + " must be " + typeName(type) + ", not " +
                                  typeName(node.type()) + hint + "; " + keyTable());
    }

    // The value of `node`, the value of `key` or (`of` "every element of ")
    // one of its elements; the key's name is written out only for a message.
    std::int64_t integerValue(const toml::node& node, std::string_view key, const char* of,
                              std::int64_t min, std::int64_t max) const {
        if (node.type() != toml::node_type::integer) {
            failAt(node.source(), of + where(key) + " must be an integer, not " +
                                      std::string(typeName(node.type())));
        }
        const std::int64_t value = node.as_integer()->get();
        if (value < min || value > max) {
            failAt(node.source(), of + where(key) + " must lie between " + std::to_string(min) +
                                      " and " + std::to_string(max) + ", not " +
                                      std::to_string(value));
        }
        return value;
    }

    const toml::table& mTable;
    const KeyTable& mKeys;
    std::string mName;
    mutable std::size_t mNext = 0;  // the row where the next search starts
};

/// The text of `key`, one of `allowed`.
std::string oneOf(const Section& section, std::string_view key,
                  const std::vector<std::string>& allowed);

// The value named by `key`, one of `table`'s names.
template <typename Enum, std::size_t N>
Enum valueOf(const Section& section, std::string_view key, const NamedValue<Enum> (&table)[N]) {
    return *valueNamed(table, oneOf(section, key, namesOf(table)));
}

}  // namespace controller_sim::scenario_reading
