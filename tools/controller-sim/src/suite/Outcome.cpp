#include "suite/Outcome.h"

#include <algorithm>
#include <cstring>
#include <optional>
#include <string_view>

#include <nlohmann/json.hpp>

#include "event/Event.h"
#include "output/JsonOutput.h"

namespace controller_sim {
namespace {

// A missing key or a value of another type reads as empty, so an odd event does not throw.
std::string textOf(const nlohmann::json& event, const char* key) {
    const auto found = event.find(key);
    return found != event.end() && found->is_string() ? found->get<std::string>() : std::string();
}

// `otherwise` also stands in for a value that is not a boolean.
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

// If several verdicts share an exit code, the first in the order of verdicts() is taken.
std::optional<Verdict> verdictWithExitCode(int code) {
    for (const Verdict verdict : verdicts()) {
        if (exitCodeOf(verdict) == code) {
            return verdict;
        }
    }
    return std::nullopt;
}

// Line ends at the close of the text are passed over first: "a\nb\n\n" gives "b". Text of nothing
// but newlines gives an empty string.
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
        outcome.verdict = Verdict::crashed;
        outcome.error = "the run crashed: its process ended by signal " +
                        std::to_string(child.signal) + " (" + strsignal(child.signal) +
                        ") without a result";
        return;
    }
    if (child.exitCode == exitCodeOf(Verdict::passed)) {
        outcome.verdict = Verdict::noVerdict;
        outcome.error =
            "the run ended without a verdict: its process exited with 0 and wrote no "
            "result";
        return;
    }
    outcome.verdict = verdictWithExitCode(child.exitCode).value_or(Verdict::environmentFailed);
    // Its last message, quoted as the run wrote it on stderr.
    const std::string said = lastLine(child.errors);
    outcome.error = "the run ended with exit " + std::to_string(child.exitCode) +
                    " without a result" + (said.empty() ? "" : "; it said: " + said);
}

// The results a run wrote: a verdict is one result, the last event, whose
// exit code the process's exit status gives.
struct Results {
    std::size_t count = 0;
    std::optional<Verdict> verdict;  // the last one's
    int exitCode = -1;               // the last one's exit_code
    bool last = false;               // the last event is a result
};

int integerOf(const nlohmann::json& event, const char* key) {
    const auto found = event.find(key);
    return found != event.end() && found->is_number_integer() ? found->get<int>() : -1;
}

// Takes what `event` says into `outcome`; false for the coverage, which a
// suite reports as the union of its runs', not each run's.
bool takeEvent(const nlohmann::json& event, ScenarioOutcome& outcome, Results& results) {
    const std::string type = textOf(event, "type");
    results.last = type == eventTypeName(EventType::result);
    if (type == eventTypeName(EventType::scenario)) {
        outcome.source = textOf(event, "source");
    } else if (type == eventTypeName(EventType::expectation) && !flagOf(event, "held", true) &&
               flagOf(event, "checkable", true)) {
        outcome.failures.push_back(textOf(event, "expectation"));
    } else if (type == eventTypeName(EventType::error) && outcome.error.empty()) {
        outcome.error = textOf(event, "text");
    } else if (type == eventTypeName(EventType::result)) {
        ++results.count;
        results.verdict = verdictNamed(textOf(event, "verdict"));
        results.exitCode = integerOf(event, "exit_code");
        outcome.result = textOf(event, "text");
    } else if (type == eventTypeName(EventType::coverage)) {
        addNames(event, "reached", outcome.reached);
        return false;
    }
    return true;
}

// The exit status a result's verdict gives: its exit code, or for a stop the
// signal's end.
bool exitAgrees(Verdict verdict, int exitCode, const ChildOutput& child) {
    if (verdict == Verdict::stopped) {
        return child.signal != 0 ? stoppedExitCode(child.signal) == exitCode
                                 : child.exitCode == exitCode;
    }
    return child.signal == 0 && child.exitCode == exitCode && exitCodeOf(verdict) == exitCode;
}

// What keeps the results from being a verdict ("": nothing). The verdicts
// that only a run's supervisor writes (it outlived the run's process) come
// after what that process wrote, and stand.
std::string disagreementOf(const Results& results, const ChildOutput& child) {
    if (!results.verdict || !results.last) {
        return "its last event is not a result it can be judged by";
    }
    const Verdict verdict = *results.verdict;
    const bool supervisors = verdict == Verdict::crashed || verdict == Verdict::noVerdict ||
                             verdict == Verdict::timedOut;
    if (results.count > 1 && !supervisors) {
        return "it wrote " + std::to_string(results.count) + " results";
    }
    if (!exitAgrees(verdict, results.exitCode, child)) {
        return "its result says exit " + std::to_string(results.exitCode) + ", but its process " +
               (child.signal != 0 ? "ended by signal " + std::to_string(child.signal)
                                  : "exited with " + std::to_string(child.exitCode));
    }
    return "";
}

// `event` as a line with its `scenario`: the scenario's name exactly, which
// nlohmann's writer cannot give for a name that is not UTF-8.
std::string tagged(nlohmann::json& event, const std::string& scenario) {
    event.erase("scenario");
    std::string line = event.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
    line.pop_back();  // the object's closing brace; it has its type, so it is not empty
    return line + ",\"scenario\":" + jsonFileName(scenario) + "}\n";
}

}  // namespace

// Lists the verdicts that are a judgement of the scenario, so one added to the enumeration counts
// as an error until it is named here.
bool isError(Verdict verdict) {
    return verdict != Verdict::passed && verdict != Verdict::failed &&
           verdict != Verdict::callNotReached;
}

ScenarioOutcome readScenarioOutcome(ChildOutput child, ChildEvents events) {
    ScenarioOutcome outcome;
    outcome.scenario = child.scenario;
    outcome.source = child.scenario;
    outcome.seconds = child.seconds;
    Results results;
    const std::string_view all(child.events);
    std::size_t at = 0;
    while (at < all.size()) {
        const std::size_t end = std::min(all.find('\n', at), all.size());
        const std::string_view line = all.substr(at, end - at);
        at = end + 1;
        nlohmann::json event = nlohmann::json::parse(line.begin(), line.end(), nullptr, false);
        if (!event.is_object()) {
            continue;
        }
        if (!takeEvent(event, outcome, results) || events == ChildEvents::read) {
            continue;
        }
        outcome.events.push_back(tagged(event, child.scenario));
    }
    if (results.count == 0) {
        judgeWithoutResult(outcome, child);
    } else if (const std::string disagreement = disagreementOf(results, child);
               !disagreement.empty()) {
        outcome.verdict = Verdict::noVerdict;
        outcome.error = "the run ended without a verdict: " + disagreement;
    } else {
        outcome.verdict = *results.verdict;
    }
    if (outcome.verdict == Verdict::callNotReached && outcome.failures.empty()) {
        outcome.failures.push_back(outcome.result);
    }
    if (isError(outcome.verdict) && outcome.error.empty()) {
        outcome.error = !outcome.result.empty() ? outcome.result : lastLine(child.errors);
    }
    outcome.text = std::move(child.text);
    outcome.errors = std::move(child.errors);
    return outcome;
}

}  // namespace controller_sim
