#pragma once

// The behaviours of the action that a run can reach, listed from the model
// of the procedures, so that a behaviour added to the model is one here at
// once: each row of evaluateState's decision, each outcome of the firmware
// upgrade and of the start application, each contract check, each
// lifecycle callback failing, and each fault site.

#include <string>
#include <vector>

namespace controller_sim {

/// What part of the action a behaviour belongs to.
enum class BehaviourArea { decision, outcome, contract, lifecycle, faultSite };

/// The area's name in the coverage event: "decision", "fault-site", ...
const char* behaviourAreaName(BehaviourArea area);

struct Behaviour {
    BehaviourArea area;
    std::string name;  // unique over every area
};

/// Every behaviour, area by area, in the model's order.
const std::vector<Behaviour>& behaviours();

// The names the classifier gives what it saw; each is one of behaviours().
std::string decisionBehaviour(std::size_t row);
std::string outcomeBehaviour(const char* procedure, const std::string& faultKind, bool handled);
std::string completionBehaviour(const char* procedure);
std::string contractBehaviour(const char* procedure, const std::string& message);
std::string lifecycleBehaviour(const std::string& callback);
/// `handler` is the fault kind whose handler was running, or empty.
std::string faultSiteBehaviour(const char* procedure, const char* method,
                               const std::string& handler);

}  // namespace controller_sim
