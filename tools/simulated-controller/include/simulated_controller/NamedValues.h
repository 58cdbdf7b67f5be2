#pragma once

// A table of an enum's values and the names they are written as (in a
// scenario, an option, an event), and the one lookup in each direction.

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

namespace controller_sim {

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

template <typename Enum, std::size_t N>
std::vector<std::string> namesOf(const NamedValue<Enum> (&table)[N]) {
    std::vector<std::string> names;
    for (const NamedValue<Enum>& row : table) {
        names.emplace_back(row.name);
    }
    return names;
}

}  // namespace controller_sim
