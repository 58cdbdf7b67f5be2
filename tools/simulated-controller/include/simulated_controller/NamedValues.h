#pragma once

// A table of an enum's values and the names they are written as (in a
// scenario, an option, an event), and the one lookup in each direction.

#include <cstddef>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace simulated_controller {

template <typename Enum>
struct NamedValue {
    const char* name;
    Enum value;
};

template <typename Enum, std::size_t N>
const char* nameOf(const NamedValue<Enum> (&table)[N], Enum value) {
    for (const NamedValue<Enum>& row : table) {
        if (row.value == value) {
            return row.name;
        }
    }
    return "<unknown>";
}

template <typename Enum, std::size_t N>
std::optional<Enum> valueNamed(const NamedValue<Enum> (&table)[N], const std::string& name) {
    for (const NamedValue<Enum>& row : table) {
        if (name == row.name) {
            return row.value;
        }
    }
    return std::nullopt;
}

/// Every row's name, in the table's order: of a NamedValue table, or of any
/// table whose rows have a `name`.
template <typename Row, std::size_t N>
std::vector<std::string> namesOf(const Row (&table)[N]) {
    std::vector<std::string> names;
    for (const Row& row : table) {
        names.emplace_back(row.name);
    }
    return names;
}

/// Every row's `member`, in the table's order: an enum's values from its
/// table of rows.
template <typename Row, std::size_t N, typename Value>
std::vector<Value> valuesOf(const Row (&table)[N], Value Row::*member) {
    std::vector<Value> values;
    for (const Row& row : table) {
        values.push_back(row.*member);
    }
    return values;
}

/// The row whose `member` is `key`. Every value of an enum has its row, so a
/// missing one is a fault of the table, not of the input.
template <typename Row, std::size_t N, typename Key>
const Row& rowWhere(const Row (&table)[N], Key Row::*member, Key key) {
    for (const Row& row : table) {
        if (row.*member == key) {
            return row;
        }
    }
    throw std::logic_error("a value without a row in its table");
}

/// The row called `name`, or null.
template <typename Row, std::size_t N>
const Row* rowNamed(const Row (&table)[N], const std::string& name) {
    for (const Row& row : table) {
        if (name == row.name) {
            return &row;
        }
    }
    return nullptr;
}

}  // namespace simulated_controller
