#pragma once

// The parser's own reading of TOML, for its readers alone: a failure at a
// line and column, and one table of the document with typed reads of its
// keys, each checked for its type and range.

#include <algorithm>
#include <cstdint>
#include <initializer_list>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <toml++/toml.h>

#include "scenario/CallPattern.h"
#include "scenario/Suggest.h"
#include "simulated_controller/NamedValues.h"

namespace controller_sim::scenario_reading {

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

/// What a key holds, as the messages name it.
enum class KeyType { boolean, integer, string, path, strings, integers, table, tables };

const char* keyTypeName(KeyType type);

/// A key a table may hold, and what it holds.
struct Key {
    std::string_view name;
    KeyType type;
};

// One table of the document and the name it goes by in messages.
class Section {
public:
    Section(const toml::table& table, std::string name) : mTable(table), mName(std::move(name)) {}

    const toml::table& table() const { return mTable; }
    const std::string& name() const { return mName; }

    // Refuses a key that is not one of `keys`; the keys are kept for the
    // messages of the reads that follow.
    void allowOnly(std::initializer_list<Key> keys) const {
        mKeys.assign(keys.begin(), keys.end());
        for (auto&& [key, value] : mTable) {
            if (std::none_of(mKeys.begin(), mKeys.end(), [&key = key](const Key& allowed) {
                    return allowed.name == key.str();
                })) {
                std::vector<std::string> names;
                for (const Key& allowed : mKeys) {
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
        for (const Key& key : mKeys) {
            table += std::string(&key == mKeys.data() ? " " : ", ") + std::string(key.name) + " (" +
                     keyTypeName(key.type) + ")";
        }
        return table;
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
        std::vector<Section> result;
        forEachSection(key, [&result](const Section& section) { result.push_back(section); });
        return result;
    }

    // The same, each element handed to `read` in turn, so that no list of
    // them is made.
    template <typename Read>
    void forEachSection(std::string_view key, Read&& read) const {
        const toml::node* node = find(key);
        if (node == nullptr) {
            return;
        }
        if (node->type() != toml::node_type::array) {
            failAt(node->source(), where(key) + " must be an array of tables ([[" +
                                       std::string(key) + "]]), not " + typeName(node->type()));
        }
        std::size_t count = 0;
        for (const toml::node& element : *node->as_array()) {
            if (element.type() != toml::node_type::table) {
                failAt(element.source(), "every element of " + where(key) + " must be a table ([[" +
                                             std::string(key) + "]]), not " +
                                             typeName(element.type()));
            }
            read(Section(*element.as_table(),
                         "[[" + std::string(key) + "]] #" + std::to_string(++count)));
        }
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
    mutable std::vector<Key> mKeys;  // named by allowOnly, for messages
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
