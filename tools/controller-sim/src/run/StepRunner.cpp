#include "run/StepRunner.h"

#include <chrono>
#include <condition_variable>
#include <exception>
#include <memory>
#include <utility>

#include "run/Exceptions.h"
#include "simulated_controller/Package.h"
#include "standin/lang/Control.h"

namespace controller_sim {

using simulated_controller::Arguments;
using simulated_controller::Object;
using simulated_controller::PackageKind;
using simulated_controller::PackageSource;
using simulated_controller::placePackage;
using simulated_controller::ServerState;
using simulated_controller::TransitionActionServer;

namespace zel = vorn::quorl::zel;

// Holds completion handlers that keep the active object's worker busy, until
// their time is up or the run lets them go.
struct StepRunner::Gate {
    std::mutex mutex;
    std::condition_variable changed;
    // Goes from false to true once and is never reset, so a handler that arrives after the release
    // is not held at all.
    bool released = false;

    /// Whether the run let it go before its time was up.
    bool holdFor(int milliseconds) {
        std::unique_lock<std::mutex> lock(mutex);
        // The predicate is checked before sleeping and on each wake-up, so a spurious wake-up does
        // not end the stall; the result is false when the time ran out with the gate still closed.
        return changed.wait_for(lock, std::chrono::milliseconds(milliseconds),
                                [this] { return released; });
    }
    void release() {
        {
            // Setting the flag under the mutex keeps a handler from missing the notification
            // between its check and its sleep.
            const std::lock_guard<std::mutex> lock(mutex);
            released = true;
        }
        // Wakes all waiters, since the handlers of different steps share the one gate.
        changed.notify_all();
    }
};

// One posted completion, shared by the waiting server and the callback.
struct StepRunner::Completion {
    std::mutex mutex;
    std::condition_variable called;
    // How many times the callback ran: a completion called twice counts
    // twice, so that `completions` sees it.
    std::size_t reported = 0;
    bool timedOut = false;
};

StepRunner::StepRunner(Simulation& simulation, TransitionActionServer& server, int defaultTimeoutMs)
    : mSimulation(simulation),
      mServer(server),
      mDefaultTimeoutMs(defaultTimeoutMs),
      mGate(std::make_shared<Gate>()) {}

// Lets stalled handlers go but does not wait for them. They keep the gate alive themselves, but
// reach the log through a plain pointer, so the log must outlive them.
StepRunner::~StepRunner() { releaseWorkers(); }

void StepRunner::releaseWorkers() { mGate->release(); }

std::size_t StepRunner::completionsReported() const {
    const std::lock_guard<std::mutex> lock(mMutex);
    std::size_t count = 0;
    for (const auto& completion : mCompletions) {
        const std::lock_guard<std::mutex> completionLock(completion->mutex);
        count += completion->reported;
    }
    return count;
}

void StepRunner::run(StepRecord& report) {
    const Step& step = *report.step;
    EventLog& log = mSimulation.log();
    const std::shared_ptr<zel::ITransitionActionClient> registered = mServer.newest();

    log.emit(StepEvent{report.index, step.kind, step.transition});
    const EventLog::Nested nested(log);
    if (step.kind == StepKind::replacePackage) {
        replacePackage(report);
        return;
    }
    if (!registered) {
        log.emit(
            NoteEvent{"no client is registered with the transition-action server; step not run"});
        report.outcome = "not run: no client registered";
        return;
    }
    if (step.kind == StepKind::transition) {
        runTransition(registered, report);
        return;
    }
    logControllerCall(ControllerCall::resetAction, {std::int64_t{step.transition}});
    {
        const EventLog::Nested inside(log);
        registered->resetAction(step.transition);
    }
    report.outcome = "flags cleared";
    if (step.kind == StepKind::restart) {
        // After a restart the ESW boots from its slot; its application is not running.
        mSimulation.change([](ServerState& state) { state.applicationStarted = false; });
        log.emit(NoteEvent{"controller restarted: the ESW application is not started"});
        report.outcome = "flags cleared, controller restarted";
    }
}

void StepRunner::replacePackage(StepRecord& report) {
    const PackageSource& package = *report.step->package;
    const std::string size = std::to_string(package.payloadSize) + "-byte payload";
    std::string what;
    switch (package.kind) {
        case PackageKind::valid:
            what = "a valid package, " + size;
            break;
        case PackageKind::corrupt:
            what = "a corrupt package (its checksum does not match), " + size;
            break;
        case PackageKind::file:
            what = "the package file " + package.file;
            break;
        case PackageKind::absent:
        case PackageKind::noDirectory:
            what = "nothing: the package is removed";
            break;
    }
    EventLog& log = mSimulation.log();
    try {
        placePackage(package, mSimulation.workspace().packageFile(),
                     "step " + std::to_string(report.index));
    } catch (const std::exception& error) {
        log.emit(ErrorEvent{std::string("the package cannot be replaced: ") + error.what()});
        report.outcome = "package not replaced";
        throw PackageNotReplaced{error.what()};
    }
    log.emit(NoteEvent{"swdl.kpg is now " + what});
    report.outcome = package.kind == PackageKind::absent ? "package removed" : "package replaced";
}

// The callback handed to executeAction: counts its calls on the step's
// completion, reports each (late when the wait already gave up), and may
// keep the worker busy. Every copy shares `copies`, so that the run can tell
// whether any copy is left to call it.
class StepRunner::CompletionHandler {
public:
    CompletionHandler(std::shared_ptr<Completion> completion, std::shared_ptr<Gate> gate,
                      EventLog& events, int index, int stallMs, std::shared_ptr<char> copies)
        : mCompletion(std::move(completion)),
          mGate(std::move(gate)),
          mEvents(&events),
          mIndex(index),
          mStallMs(stallMs),
          mPosted(events.now()),
          mCopies(std::move(copies)) {}

