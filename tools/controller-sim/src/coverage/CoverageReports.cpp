/*
 * Gathers the behaviour names that earlier runs wrote into their reports and joins them into one
 * set. Each file is read whole, its first non-blank character decides between the JUnit and the
 * JSON reader, and each name found is checked against behaviours() before it enters the set. The
 * first failure ends the reading with `error` filled in, while `reached` keeps what the files
 * before it gave, so a caller must look at `error` first.
 */
#include "coverage/CoverageReports.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <optional>
#include <sstream>
#include <utility>

#include <nlohmann/json.hpp>

#include "coverage/Behaviours.h"

namespace controller_sim {
namespace {

constexpr const char* kReachedProperty = "coverage.behaviours_reached";

// An attribute's value as the JUnit report escapes it.
std::string unescapedAttribute(const std::string& value) {
    // No entity here is the start of another, so the order of the table does not matter.
    static const std::pair<const char*, char> kEntities[] = {
        {"&amp;", '&'},  {"&lt;", '<'},  {"&gt;", '>'},
        {"&quot;", '"'}, {"&#9;", '\t'}, {"&#10;", '\n'},
    };
    std::string out;
    // One pass, and the output is not scanned again: "&amp;lt;" becomes the text "&lt;" and not
    // "<".
    for (std::size_t at = 0; at < value.size();) {
        bool replaced = false;
        for (const auto& [entity, character] : kEntities) {
            if (value.compare(at, std::strlen(entity), entity) == 0) {
                out += character;
                at += std::strlen(entity);
                replaced = true;
                break;
            }
        }
        // An entity that the table lacks is copied character by character, so each round moves on
        // by at least one and the loop ends.
        if (!replaced) {
            out += value[at++];
        }
    }
    return out;
}

// The names of a JUnit report's reached property; none: it has no coverage.
std::optional<std::vector<std::string>> junitReached(const std::string& text) {
    // A plain text search and no XML parse: `value` must follow `name` after a single space, both
    // in double quotes. The first match is the one used.
    const std::string start = std::string("name=\"") + kReachedProperty + "\" value=\"";
    const std::size_t at = text.find(start);
    if (at == std::string::npos) {
        return std::nullopt;
    }
    const std::size_t begin = at + start.size();
    // The end is sought before unescaping, since a quote inside the value still reads "&quot;"
    // here and cannot be taken for the closing one.
    const std::size_t end = text.find('"', begin);
    if (end == std::string::npos) {
        return std::nullopt;
    }
    const std::string value = unescapedAttribute(text.substr(begin, end - begin));
    std::vector<std::string> names;
    // "a; b" gives "a" from 0 to 1, then "b" from 3 to the end. An empty value gives an empty
    // list, which still counts as coverage.
    for (std::size_t from = 0; from < value.size();) {
        const std::size_t next = std::min(value.find("; ", from), value.size());
        names.push_back(value.substr(from, next - from));
        from = next + 2;
    }
    return names;
}

// The names of a JSON stream's own coverage events (not its runs', which a
// suite does not write); none: it has none.
std::optional<std::vector<std::string>> jsonReached(const std::string& text) {
    // Tells a coverage event that reached nothing from a stream without such an event.
    bool found = false;
    std::vector<std::string> names;
    std::istringstream lines(text);
    std::string line;
    while (std::getline(lines, line)) {
        // With exceptions off, a malformed line yields a discarded value, which is no object, so
        // it is skipped like other lines that do not matter here.
        const nlohmann::json event = nlohmann::json::parse(line, nullptr, false);
        if (!event.is_object() || event.contains("scenario")) {
            continue;
        }
        const auto type = event.find("type");
        const std::string* typeName =
            type == event.end() ? nullptr : type->get_ptr<const std::string*>();
        if (typeName == nullptr || *typeName != "coverage") {
            continue;
        }
        const auto reached = event.find("reached");
        if (reached == event.end() || !reached->is_array()) {
            continue;
        }
        found = true;
        for (const nlohmann::json& name : *reached) {
            if (const std::string* value = name.get_ptr<const std::string*>()) {
                names.push_back(*value);
            }
        }
    }
    return found ? std::optional<std::vector<std::string>>(std::move(names)) : std::nullopt;
}

bool listed(const std::string& name) {
    const std::vector<Behaviour>& all = behaviours();
    return std::any_of(all.begin(), all.end(),
                       [&name](const Behaviour& behaviour) { return behaviour.name == name; });
}

}  // namespace

ReadCoverage readCoverageReports(const std::vector<std::string>& files) {
    ReadCoverage read;
    for (const std::string& file : files) {
        const std::string& shown = file;
        std::ifstream in(file, std::ios::binary);
        std::ostringstream text;
        // An empty file leaves the text empty; it then goes to the JSON reader, finds no event and
        // is reported as holding no coverage.
        if (in.is_open()) {
            text << in.rdbuf();
        }
        if (!in.is_open() || in.bad()) {
            read.error = shown + ": cannot be read (" + std::strerror(errno) +
                         "); give the JUnit (--junit) or JSON (--format json) report of a run "
                         "with --coverage";
            return read;
        }
        const std::string content = text.str();
        const std::size_t first = content.find_first_not_of(" \t\r\n");
        const bool xml = first != std::string::npos && content[first] == '<';
        const std::optional<std::vector<std::string>> names =
            xml ? junitReached(content) : jsonReached(content);
        if (!names) {
            read.error = shown + ": holds no coverage (" +
                         (xml ? std::string("no property ") + kReachedProperty
                              : std::string("no coverage event")) +
                         "); write it with --coverage";
            return read;
        }
        for (const std::string& name : *names) {
            // Refused here because coverageReport leaves out unknown names, so they would vanish
            // without a word.
            if (!listed(name)) {
                read.error = shown + ": names a behaviour this program does not list, '";
                read.error += name;
                read.error += "'; merge the reports of the program version that wrote them";
                return read;
            }
            read.reached.insert(name);
        }
    }
    return read;
}

}  // namespace controller_sim
