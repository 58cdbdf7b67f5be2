#include "suite/Outcome.h"

#include <cstring>
#include <optional>

#include <nlohmann/json.hpp>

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

}  // namespace

bool isError(Verdict verdict) {
    return verdict != Verdict::passed && verdict != Verdict::failed &&
           verdict != Verdict::callNotReached;
}

ScenarioOutcome outcomeOf(ChildOutput child) {
    ScenarioOutcome outcome;
    outcome.scenario = child.scenario;
    outcome.source = child.scenario;
    outcome.seconds = child.seconds;
    std::optional<Verdict> verdict;
    std::size_t at = 0;
    while (at < child.events.size()) {
        const std::size_t end = child.events.find('\n', at);
        const std::string line =
            child.events.substr(at, end == std::string::npos ? std::string::npos : end - at);
        at = end == std::string::npos ? child.events.size() : end + 1;
        nlohmann::json event = nlohmann::json::parse(line, nullptr, false);
        if (!event.is_object()) {
            continue;
        }
        const std::string type = textOf(event, "type");
        if (type == "scenario") {
            outcome.source = textOf(event, "source");
        } else if (type == "expectation" && !flagOf(event, "held", true) &&
                   flagOf(event, "checkable", true)) {
            outcome.failures.push_back(textOf(event, "expectation"));
        } else if (type == "error" && outcome.error.empty()) {
            outcome.error = textOf(event, "text");
        } else if (type == "result") {
            verdict = verdictNamed(textOf(event, "verdict"));
            outcome.result = textOf(event, "text");
        } else if (type == "coverage") {
            // A suite reports the union of its runs' coverage, not each run's.
            addNames(event, "reached", outcome.reached);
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
