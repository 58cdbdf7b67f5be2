/*
 * Follows the events of a run and works out which behaviours it reached. Controller calls and
 * lifecycle callbacks open a context, the server calls inside it supply answers and faults, and
 * opening the next context closes an execution by asking the model how it ended. The tracker
 * carries the action's flags from one execution to the next through the model, so events must
 * arrive in the order they happened. reached closes the last execution, and the report compares
 * the names with the full list.
 */
#include "coverage/Coverage.h"

#include <algorithm>
#include <variant>

#include "coverage/Behaviours.h"
#include "output/EventText.h"
#include "standin/lang/Control.h"

namespace controller_sim {

using simulated_controller::Arguments;
using simulated_controller::isAccessor;
using simulated_controller::Operation;

namespace {

namespace model = procedures_model;

// Empty when the call returned nothing, returned no value or returned another type, so a caller
// can tell a missing answer from false.
std::optional<bool> boolResult(const ServerCallEvent& call) {
    const bool* answer = call.returned != nullptr && call.returned->value
                             ? std::get_if<bool>(&*call.returned->value)
                             : nullptr;
    return answer != nullptr ? std::optional<bool>(*answer) : std::nullopt;
}

// Falls back to 0 when there is no argument or the first one is not a 64-bit integer.
std::int64_t firstArgument(const Arguments& arguments) {
    const std::int64_t* first =
        arguments.empty() ? nullptr : std::get_if<std::int64_t>(&arguments.front());
    return first != nullptr ? *first : 0;
}

// The model's exception of the kind a call raised, forced or the server's own.
std::optional<model::Raise> raiseOf(const RaisedException& raised) {
    for (const model::Raise& raise : model::exceptionKinds()) {
        if (raised.kind == raise.kind) {
            return raise;
        }
    }
    // A kind the model does not know gives no value, and raised then leaves the call out of the
    // classification.
    return std::nullopt;
}

// The use of an accessor that raised: accessors are not in the events, so
// the model's calls say which use follows the `logged` calls seen so far.
int accessorUse(const std::vector<Operation>& modelCalls, int logged, Operation accessor) {
    // Take modelled calls A, x, B, x, where x is the accessor, and two logged calls. The first x
    // is use 1 while one call has been seen; the second is met with two seen, so the result is 2.
    int seen = 0;
    int uses = 0;
    for (const Operation call : modelCalls) {
        if (!isAccessor(call)) {
            if (++seen > logged) {
                break;
            }
        } else if (call == accessor) {
            ++uses;
            if (seen == logged) {
                return uses;
            }
        }
    }
    // No use sits right after the logged calls, so the one following those counted is taken; with
    // none counted that is use 1.
    return uses + 1;
}

}  // namespace

const model::Procedure* CoverageTracker::procedure() const {
    switch (mContext) {
        case Context::evaluation:
            return &model::evaluateStateAsksBoth();
        case Context::execution:
            return mProcedure;
        case Context::lifecycle:
            return mCallbackOperation;
        case Context::none:
            break;
    }
    return nullptr;
}

void CoverageTracker::begin(Context context) {
    // Has to come first, because it reads the procedure, the faults and the violation mark that
    // are cleared below. The flags are not cleared, as they outlast a context.
    finish();
    mContext = context;
    mUses.clear();
    mLoggedCalls = 0;
    mFaults.clear();
    mProcedure = nullptr;
    mStarted = false;
    mRequired = false;
    mViolated = false;
}

model::Situation CoverageTracker::situation() const {
    model::Situation situation;
    situation.flags = mFlags;
    situation.checks = vorn::standin::lang::contractChecks();
    return situation;
}

// Classifies the execution that ends: how the procedure ended, and the flags
// it leaves, by the model.
void CoverageTracker::finish() {
    // An execution that chose no procedure or broke a contract check gets no outcome here, and the
    // flags stay as they were before it.
    if (mContext != Context::execution || mProcedure == nullptr || mViolated) {
        mContext = Context::none;
        return;
    }
    // One situation serves both calls below, so the outcome and the new flags are worked out from
    // the flags held before the execution.
    const model::Situation now = situation();
    mReached.insert(executionOutcome(*mProcedure, now, mFaults));
    mFlags = model::expect(*mProcedure, now, mFaults).flags;
    // Leaving the context makes a second finish do nothing, so an execution is not classified
    // twice.
    mContext = Context::none;
}

void CoverageTracker::observe(const Event& event) {
    // Each event type has its own handler and there is no catch-all, so a new type does not
    // compile until it is placed here.
    std::visit(Overloaded{
                   [this](const CallbackEvent& e) {
                       begin(Context::lifecycle);
                       mCallbackOperation = operationOfCallback(e.callback);
                   },
                   [this](const LifecycleFailedEvent& e) {
                       mReached.insert(lifecycleBehaviour(e.callback));
                   },
                   [this](const ViolationEvent& e) {
                       if (mProcedure != nullptr) {
                           mReached.insert(contractBehaviour(mProcedure->name, e.message));
                       }
                       mViolated = true;
                   },
                   [this](const AnswerEvent&) {
                       // Questions the evaluation did not ask are still false from begin, and the
                       // flags are those left by the last execution or reset.
                       mReached.insert(decisionBehaviour(
                           model::decisionRowOf(mTransition, mFlags, mStarted, mRequired)));
                       mContext = Context::none;
                   },
                   [this](const ControllerCallEvent& e) { controllerCall(e); },
                   [this](const ServerCallEvent& e) { serverCall(e); },
                   // What the classifier does not need.
                   [](const StartEvent&) {},
                   [](const ScenarioEvent&) {},
                   [](const ListedScenarioEvent&) {},
                   [](const LoadEvent&) {},
                   [](const ConfirmationEvent&) {},
                   [](const UnloadEvent&) {},
                   [](const StepEvent&) {},
                   [](const CompletionEvent&) {},
                   [](const RecordEvent&) {},
                   [](const ErrorEvent&) {},
                   [](const WorkerCaughtEvent&) {},
                   [](const ActionRaisedEvent&) {},
                   [](const CompletionTimeoutEvent&) {},
                   [](const NoteEvent&) {},
                   [](const SettingsEvent&) {},
                   [](const StallCutShortEvent&) {},
                   [](const ProgressEvent&) {},
                   [](const FailNthCallEvent&) {},
                   [](const ExpectationEvent&) {},
                   [](const SummaryEvent&) {},
                   [](const CoverageEvent&) {},
                   [](const FaultBuildEvent&) {},
                   [](const ResultEvent&) {},
               },
               event.data);
}

// A call of the controller into the action begins what the run classifies.
void CoverageTracker::controllerCall(const ControllerCallEvent& call) {
    switch (call.call) {
        case ControllerCall::evaluateState:
            begin(Context::evaluation);
            mTransition = static_cast<int>(firstArgument(call.arguments));
            break;
        case ControllerCall::executeAction:
            begin(Context::execution);
            break;
        case ControllerCall::resetAction:
            // begin closes a pending execution, which sets the flags from the model. Clearing them
            // before it would let that result overwrite the reset.
            begin(Context::none);
            mFlags = {};
            break;
    }
}

void CoverageTracker::serverCall(const ServerCallEvent& call) {
    const Operation operation = call.operation;
    // The fault is classified before the call is counted below, because raised adds 1 to the uses
    // so far to number this one.
    if (call.raised) {
        raised(call);
    } else if (const std::optional<bool> answer = boolResult(call)) {
        if (operation == Operation::isEswApplicationStarted) {
            mStarted = *answer;
        } else if (operation == Operation::isEswInstallRequired) {
            mRequired = *answer;
            // The first answer in an execution settles the procedure; a later answer to the same
            // question leaves it alone.
            if (mContext == Context::execution && mProcedure == nullptr) {
                mProcedure = &model::procedureFor(*answer);
            }
        }
    }
    // Accessors stay out of both counts, since accessorUse compares the logged calls with the
    // model's calls that are not accessors.
    if (!isAccessor(operation)) {
        ++mLoggedCalls;
        ++mUses[operation];
    }
}

void CoverageTracker::raised(const ServerCallEvent& call) {
    const Operation operation = call.operation;
    const std::optional<model::Raise> raise = raiseOf(*call.raised);
    if (!raise) {
        return;
    }
    if (mContext == Context::execution && mProcedure == nullptr) {
        // executeAction's own question, before it chose a procedure: the
        // same before either, so either's model names it.
        mReached.insert(faultSiteBehaviour(model::upgrade(), situation(), {},
                                           {operation, mUses[operation] + 1, *raise}));
        return;
    }
    const model::Procedure* running = procedure();
    if (running == nullptr) {
        return;
    }
    const int nth = isAccessor(operation)
                        ? accessorUse(model::expect(*running, situation(), mFaults).calls,
                                      mLoggedCalls, operation)
                        : mUses[operation] + 1;
    const model::ArmedFault fault{operation, nth, *raise};
    mReached.insert(faultSiteBehaviour(*running, situation(), mFaults, fault));
    // Added after its own site is named, since faultSiteBehaviour expects just the earlier faults.
    // Other contexts keep none, as finish uses them for executions alone.
    if (mContext == Context::execution) {
        mFaults.push_back(fault);
    }
}

std::set<std::string> CoverageTracker::reached() {
    // Closes an execution in progress, so calling this in the middle of one cuts it off there.
    finish();
    return mReached;
}

CoverageReport coverageReport(const std::set<std::string>& reached) {
    CoverageReport report;
    // Going through the list and not the set keeps the report in list order and drops names
    // outside the list. Each entry of notReached gets one in howToReach, so the two share their
    // indexes.
    for (const Behaviour& behaviour : behaviours()) {
        if (reached.count(behaviour.name) != 0) {
            report.reached.push_back(behaviour.name);
        } else {
            report.notReached.push_back(behaviour.name);
            report.howToReach.push_back(behaviour.howToReach);
        }
    }
    return report;
}

CoverageEvent coverageEvent(const CoverageReport& report) {
    CoverageEvent event{report.reached, report.notReached, report.howToReach, {}};
    // The areas come from the whole list, so an area with nothing reached still appears, once, at
    // its first position.
    for (const Behaviour& behaviour : behaviours()) {
        if (std::find(event.areas.begin(), event.areas.end(), behaviour.area) ==
            event.areas.end()) {
            event.areas.push_back(behaviour.area);
        }
    }
    return event;
}

std::string coverageText(const CoverageReport& report) {
    return coverageText(coverageEvent(report));
}

void emitCoverage(EventLog& log, const CoverageReport& report) { log.emit(coverageEvent(report)); }

}  // namespace controller_sim