    void operator()() const {
        bool late = false;
        {
            const std::lock_guard<std::mutex> lock(mCompletion->mutex);
            ++mCompletion->reported;
            late = mCompletion->timedOut;
        }
        mEvents->emit(CompletionEvent{mIndex, late, (mEvents->now() - mPosted) * kMilliseconds});
        mCompletion->called.notify_all();
        if (mStallMs > 0) {
            mEvents->emit(NoteEvent{"the completion handler keeps the worker busy for " +
                                    std::to_string(mStallMs) + " ms"});
            const double from = mEvents->now();
            if (mGate->holdFor(mStallMs)) {
                mEvents->emit(
                    StallCutShortEvent{mStallMs, (mEvents->now() - from) * kMilliseconds});
            }
        }
    }

private:
    static constexpr double kMilliseconds = 1000.0;

    std::shared_ptr<Completion> mCompletion;
    std::shared_ptr<Gate> mGate;
    EventLog* mEvents;
    int mIndex;
    int mStallMs;
    double mPosted;
    std::shared_ptr<char> mCopies;
};

void StepRunner::runTransition(const std::shared_ptr<zel::ITransitionActionClient>& registered,
                               StepRecord& report) {
    if (!askEvaluateState(*registered, report)) {
        return;
    }
    const std::shared_ptr<Completion> completion = newCompletion();
    // Alive while a copy of the callback is: one the plug-in posted or kept.
    auto callbackCopies = std::make_shared<char>();
    const std::weak_ptr<char> anyCopyLeft = callbackCopies;
    if (!postExecuteAction(
            *registered, report,
            CompletionHandler(completion, mGate, mSimulation.log(), report.index,
                              report.step->stallWorkerMs, std::move(callbackCopies)))) {
        return;
    }
    awaitCompletion(report, *completion, anyCopyLeft);
}

bool StepRunner::askEvaluateState(zel::ITransitionActionClient& registered, StepRecord& report) {
    const Step& step = *report.step;
    EventLog& log = mSimulation.log();

    int answer = 0;
    logControllerCall(ControllerCall::evaluateState, {std::int64_t{step.transition}});
    try {
        const EventLog::Nested inside(log);
        answer = registered.evaluateState(step.transition);
    } catch (const vorn::standin::lang::ContractViolation&) {
        throw;
    } catch (...) {
        const std::string what = describeCurrentException();
        log.emit(ActionRaisedEvent{ControllerCall::evaluateState, what});
        report.outcome = "evaluateState raised " + what;
        report.raised = std::make_unique<const std::string>(what);
        return false;
    }
    report.answer = answer;
    log.emit(AnswerEvent{step.transition, answer});
    if (answer == 0) {
        report.outcome = "nothing to do";
        return false;
    }
    return true;
}

std::shared_ptr<StepRunner::Completion> StepRunner::newCompletion() {
    auto completion = std::make_shared<Completion>();
    const std::lock_guard<std::mutex> lock(mMutex);
    mCompletions.push_back(completion);
    return completion;
}

bool StepRunner::postExecuteAction(zel::ITransitionActionClient& registered, StepRecord& report,
                                   CompletionHandler handler) {
    const Step& step = *report.step;
    EventLog& log = mSimulation.log();
    // The run's own copy of the callback goes when this returns, so that the
    // wait that follows sees only the copies the plug-in kept.
    boost::function<void()> onDone = std::move(handler);

    report.executed = true;
    logControllerCall(ControllerCall::executeAction,
                      {std::int64_t{step.transition}, Object{"onDone"}});
    try {
        const EventLog::Nested inside(log);
        registered.executeAction(step.transition, onDone);
    } catch (const vorn::standin::lang::ContractViolation&) {
        throw;
    } catch (...) {
        const std::string what = describeCurrentException();
        log.emit(ActionRaisedEvent{ControllerCall::executeAction, what});
        report.raised = std::make_unique<const std::string>(what);
        report.outcome = "executeAction raised " + what;
        report.completion = CompletionState::notPosted;
        return false;
    }
    return true;
}

void StepRunner::awaitCompletion(StepRecord& report, Completion& completion,
                                 const std::weak_ptr<char>& anyCopyLeft) {
    // The completion can only come through a copy of the callback: with none
    // left once the call returned (and the run's own dropped), it has run or
    // never will, and the wait is not made. Read under the completion's
    // mutex: a callback that has not reported yet has not dropped its copy.
    const int timeoutMs = report.step->timeoutMs.value_or(mDefaultTimeoutMs);
    std::unique_lock<std::mutex> lock(completion.mutex);
    const bool canCome = completion.reported > 0 || !anyCopyLeft.expired();
    if (completion.called.wait_for(lock, std::chrono::milliseconds(canCome ? timeoutMs : 0),
                                   [&] { return completion.reported > 0; })) {
        report.completion = CompletionState::reported;
        return;
    }
    completion.timedOut = true;
    lock.unlock();
    report.completion = CompletionState::timedOut;
    mSimulation.log().emit(CompletionTimeoutEvent{report.index, timeoutMs, !canCome});
}

void StepRunner::logControllerCall(ControllerCall call, Arguments arguments) {
    mSimulation.log().emit(ControllerCallEvent{call, std::move(arguments)});
}

}  // namespace controller_sim
