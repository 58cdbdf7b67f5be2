#include "suite/Outcome.h"

#include <algorithm>
#include <cstring>
#include <optional>
#include <string_view>

#include <nlohmann/json.hpp>

#include "event/Event.h"

namespace controller_sim {
namespace {

std::string textOf(const nlohmann::json& event, const char* key) {
    const auto found = event.find(key);
    return found != event.end() && found->is_string() ? found->get<std::string>() : std::string();
}

bool flagOf(const nlohmann::json& event, const char* key, bool otherwise) {
    const auto found = event.find(key);
    if (found == event.end() || !found->is_boolean()) {
        return otherwise;
    }
    return *found == nlohmann::json(true);
}

void addNames(const nlohmann::json& event, const char* key, std::set<std::string>& names) {
    const auto found = event.find(key);
    if (found == event.end() || !found->is_array()) {
        return;
    }
    for (const nlohmann::json& name : *found) {
        if (name.is_string()) {
            names.insert(name.get<std::string>());
        }
    }
}

std::optional<Verdict> verdictWithExitCode(int code) {
    for (const Verdict verdict : verdicts()) {
        if (exitCodeOf(verdict) == code) {
            return verdict;
        }
    }
    return std::nullopt;
}

std::string lastLine(const std::string& text) {
    const std::size_t end = text.find_last_not_of('\n');
    if (end == std::string::npos) {
        return {};
    }
    const std::size_t begin = text.rfind('\n', end);
    return text.substr(begin == std::string::npos ? 0 : begin + 1,
                       end - (begin == std::string::npos ? 0 : begin + 1) + 1);
}

// A child that wrote no result: it was killed, or it failed before writing one.
void judgeWithoutResult(ScenarioOutcome& outcome, const ChildOutput& child) {
    if (child.signal != 0) {
        outcome.verdict = Verdict::environmentFailed;
        outcome.error = "the run ended by signal " + std::to_string(child.signal) + " (" +
                        strsignal(child.signal) + ") without a result";
        return;
    }
    outcome.verdict = verdictWithExitCode(child.exitCode).value_or(Verdict::environmentFailed);
    const std::string said = lastLine(child.errors);
    outcome.error = !said.empty() ? said
                                  : "the run ended with exit " + std::to_string(child.exitCode) +
                                        " without a result";
}

// The types of event an outcome is made of.
constexpr EventType kReadTypes[] = {EventType::scenario, EventType::expectation, EventType::error,
                                    EventType::result, EventType::coverage};

// Whether `line` may be an event of kReadTypes. A run writes compact JSON, in
// which an event's type stands as "type":"NAME": a line without that for any
// of them is of another type and is not parsed; one with it is parsed and
// taken by the type it holds.
bool mayBeRead(std::string_view line) {
    constexpr std::string_view key = "\"type\":\"";
    for (std::size_t at = line.find(key); at != std::string_view::npos;
         at = line.find(key, at + 1)) {
        const std::string_view rest = line.substr(at + key.size());
        const std::string_view name = rest.substr(0, rest.find('"'));
        for (const EventType type : kReadTypes) {
            if (name == eventTypeName(type)) {
                return true;
            }
        }
    }
    return false;
}

// Takes what `event` says into `outcome`; false for the coverage, which a
// suite reports as the union of its runs', not each run's.
bool takeEvent(const nlohmann::json& event, ScenarioOutcome& outcome,
               std::optional<Verdict>& verdict) {
    const std::string type = textOf(event, "type");
    if (type == eventTypeName(EventType::scenario)) {
        outcome.source = textOf(event, "source");
    } else if (type == eventTypeName(EventType::expectation) && !flagOf(event, "held", true) &&
               flagOf(event, "checkable", true)) {
        outcome.failures.push_back(textOf(event, "expectation"));
    } else if (type == eventTypeName(EventType::error) && outcome.error.empty()) {
        outcome.error = textOf(event, "text");
    } else if (type == eventTypeName(EventType::result)) {
        verdict = verdictNamed(textOf(event, "verdict"));
        outcome.result = textOf(event, "text");
    } else if (type == eventTypeName(EventType::coverage)) {
        addNames(event, "reached", outcome.reached);
        return false;
    }
    return true;
}

}  // namespace

bool isError(Verdict verdict) {
    return verdict != Verdict::passed && verdict != Verdict::failed &&
           verdict != Verdict::callNotReached;
}

ScenarioOutcome outcomeOf(ChildOutput child, ChildEvents events) {
    ScenarioOutcome outcome;
    outcome.scenario = child.scenario;
    outcome.source = child.scenario;
    outcome.seconds = child.seconds;
    std::optional<Verdict> verdict;
    const std::string_view all(child.events);
    std::size_t at = 0;
    while (at < all.size()) {
        const std::size_t end = std::min(all.find('\n', at), all.size());
        const std::string_view line = all.substr(at, end - at);
        at = end + 1;
        if (events == ChildEvents::read && !mayBeRead(line)) {
            continue;
        }
        nlohmann::json event = nlohmann::json::parse(line.begin(), line.end(), nullptr, false);
        if (!event.is_object()) {
            continue;
        }
        if (!takeEvent(event, outcome, verdict) || events == ChildEvents::read) {
            continue;
        }
        event["scenario"] = child.scenario;
        outcome.events.push_back(
            event.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) + "\n");
    }
    if (verdict) {
        outcome.verdict = *verdict;
    } else {
        judgeWithoutResult(outcome, child);
    }
    if (outcome.verdict == Verdict::callNotReached && outcome.failures.empty()) {
        outcome.failures.push_back(outcome.result);
    }
    if (isError(outcome.verdict) && outcome.error.empty()) {
        outcome.error = !outcome.result.empty() ? outcome.result : lastLine(child.errors);
    }
    // The suite's own lines say who speaks.
    const std::string program = "controller-sim: ";
    if (outcome.error.rfind(program, 0) == 0) {
        outcome.error.erase(0, program.size());
    }
    outcome.text = std::move(child.text);
    outcome.errors = std::move(child.errors);
    return outcome;
}

}  // namespace controller_sim
