/*
 * Builds the list of behaviours by walking the procedures model, and makes each name with the same
 * public functions that others use to name what a run did. A name is the key that ties the two
 * together, so wording changed inside one of those functions changes on both sides at once, while
 * a name put together elsewhere would match nothing.
 */
#include "coverage/Behaviours.h"

#include <algorithm>
#include <set>

#include "procedures_model/Procedures.h"
#include "simulated_controller/NamedValues.h"
#include "standin/lumo/Control.h"

namespace controller_sim {
namespace {

namespace model = procedures_model;

constexpr NamedValue<BehaviourArea> kAreas[] = {
    {"decision", BehaviourArea::decision},    {"outcome", BehaviourArea::outcome},
    {"contract", BehaviourArea::contract},    {"lifecycle", BehaviourArea::lifecycle},
    {"fault-site", BehaviourArea::faultSite},
};

// Matches on the handler's type, not on a single fault kind: kinds that share a type are all taken
// by one handler.
bool handles(const model::Procedure& procedure, model::Handled handled) {
    return std::any_of(procedure.handlers.begin(), procedure.handlers.end(),
                       [handled](const model::Handler& h) { return h.type == handled; });
}

const char* kindName(const model::Raise& raise) { return faultKindName(raise.kind); }

// Adds the completion, then one entry for each kind that has a handler, then one for every kind
// escaping. With 5 kinds of which 2 are handled, that makes 1 + 2 + 5 = 8 outcomes.
void addOutcomes(std::vector<Behaviour>& all, const model::Procedure& procedure) {
    all.push_back({BehaviourArea::outcome, completionBehaviour(procedure.name)});
    // A kind that a handler takes still escapes when it is raised outside
    // the guarded part.
    for (const model::Raise& raise : model::faultKinds()) {
        if (handles(procedure, raise.handled)) {
            all.push_back(
                {BehaviourArea::outcome, outcomeBehaviour(procedure.name, kindName(raise), true)});
        }
    }
    for (const model::Raise& raise : model::faultKinds()) {
        all.push_back(
            {BehaviourArea::outcome, outcomeBehaviour(procedure.name, kindName(raise), false)});
    }
}

// The check's message becomes part of the name, so messages must differ within a procedure for the
// names to stay unique.
void addChecks(std::vector<Behaviour>& all, const model::Procedure& procedure) {
    for (const model::Check& check : procedure.preconditions) {
        all.push_back({BehaviourArea::contract, contractBehaviour(procedure.name, check.message)});
    }
    if (procedure.postcondition) {
        all.push_back({BehaviourArea::contract,
                       contractBehaviour(procedure.name, procedure.postcondition->message)});
    }
}

// The sites of the model's fault table, whatever kind is raised there.
void addFaultSites(std::vector<Behaviour>& all, const model::Procedure& procedure) {
    // Cases that differ only in the kind raised at a call get the same name, since that kind is
    // left out of it; the set lets the first one through.
    std::set<std::string> seen;
    for (const model::FaultCase& fault : model::faultsAtEveryCall(procedure)) {
        const model::ArmedFault& site = fault.faults.front();
        // The first fault gives the call. A second one, when present, gives the kind whose handler
        // the call belongs to, so one fault yields "P: fault at M" and two yield "P: fault at M in
        // the K handler".
        const std::string handler = fault.faults.size() > 1 ? kindName(fault.faults[1].raise) : "";
        std::string name = faultSiteBehaviour(procedure.name, model::callName(site.call), handler);
        // insert copies the name, which leaves it free to be moved into the list.
        if (seen.insert(name).second) {
            all.push_back({BehaviourArea::faultSite, std::move(name)});
        }
    }
}

}  // namespace

const char* behaviourAreaName(BehaviourArea area) { return nameOf(kAreas, area); }

// The list is built once, on the first call, and later calls return the same vector.
const std::vector<Behaviour>& behaviours() {
    static const std::vector<Behaviour> all = [] {
        std::vector<Behaviour> list;
        for (std::size_t row = 0; row < model::decisionRowNames().size(); ++row) {
            list.push_back({BehaviourArea::decision, decisionBehaviour(row)});
        }
        // Outcomes and checks have separate loops over the same two procedures, because a single
        // loop would mix the areas and break the area by area order.
        for (const model::Procedure* procedure : {&model::upgrade(), &model::start()}) {
            addOutcomes(list, *procedure);
        }
        for (const model::Procedure* procedure : {&model::upgrade(), &model::start()}) {
            addChecks(list, *procedure);
        }
        for (const vorn::standin::lumo::Callback callback : vorn::standin::lumo::lifecycleOrder()) {
            list.push_back({BehaviourArea::lifecycle,
                            lifecycleBehaviour(vorn::standin::lumo::callbackName(callback))});
        }
        // Fault sites come from every procedure in operations(), not just from the two named
        // above.
        for (const model::Procedure* procedure : model::operations()) {
            addFaultSites(list, *procedure);
        }
        return list;
    }();
    return all;
}

// Rows count from 0, and at() throws for a row past the table instead of naming a behaviour that
// doesn't exist.
std::string decisionBehaviour(std::size_t row) {
    return "evaluateState: " + model::decisionRowNames().at(row);
}

std::string outcomeBehaviour(const char* procedure, const std::string& faultKind, bool handled) {
    return std::string(procedure) + ": " + faultKind + (handled ? " handled" : " escapes");
}

std::string completionBehaviour(const char* procedure) {
    return std::string(procedure) + ": completes";
}

// Nothing marks this as a check, so a message reading "completes" would collide with
// completionBehaviour().
std::string contractBehaviour(const char* procedure, const std::string& message) {
    return std::string(procedure) + ": " + message;
}

std::string lifecycleBehaviour(const std::string& callback) {
    return "lifecycle: " + callback + " fails";
}

std::string faultSiteBehaviour(const char* procedure, const char* method,
                               const std::string& handler) {
    return std::string(procedure) + ": fault at " + method +
           (handler.empty() ? "" : " in the " + handler + " handler");
}

}  // namespace controller_sim
