/*
 * Derives the list of behaviours a scenario can reach from the model of the procedures, and names
 * what a run did in the same words. addProcedure takes the model's fault cases, passes them
 * through executionOutcome and faultSiteBehaviour to get names, and keeps for each name the keys
 * that first reach it. The coverage tracker calls the same naming functions on what it observes,
 * so names from the list and from events match as strings. A change of wording must therefore go
 * through these functions, or the two sides stop matching.
 */
#include "coverage/Behaviours.h"

#include <algorithm>
#include <map>
#include <set>
#include <utility>

#include "simulated_controller/ExceptionKind.h"
#include "simulated_controller/Operation.h"
#include "standin/lumo/Control.h"

namespace controller_sim {

using simulated_controller::ExceptionKind;
using simulated_controller::exceptionKindName;
using simulated_controller::isAccessor;
using simulated_controller::operationName;

namespace {

namespace model = procedures_model;

constexpr const char* kExecuteAction = "executeAction";
constexpr const char* kLifecycle = "lifecycle";
constexpr int kErrorCode = 5;  // what a BootUDException of a hint carries

// The lifecycle callbacks that run an operation of the model; every other
// callback calls no server.
struct CallbackOperation {
    const char* callback;
    const model::Procedure& (*operation)();
};
const CallbackOperation kCallbackOperations[] = {
    {"connectModule", model::connect},
    {"disconnectModule", model::disconnect},
};

// The contract checks that no scenario reaches, and why.
struct CheckOutOfReach {
    const model::Procedure& (*procedure)();
    // Compared as a whole with the model's message, so a check reworded in the model no longer
    // matches its row and is then listed as reachable.
    const char* message;
    const char* reason;
};
const CheckOutOfReach kChecksOutOfReach[] = {
    {model::start, "pre-condition failure: !mActionDone",
     "evaluateState answers 0 while done is set and restart required is clear, so no "
     "executeAction follows; with restart required set, the start's first check fails first"},
    {model::start,
     "post-condition failure: (mActionDoneRestartRequired && !mActionDone) || "
     "(!mActionDoneRestartRequired && mActionDone) || (!mActionDoneRestartRequired && "
     "!mActionDone)",
     "the start begins with both flags clear, as its pre-conditions hold them, and sets at "
     "most done, which the check allows"},
};

// Procedures are told apart by address, which relies on model functions such as start returning a
// reference to the same object at each call. The message must match too, so the other checks of
// that procedure stay in the list.
bool checkOutOfReach(const model::Procedure& procedure, const std::string& message) {
    return std::any_of(std::begin(kChecksOutOfReach), std::end(kChecksOutOfReach),
                       [&](const CheckOutOfReach& row) {
                           return &row.procedure() == &procedure && message == row.message;
                       });
}

std::string prefixed(const std::string& area, const std::string& what) {
    return area + ": " + what;
}

std::string faultAt(model::Call call) { return std::string("fault at ") + operationName(call); }

// The smallest scenario in which `procedure` runs: its steps as keys, and
// the calls the run makes before it, which a fault's `call` counts too.
struct HintScenario {
    std::string steps;  // empty: any
    std::vector<model::Call> before;
};

// Collects the earlier calls by asking the model instead of naming them, so a changed procedure
// shifts the call numbers in the hints by itself. Connecting comes before everything but connect
// itself, and an executeAction also has an evaluation in front of it.
HintScenario hintScenario(const model::Procedure& procedure) {
    std::vector<model::Call> before = model::expect(model::connect(), model::Situation{}).calls;
    // Appends the calls an evaluation makes with default flags: decide gives the decision,
    // evaluationOf the procedure for it, and expect its calls.
    const auto evaluating = [&before](int transition, bool started, bool required) {
        const std::vector<model::Call> asked =
            model::expect(model::evaluationOf(model::decide(transition, {}, started, required)),
                          model::Situation{})
                .calls;
        before.insert(before.end(), asked.begin(), asked.end());
    };
    switch (procedure.operation) {
        case model::ClientOperation::connect:
            return {"", {}};
        case model::ClientOperation::disconnect:
            return {"", before};
        case model::ClientOperation::evaluateState:
            return {"[[step]] transition = 0, [controller] application_started = true", before};
        case model::ClientOperation::executeAction:
            break;
    }
    if (procedure.installRequired) {
        // The evaluation must use the same transition and answer as the keys returned below,
        // otherwise the calls counted would not be those of the scenario described.
        evaluating(2, false, true);
        return {"[[step]] transition = 2, [controller] install_required = true", before};
    }
    evaluating(0, false, false);
    return {"[[step]] transition = 0, [controller] install_required = false, esw_installed = true",
            before};
}

// A fault of `procedure` as a scenario writes it.
std::string faultKey(const model::ArmedFault& fault, const HintScenario& scenario) {
    std::string key = std::string("[[fault]] operation = \"") + operationName(fault.call) +
                      "\", raise = \"" + exceptionKindName(fault.raise.kind) + "\"";
    if (fault.raise.kind == ExceptionKind::bootUD) {
        key += ", error_code = " + std::to_string(kErrorCode);
    }
    // A scenario counts calls from the start of the run, the model from the start of the
    // procedure. With nth 1 and two uses in `before` the key says call = 3; with none the result
    // is 1 and the key is left out.
    const auto call =
        fault.nth + std::count(scenario.before.begin(), scenario.before.end(), fault.call);
    if (call > 1) {
        key += ", call = " + std::to_string(call);
    }
    return key;
}

// The faults of a case in the order they are raised: a handler's trigger
// before the fault inside the handler.
std::vector<model::ArmedFault> inRaiseOrder(const model::FaultCase& fault) {
    // The model holds the fault inside the handler first, so the list is copied backwards: {inner,
    // trigger} becomes {trigger, inner}. A single fault comes out unchanged.
    return {fault.faults.rbegin(), fault.faults.rend()};
}

// The faults, in the order they are raised, and the steps that run them.
std::string faultKeys(const std::vector<model::ArmedFault>& faults,
                      const model::Procedure& procedure) {
    const HintScenario scenario = hintScenario(procedure);
    std::string keys;
    for (const model::ArmedFault& fault : faults) {
        keys += (keys.empty() ? "" : ", then ") + faultKey(fault, scenario);
    }
    // Without steps the hint is the faults alone, since any run will do. Otherwise two faults read
    // as the first, then the second, then the steps after a semicolon.
    return scenario.steps.empty() ? keys : keys + "; with " + scenario.steps;
}

// Tells whether the fault falls in the calls executeAction makes before the chosen procedure. If
// the entry uses an operation once, use 1 is in the entry and use 2 is in the procedure. For the
// other client operations the answer is false.
bool inEntry(const model::Procedure& procedure, const model::ArmedFault& fault) {
    const auto uses =
        std::count_if(procedure.entry.begin(), procedure.entry.end(),
                      [&](const model::ProcedureStep& step) { return step.call == fault.call; });
    return procedure.operation == model::ClientOperation::executeAction && fault.nth <= uses;
}

// A call that the procedure makes only at its end, after the work and its
// checks: the completion's post.
bool atExit(const model::Procedure& procedure, const model::ArmedFault& fault) {
    // A step without a call holds an empty optional, which compares unequal to any operation and
    // so does not count.
    const auto calls = [&fault](const std::vector<model::ProcedureStep>& steps) {
        return std::any_of(steps.begin(), steps.end(), [&](const model::ProcedureStep& step) {
            return step.call == fault.call;
        });
    };
    bool elsewhere = calls(procedure.entry) || calls(procedure.before) ||
                     calls(procedure.guarded) || calls(procedure.after);
    for (const model::Handler& handler : procedure.handlers) {
        // A handler builds its steps for a given error code, so one has to be supplied here
        // although just the calls matter.
        elsewhere = elsewhere || calls(handler.steps(kErrorCode));
    }
    // A call that also occurs earlier is ruled out, because the operation alone would not tell
    // whether the fault came before or after the work.
    return calls(procedure.exit) && !elsewhere;
}

// Null means the procedure lets this type escape. The pointer refers into the procedure, so it is
// valid no longer than the procedure is.
const model::Handler* handlerFor(const model::Procedure& procedure, model::Handled type) {
    for (const model::Handler& handler : procedure.handlers) {
        if (handler.type == type) {
            return &handler;
        }
    }
    return nullptr;
}

// A representative case of a row of the decision table, as scenario keys.
std::string decisionHint(std::size_t row) {
    // The first combination that falls in the row wins, so the loop order picks the example.
    // Within a transition both flags are tried clear, then done alone, then restart required,
    // which prefers a hint that needs no earlier steps.
    for (const int transition : {0, 2, 1}) {
        for (const bool restart : {false, true}) {
            for (const bool done : {false, true}) {
                for (const bool started : {false, true}) {
                    for (const bool required : {false, true}) {
                        const model::Flags flags{done, restart};
                        if (model::decisionRowOf(transition, flags, started, required) != row) {
                            continue;
                        }
                        const model::Decision decision =
                            model::decide(transition, flags, started, required);
                        std::string hint = "[[step]] transition = " + std::to_string(transition);
                        std::string controller;
                        // Writes the section name ahead of the first key and a plain comma ahead
                        // of the next, as in ", [controller] application_started = false,
                        // install_required = true".
                        const auto answer = [&controller](const char* key, bool value) {
                            controller += (controller.empty() ? ", [controller] " : ", ") +
                                          std::string(key) + (value ? " = true" : " = false");
                        };
                        // An answer is written just when the decision asks for it; the other
                        // values of the loop would be noise in the hint.
                        if (decision.asksApplicationStarted) {
                            answer("application_started", started);
                        }
                        if (decision.asksInstallRequired) {
                            answer("install_required", required);
                        }
                        hint += controller;
                        // Restart required is tested first, so a case with both flags set is
                        // described by the upgrade alone.
                        if (restart) {
                            hint += "; after an upgrade (restart required set), without a restart";
                        } else if (done) {
                            hint +=
                                "; after a start of the application (done set), without a reset";
                        }
                        return hint;
                    }
                }
            }
        }
    }
    // No combination falls in the row, so its behaviour is listed with an empty hint.
    return "";
}

std::string completionHint(const model::Procedure& procedure) {
    return hintScenario(procedure).steps;
}

std::string contractHint(const model::Procedure& procedure, const std::string& message) {
    return std::string("a step that runs the ") + procedure.name +
           " while the flags fail the check: [[step]] contract_violation = \"" + message + "\"";
}

// The outcomes of an executeAction procedure, the fault sites and how the
// model's fault table reaches each.
void addProcedure(std::vector<Behaviour>& all, const model::Procedure& procedure) {
    const std::string area = procedure.name;
    const std::vector<model::FaultCase> cases = model::faultsAtEveryCall(procedure);
    // The first case that reaches each name, to say how to reach it.
    std::map<std::string, std::string> hints;
    // A vector with a search before each insertion keeps the sites in the model's order and
    // without duplicates, which a set would not.
    std::vector<std::string> sites;
    // A hint by first uses of server calls where one reaches it: the easiest to write.
    std::vector<const model::FaultCase*> easiestFirst;
    // Two passes split the cases and keep their order within each group: first those whose faults
    // are all first uses of operations other than accessors, then the rest.
    for (const bool easy : {true, false}) {
        for (const model::FaultCase& fault : cases) {
            const bool plain = std::all_of(
                fault.faults.begin(), fault.faults.end(),
                [](const model::ArmedFault& f) { return f.nth == 1 && !isAccessor(f.call); });
            if (plain == easy) {
                easiestFirst.push_back(&fault);
            }
        }
    }
    // Takes the list by value because it removes the last fault. That one is the fault to locate,
    // and those left are the ones raised before it.
    const auto siteOf = [&procedure](std::vector<model::ArmedFault> raised) {
        const model::ArmedFault last = raised.back();
        raised.pop_back();
        return faultSiteBehaviour(procedure, model::Situation{}, raised, last);
    };
    for (const model::FaultCase& fault : cases) {
        const std::string site = siteOf(inRaiseOrder(fault));
        if (std::find(sites.begin(), sites.end(), site) == sites.end()) {
            sites.push_back(site);
        }
    }
    for (const model::FaultCase* fault : easiestFirst) {
        const std::vector<model::ArmedFault> raised = inRaiseOrder(*fault);
        // emplace leaves an existing entry alone, so the first case in easiest-first order
        // supplies the hint for a name.
        hints.emplace(siteOf(raised), faultKeys(raised, procedure));
        // A fault in the entry stops executeAction before a procedure is chosen, so it says
        // nothing about how this procedure ends.
        if (procedure.operation == model::ClientOperation::executeAction &&
            !inEntry(procedure, raised.front())) {
            hints.emplace(executionOutcome(procedure, model::Situation{}, raised),
                          faultKeys(raised, procedure));
        }
    }
    const auto add = [&](const std::string& name, const std::string& hint) {
        // The area is the text before the first colon, so "upgrade: completes" belongs to
        // "upgrade".
        all.push_back({name.substr(0, name.find(':')), name, hint});
    };
    if (procedure.operation == model::ClientOperation::executeAction) {
        add(prefixed(area, "completes"), completionHint(procedure));
        // These names come from the exception kinds and the handlers, not from the fault cases. A
        // name that no case reached is still listed, with the empty hint that operator[] creates.
        for (const model::Raise& raise : model::exceptionKinds()) {
            if (handlerFor(procedure, raise.handled) != nullptr) {
                const std::string name =
                    prefixed(area, exceptionKindName(raise.kind) + std::string(" handled"));
                add(name, hints[name]);
            }
        }
        // Kinds that have a handler are listed here too, since one raised inside a handler is not
        // taken by another and escapes.
        for (const model::Raise& raise : model::exceptionKinds()) {
            const std::string name =
                prefixed(area, exceptionKindName(raise.kind) + std::string(" escapes"));
            add(name, hints[name]);
        }
        // The table that filters here also fills outOfReach, so a check lands in one of the two
        // lists and not in both.
        for (const model::Check& check : procedure.preconditions) {
            if (!checkOutOfReach(procedure, check.message)) {
                add(contractBehaviour(procedure.name, check.message),
                    contractHint(procedure, check.message));
            }
        }
        if (procedure.postcondition &&
            !checkOutOfReach(procedure, procedure.postcondition->message)) {
            add(contractBehaviour(procedure.name, procedure.postcondition->message),
                contractHint(procedure, procedure.postcondition->message));
        }
    }
    for (const std::string& site : sites) {
        // Sites in the entry carry the area of executeAction and not of this procedure.
        // addExecuteActionSites lists them, and adding them here as well would repeat them for
        // both procedures.
        if (site.rfind(area + ":", 0) == 0) {
            add(site, hints[site]);
        }
    }
}

// executeAction's own question, the same before either procedure.
void addExecuteActionSites(std::vector<Behaviour>& all) {
    std::set<model::Call> seen;
    for (const model::ProcedureStep& step : model::upgrade().entry) {
        // The name of a site holds no use number, so a call repeated in the entry would give the
        // same name twice; insert reports whether the call is new.
        if (step.call && seen.insert(*step.call).second) {
            // The kind raised does not show in the name of the site, so the first one serves as
            // the example.
            all.push_back(
                {kExecuteAction, prefixed(kExecuteAction, faultAt(*step.call)),
                 faultKeys({{*step.call, 1, model::exceptionKinds().front()}}, model::upgrade())});
        }
    }
}

void addLifecycle(std::vector<Behaviour>& all) {
    for (const vorn::standin::lumo::Callback callback : vorn::standin::lumo::lifecycleOrder()) {
        const std::string name = vorn::standin::lumo::callbackName(callback);
        if (const model::Procedure* operation = operationOfCallback(name)) {
            // Failing the first call is enough to make the callback fail. front requires that the
            // operation makes at least one call.
            const model::Call first = model::expect(*operation, model::Situation{}).calls.front();
            all.push_back({kLifecycle, lifecycleBehaviour(name),
                           faultKeys({{first, 1, model::exceptionKinds().front()}}, *operation)});
        }
    }
}

}  // namespace

const std::vector<Behaviour>& behaviours() {
    // The lambda initialises a static local, so it runs once even with several threads, and later
    // calls get the same list. The order of the additions is the order in which coverage is
    // reported.
    static const std::vector<Behaviour> all = [] {
        std::vector<Behaviour> list;
        for (std::size_t row = 0; row < model::decisionRowNames().size(); ++row) {
            list.push_back({"evaluateState", decisionBehaviour(row), decisionHint(row)});
        }
        addProcedure(list, model::evaluateStateAsksBoth());
        addExecuteActionSites(list);
        addProcedure(list, model::upgrade());
        addProcedure(list, model::start());
        addLifecycle(list);
        addProcedure(list, model::connect());
        addProcedure(list, model::disconnect());
        return list;
    }();
    return all;
}

const std::vector<OutOfReach>& outOfReach() {
    static const std::vector<OutOfReach> all = [] {
        std::vector<OutOfReach> list;
        for (const CheckOutOfReach& row : kChecksOutOfReach) {
            list.push_back({contractBehaviour(row.procedure().name, row.message), row.reason});
        }
        for (const vorn::standin::lumo::Callback callback : vorn::standin::lumo::lifecycleOrder()) {
            const std::string name = vorn::standin::lumo::callbackName(callback);
            // This is the opposite of the test in addLifecycle, so each callback of the lifecycle
            // order is in exactly one of the two lists.
            if (operationOfCallback(name) == nullptr) {
                list.push_back({lifecycleBehaviour(name),
                                "the callback calls no server, so no fault makes it fail"});
            }
        }
        return list;
    }();
    return all;
}

const model::Procedure* operationOfCallback(const std::string& callback) {
    for (const CallbackOperation& row : kCallbackOperations) {
        if (callback == row.callback) {
            return &row.operation();
        }
    }
    return nullptr;
}

std::string decisionBehaviour(std::size_t row) {
    // at throws std::out_of_range for a row beyond the table instead of reading past it.
    return "evaluateState: " + model::decisionRowNames().at(row);
}

std::string contractBehaviour(const char* procedure, const std::string& message) {
    return prefixed(procedure, message);
}

std::string lifecycleBehaviour(const std::string& callback) {
    return prefixed(kLifecycle, callback + " fails");
}

// The faults are a copy that may be shortened. One fault that a handler takes gives a run that
// returns, named after that fault as handled. If a second fault is then raised inside the handler,
// the run does not return, and the name takes the kind of the second as escaping.
std::string executionOutcome(const model::Procedure& procedure, const model::Situation& situation,
                             std::vector<model::ArmedFault> faults) {
    if (!faults.empty() && atExit(procedure, faults.back())) {
        faults.pop_back();  // the work was done; its completion could not be posted
    }
    if (faults.empty()) {
        return prefixed(procedure.name, "completes");
    }
    // Handlers do not nest: a run that returns had its first fault handled;
    // one that does not let its last one out.
    const bool returned = model::expect(procedure, situation, faults).outcome.returned();
    const model::Raise& raise = returned ? faults.front().raise : faults.back().raise;
    return prefixed(procedure.name, exceptionKindName(raise.kind) +
                                        std::string(returned ? " handled" : " escapes"));
}

std::string faultSiteBehaviour(const model::Procedure& procedure, const model::Situation& situation,
                               const std::vector<model::ArmedFault>& before,
                               const model::ArmedFault& fault) {
    // Checked first, because a site in the entry belongs to executeAction whichever procedure
    // follows.
    if (inEntry(procedure, fault)) {
        return prefixed(kExecuteAction, faultAt(fault.call));
    }
    // With no earlier fault no handler can be running, so the site is in the procedure itself.
    const model::Handler* handler =
        before.empty() ? nullptr : handlerFor(procedure, before.front().raise.handled);
    if (handler != nullptr) {
        // The handler's calls follow the call that raised what it takes.
        const std::vector<model::Site> sites =
            model::sitesOf(model::expect(procedure, situation, before).calls);
        const auto trigger = std::find(sites.begin(), sites.end(),
                                       model::Site{before.front().call, before.front().nth});
        const auto at = std::find(sites.begin(), sites.end(), model::Site{fault.call, fault.nth});
        // The steps depend on the code the trigger carried, so the count is made with that code
        // and not with the fixed one used for hints.
        const std::vector<model::ProcedureStep> steps = handler->steps(before.front().raise.code);
        const auto calls =
            std::count_if(steps.begin(), steps.end(),
                          [](const model::ProcedureStep& s) { return s.call.has_value(); });
        // With the trigger at position 3 and a handler of two calls, positions 4 and 5 are in the
        // handler and 6 is past it. The tests against end come first, since a distance to a site
        // that was not found means nothing.
        if (trigger != sites.end() && at != sites.end() && at > trigger && at - trigger <= calls) {
            return prefixed(procedure.name, faultAt(fault.call) + " in the " +
                                                exceptionKindName(before.front().raise.kind) +
                                                " handler");
        }
    }
    return prefixed(procedure.name, faultAt(fault.call));
}

}  // namespace controller_sim
