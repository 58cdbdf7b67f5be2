/*
 * Plays a Procedure against a Situation and armed faults and returns the Expectation. expect fixes
 * the order of the step lists and checks, and the first escape or failed check ends the run. A
 * single Run carries flags, events and use counts through all the lists, so the numbering of calls
 * continues into handlers. sitesOf applies the same numbering to a finished list of calls, which
 * is why a site found in one run can be armed as a fault in the next.
 */
#include "procedures_model/Interpreter.h"

#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace procedures_model {

bool operator==(const Flags& a, const Flags& b) {
    return a.actionDone == b.actionDone && a.restartRequired == b.restartRequired;
}

bool operator!=(const Flags& a, const Flags& b) { return !(a == b); }

std::ostream& operator<<(std::ostream& out, const Flags& flags) {
    return out << "{mActionDone=" << flags.actionDone
               << ", mActionDoneRestartRequired=" << flags.restartRequired << "}";
}

namespace {

// Walks the steps of one operation, counting the uses of each call, until a
// fault is due or a check fails.
class Run {
public:
    Run(const Situation& situation, const std::vector<ArmedFault>& faults)
        : mSituation(situation), mFaults(faults) {
        mResult.flags = situation.flags;
    }

    // Runs `steps`; the raise that a due fault makes, or nothing.
    std::optional<Raise> steps(const std::vector<ProcedureStep>& steps) {
        // Within a step the order is event, call count, fault, then results. A step that raises
        // therefore leaves its log line and its call, but not its told value, its effect or
        // `posted`.
        for (const ProcedureStep& step : steps) {
            if (!step.event.empty() && (mSituation.trace || !step.trace)) {
                mResult.events.push_back(step.event);
            }
            if (step.call) {
                mResult.calls.push_back(*step.call);
                // A new map entry starts at 0 and is incremented before the comparison, so nth
                // counts from 1: the second getConfigServer matches a fault with nth 2.
                const int nth = ++mUses[*step.call];
                for (const ArmedFault& fault : mFaults) {
                    if (fault.call == *step.call && fault.nth == nth) {
                        mResult.events.push_back(std::string("raise at ") + callName(fault.call));
                        return fault.raise;
                    }
                }
                if (*step.call == Call::post) {
                    mResult.posted = true;
                }
            }
            // A later step overwrites an earlier one, so the result holds the last value told.
            if (step.tellsInstallRequired) {
                mResult.toldInstallRequired = step.tellsInstallRequired;
            }
            apply(step.effect);
        }
        return std::nullopt;
    }

    // False when `check` fails with checks on: the operation ends in fatal.
    bool check(const Check& check) {
        if (!mSituation.checks || check.holds(mResult.flags)) {
            return true;
        }
        mResult.events.push_back(std::string("contract ") + check.message);
        mResult.outcome = {OutcomeKind::contractViolation, std::nullopt, 0, check.message};
        return false;
    }

    // Flags, events and calls stay as far as the run got; only the outcome is taken from the
    // raise.
    Expectation escaped(const Raise& raise) {
        mResult.outcome = raise.escapes;
        return mResult;
    }
    // For use after a failed check, which has already set the outcome.
    Expectation result() const { return mResult; }
    // Without an argument the outcome is the default one, a normal return.
    Expectation ended(Outcome outcome = {}) {
        mResult.outcome = std::move(outcome);
        return mResult;
    }

private:
    void apply(Effect effect) {
        switch (effect) {
            case Effect::none:
                break;
            case Effect::setDone:
                mResult.flags.actionDone = true;
                break;
            case Effect::setRestart:
                mResult.flags.restartRequired = true;
                break;
            case Effect::clearBoth:
                mResult.flags = {};
                break;
        }
    }

    // Both are references, so the situation and the faults must outlive the Run, as they do inside
    // expect.
    const Situation& mSituation;
    const std::vector<ArmedFault>& mFaults;
    std::map<Call, int> mUses;
    Expectation mResult;
};

// Returns null when no handler of this procedure takes the type; the caller then lets the raise
// escape.
const Handler* handlerFor(const Procedure& p, Handled type) {
    for (const Handler& handler : p.handlers) {
        if (handler.type == type) {
            return &handler;
        }
    }
    return nullptr;
}

}  // namespace

Expectation expect(const Procedure& p, const Situation& situation,
                   const std::vector<ArmedFault>& faults) {
    Run run(situation, faults);
    if (const auto raised = run.steps(p.entry)) {
        return run.escaped(*raised);
    }
    for (const Check& check : p.preconditions) {
        if (!run.check(check)) {
            return run.result();
        }
    }
    if (p.needsServerHandles && !situation.connected) {
        // The detail stays empty because the model does not predict the text; outcomeClass removes
        // it from an outcome to be compared.
        return run.ended({OutcomeKind::logicError, std::nullopt, 0, {}});
    }
    if (const auto raised = run.steps(p.before)) {
        return run.escaped(*raised);
    }
    if (const auto raised = run.steps(p.guarded)) {
        const Handler* handler = handlerFor(p, raised->handled);
        if (handler == nullptr) {
            return run.escaped(*raised);
        }
        // The handler's steps run outside the search for handlers, as a C++ catch clause lies
        // outside its own try block: a fault in here escapes even if a sibling handler takes its
        // type. A handler that completes goes on to `after`.
        if (const auto inHandler = run.steps(handler->steps(raised->code))) {
            return run.escaped(*inHandler);
        }
    }
    if (const auto raised = run.steps(p.after)) {
        return run.escaped(*raised);
    }
    // Checked before the exit steps, so a violated postcondition means that nothing is posted.
    if (p.postcondition && !run.check(*p.postcondition)) {
        return run.result();
    }
    if (const auto raised = run.steps(p.exit)) {
        return run.escaped(*raised);
    }
    return run.ended();
}

// Numbers each call by its own earlier uses: getConfigServer, isEswInstallRequired,
// getConfigServer becomes 1, 1, 2.
std::vector<Site> sitesOf(const std::vector<Call>& calls) {
    std::map<Call, int> uses;
    std::vector<Site> sites;
    sites.reserve(calls.size());
    for (const Call call : calls) {
        sites.emplace_back(call, ++uses[call]);
    }
    return sites;
}

// Drops the text of a logic error only; the details of the other kinds still take part in a
// comparison.
Outcome outcomeClass(Outcome outcome) {
    if (outcome.kind == OutcomeKind::logicError) {
        outcome.detail.clear();
    }
    return outcome;
}

}  // namespace procedures_model
