/*
 * Replays a run's events as a small state machine: a call from the controller or a lifecycle
 * callback opens a context, and the server calls that follow fill in answers, use counts and
 * faults for it. An execution is classified when the next context begins or when `reached` is
 * called, by asking the model how the chosen procedure ends with the faults collected. The model's
 * resulting flags are carried into the next evaluation or execution, so events must arrive in log
 * order. The free functions at the end turn the set of names into a report, a text and an event.
 */
#include "coverage/Coverage.h"

#include <algorithm>
#include <variant>

#include "coverage/Behaviours.h"
#include "standin/lang/Control.h"

namespace controller_sim {
namespace {

namespace model = procedures_model;

const std::string* textField(const Event& event, const char* key) {
    const FieldValue* value = event.field(key);
    return value != nullptr ? std::get_if<std::string>(value) : nullptr;
}

// Unwraps two variants, the event field and then the server's value. An answer of another type
// gives no result, so serverCall leaves its started and required answers as they were.
std::optional<bool> boolResult(const Event& event) {
    const FieldValue* value = event.field("result");
    const Value* result = value != nullptr ? std::get_if<Value>(value) : nullptr;
    const bool* answer = result != nullptr ? std::get_if<bool>(result) : nullptr;
    return answer != nullptr ? std::optional<bool>(*answer) : std::nullopt;
}

// Missing, empty or non-integer arguments all give 0, so an evaluation without a usable argument
// is classified as transition 0.
std::int64_t firstArgument(const Event& event) {
    const FieldValue* value = event.field("arguments");
    const Arguments* arguments = value != nullptr ? std::get_if<Arguments>(value) : nullptr;
    if (arguments == nullptr || arguments->empty()) {
        return 0;
    }
    const std::int64_t* first = std::get_if<std::int64_t>(&arguments->front());
    return first != nullptr ? *first : 0;
}

// The model's exception of the kind a call raised: a forced fault names its
// kind; a server's own refusal names the exception type first
// ("BootUDException(5)").
std::optional<model::Raise> raiseOf(const Event& event) {
    const std::string* kind = textField(event, "fault_kind");
    const std::string* raises = textField(event, "raises");
    for (const model::Raise& raise : model::faultKinds()) {
        const std::string name = faultKindName(raise.kind);
        // A `fault_kind`, when present, decides alone and must match exactly; the `raises` text is
        // not tried after it. Without one, rfind(name, 0) tests whether the text starts with the
        // name, which lets arguments follow it.
        if ((kind != nullptr && *kind == name) ||
            (kind == nullptr && raises != nullptr && raises->rfind(name, 0) == 0)) {
            return raise;
        }
    }
    return std::nullopt;
}

// The use of an accessor that raised: accessors are not in the events, so
// the model's calls say which use follows the `logged` calls seen so far.
int accessorUse(const std::vector<Operation>& modelCalls, int logged, Operation accessor) {
    int seen = 0;
    int uses = 0;
    // With the model calls L1, acc, acc, L2, acc, where acc is the accessor, logged = 1 returns 1,
    // the first use after L1, and logged = 2 returns 3. If the model has no such use at that
    // point, the result is one more than the uses counted before it.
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
    return uses + 1;
}

}  // namespace

// Null outside a context, and during an execution until isEswInstallRequired has answered. In a
// lifecycle callback, being registered already means that the callback is disconnecting.
const model::Procedure* CoverageTracker::procedure() const {
    switch (mContext) {
        case Context::evaluation:
            return &model::evaluateStateAsksBoth();
        case Context::execution:
            return mProcedure;
        case Context::lifecycle:
            return mRegistered ? &model::disconnect() : &model::connect();
        case Context::none:
            break;
    }
    return nullptr;
}

void CoverageTracker::begin(Context context) {
    // Must come first: finish reads the context, procedure and faults that the lines below clear.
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

// Classifies the execution that ends: how the procedure ended, and the flags
// it leaves, by the model.
void CoverageTracker::finish() {
    // After a contract violation the flags stay as they were before the execution, since the
    // model's ending does not apply. Clearing the context also makes a second finish harmless: it
    // counts nothing twice.
    if (mContext != Context::execution || mProcedure == nullptr || mViolated) {
        mContext = Context::none;
        return;
    }
    model::Situation situation;
    situation.flags = mFlags;
    situation.checks = vorn::standin::lang::contractChecks();
    const model::Expectation expected = model::expect(*mProcedure, situation, mFaults);
    if (mFaults.empty()) {
        mReached.insert(completionBehaviour(mProcedure->name));
    } else {
        // Whether a handler took the first raise: the model's run with it
        // alone ends otherwise than by letting it out.
        const model::Raise& first = mFaults.front().raise;
        // If the first fault alone would end the procedure with the outcome `escapes`, no handler
        // took it. Later faults are left out of this run because they could change the outcome and
        // hide what became of the first.
        const bool handled =
            model::expect(*mProcedure, situation, {mFaults.front()}).outcome != first.escapes;
        mReached.insert(outcomeBehaviour(mProcedure->name, faultKindName(first.kind), handled));
    }
    mFlags = expected.flags;
    mContext = Context::none;
}

void CoverageTracker::observe(const Event& event) {
    switch (event.type) {
        case EventType::framework:
            if (event.field("callback") != nullptr) {
                begin(Context::lifecycle);
            }
            return;
        case EventType::error:
            if (const std::string* callback = textField(event, "callback")) {
                mReached.insert(lifecycleBehaviour(*callback));
            }
            return;
        case EventType::violation:
            if (const std::string* message = textField(event, "message")) {
                // Uses the execution's procedure directly, so a violation during an evaluation or
                // a lifecycle callback adds no contract behaviour.
                if (mProcedure != nullptr) {
                    mReached.insert(contractBehaviour(mProcedure->name, *message));
                }
                mViolated = true;
            }
            return;
        case EventType::answer:
            // Combines the transition and answers of this evaluation with the flags left by
            // earlier executions, so it relies on begin having closed the last one.
            mReached.insert(
                decisionBehaviour(model::decisionRowOf(mTransition, mFlags, mStarted, mRequired)));
            mContext = Context::none;
            return;
        case EventType::call:
            break;
        default:
            return;
    }
    const std::string* name = textField(event, "operation");
    if (name == nullptr) {
        return;
    }
    if (const std::optional<Operation> operation = operationFromName(*name)) {
        serverCall(event, *operation);
        return;
    }
    // A call of the controller into the action.
    if (*name == "evaluateState") {
        begin(Context::evaluation);
        mTransition = static_cast<int>(firstArgument(event));
    } else if (*name == "executeAction") {
        begin(Context::execution);
    } else if (*name == "resetAction") {
        // The flags are cleared after begin, because finish inside it may store the flags of the
        // execution that just ended.
        begin(Context::none);
        mFlags = {};
    }
}

void CoverageTracker::serverCall(const Event& event, Operation operation) {
    if (event.field("raises") != nullptr) {
        // Runs before the registration and the counters below change, so a raising
        // unregisterClient is still credited to disconnect and the counts cover earlier calls
        // alone.
        raised(event, operation);
    } else if (const std::optional<bool> answer = boolResult(event)) {
        if (operation == Operation::isEswApplicationStarted) {
            mStarted = *answer;
        } else if (operation == Operation::isEswInstallRequired) {
            mRequired = *answer;
            // The first answer within an execution picks the procedure; later answers update
            // mRequired but do not switch it.
            if (mContext == Context::execution && mProcedure == nullptr) {
                mProcedure = &model::procedureFor(*answer);
            }
        }
    }
    if (operation == Operation::registerClient && event.field("raises") == nullptr) {
        // Registration needs a call that did not raise, whereas unregisterClient ends it even when
        // it raises.
        mRegistered = true;
    } else if (operation == Operation::unregisterClient) {
        mRegistered = false;
    }
    if (!isAccessor(operation)) {
        ++mLoggedCalls;
        ++mUses[operation];
    }
}

void CoverageTracker::raised(const Event& event, Operation operation) {
    const model::Procedure* running = procedure();
    const std::optional<model::Raise> raise = raiseOf(event);
    if (running == nullptr || !raise) {
        return;
    }
    // Names the fault already being handled, if there is one, so that a raise inside a handler
    // counts as a different behaviour from the same raise in the normal flow.
    const std::string handler =
        mFaults.empty() ? "" : std::string(faultKindName(mFaults.front().raise.kind));
    mReached.insert(faultSiteBehaviour(running->name, methodName(operation), handler));
    if (mContext != Context::execution) {
        return;
    }
    model::Situation situation;
    situation.flags = mFlags;
    situation.checks = vorn::standin::lang::contractChecks();
    // The model identifies a fault by operation and use number. A logged operation called once
    // before has a count of 1, so its raise now is use 2; an accessor has no count and takes its
    // number from the model's calls under the faults so far.
    const int nth = isAccessor(operation)
                        ? accessorUse(model::expect(*running, situation, mFaults).calls,
                                      mLoggedCalls, operation)
                        : mUses[operation] + 1;
    mFaults.push_back({operation, nth, *raise});
}

std::set<std::string> CoverageTracker::reached() {
    // Closes the open context, so a call in the middle of an execution classifies it as if it had
    // ended there.
    finish();
    return mReached;
}

CoverageReport coverageReport(const std::set<std::string>& reached) {
    CoverageReport report;
    // Walks the full list rather than `reached`, so the two result lists together have the size of
    // behaviours(), which the text and the event use as the total.
    for (const Behaviour& behaviour : behaviours()) {
        (reached.count(behaviour.name) != 0 ? report.reached : report.notReached)
            .push_back(behaviour.name);
    }
    return report;
}

std::string coverageText(const CoverageReport& report) {
    std::string text = std::to_string(report.reached.size()) + " of " +
                       std::to_string(report.reached.size() + report.notReached.size()) +
                       " behaviours reached";
    if (report.notReached.empty()) {
        return text + "; every behaviour";
    }
    text += "; not reached: ";
    // With 3 of 5 reached and a and b missing, the text is "3 of 5 behaviours reached; not
    // reached: a; b".
    for (std::size_t i = 0; i < report.notReached.size(); ++i) {
        text += (i == 0 ? "" : "; ") + report.notReached[i];
    }
    return text;
}

void emitCoverage(EventLog& log, const CoverageReport& report) {
    log.emit(EventType::coverage, "coverage: " + coverageText(report),
             {{"total", integer(static_cast<std::int64_t>(report.reached.size() +
                                                          report.notReached.size()))},
              {"reached", report.reached},
              {"not_reached", report.notReached}});
}

}  // namespace controller_sim
