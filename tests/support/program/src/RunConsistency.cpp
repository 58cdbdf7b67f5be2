/*
 * Turns a run's output into JSON events and cross-checks them. The lines that parse as objects
 * become the event list, which is then folded into one record per step, and the contradictions are
 * judged only after the last event has been seen. Events must stay in output order, because an
 * error or violation counts against executeAction only once that step's call event has been read.
 */
#include "controller_sim_test/RunConsistency.h"

#include <map>
#include <sstream>
#include <utility>

#include "event/Verdict.h"

namespace controller_sim_test {

using nlohmann::json;

std::vector<json> eventsOf(const std::string& out, std::vector<std::string>& unparsed) {
    std::vector<json> events;
    std::istringstream lines(out);
    std::string line;
    while (std::getline(lines, line)) {
        // With exceptions off, a malformed or blank line yields a discarded value instead of
        // throwing, so it lands in `unparsed`.
        json event = json::parse(line, nullptr, false);
        if (event.is_discarded() || !event.is_object()) {
            unparsed.push_back(line);
        } else {
            events.push_back(std::move(event));
        }
    }
    return events;
}

bool flag(const json& event, const char* key, bool absent) {
    const auto found = event.find(key);
    return found != event.end() && found->is_boolean() ? found->get<bool>() : absent;
}

namespace {

// What the events of a run say about each step's executeAction.
struct StepEvents {
    bool executeCalled = false;
    bool executeRaised = false;
    int completions = 0;
    // Stays empty when no summary names the step, which then fails the "reported" comparison.
    std::string summaryCompletion;
};

}  // namespace

std::vector<std::string> inconsistencies(const std::vector<json>& events, int exitCode) {
    std::vector<std::string> problems;
    std::map<int, StepEvents> steps;
    bool lifecycleFailed = false;
    // Looking up a step here may create an empty record; that is harmless, since a step with no
    // call and no completions passes both checks below.
    for (const json& event : events) {
        const std::string type = text(event, "type");
        const int step = number(event, "step");
        if (type == "call" && text(event, "operation") == "executeAction") {
            steps[step].executeCalled = true;
        } else if (steps[step].executeCalled &&
                   ((type == "error" &&
                     text(event, "text").rfind("executeAction raised", 0) == 0) ||
                    type == "violation")) {
            // Raised out of executeAction, or a contract violation inside it.
            steps[step].executeRaised = true;
        } else if (type == "completion") {
            // Credited to the step named by `of_step`, not to the event's own `step`, so a
            // completion logged during step 3 with `of_step` 2 counts for step 2.
            ++steps[number(event, "of_step")].completions;
        } else if (type == "summary") {
            steps[number(event, "of_step")].summaryCompletion = text(event, "completion");
        } else if (type == "error" && event.contains("callback")) {
            lifecycleFailed = true;
        }
    }
    for (const auto& [index, step] : steps) {
        const std::string which = "step " + std::to_string(index);
        const bool returned = step.executeCalled && !step.executeRaised;
        // Two completions with a "reported" summary fail here, and so does one completion without
        // that summary.
        if (returned && (step.completions != 1 || step.summaryCompletion != "reported")) {
            problems.push_back(
                which + ": executeAction returned, but " + std::to_string(step.completions) +
                " completion(s) ran; the summary says '" + step.summaryCompletion + "'");
        }
        if (!returned && step.completions != 0) {
            problems.push_back(which + ": " +
                               (step.executeCalled ? "executeAction raised" : "nothing executed") +
                               ", yet " + std::to_string(step.completions) + " completion(s) ran");
        }
    }
    // Checked in one direction only: a failed callback with another exit code is not reported.
    if (exitCode == controller_sim::exitCodeOf(controller_sim::Verdict::pluginFailed) &&
        !lifecycleFailed) {
        problems.emplace_back("exit 3 without a failed lifecycle callback");
    }
    return problems;
}

}  // namespace controller_sim_test
