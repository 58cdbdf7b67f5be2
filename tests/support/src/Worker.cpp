/*
 * Lets a test thread work in step with the worker thread of an active object and put results into
 * comparable text. drain and WorkerGate post small actions and signal through promises, with waits
 * bounded by kWorkerTimeLimit so that a stuck worker fails a test instead of hanging it.
 * CompletionLog notes which callbacks ran and on which thread, and outcomeOf turns a return or an
 * exception into a string.
 */
#include "zel_test/Worker.h"

#include <exception>
#include <memory>
#include <new>
#include <stdexcept>
#include <typeinfo>
#include <utility>

#include "standin/lang/Control.h"
#include "vorn/iface/ao/IAction.h"
#include "vorn/quorl/zel/Exceptions.h"
#include "zel_test/SimulatedController.h"

namespace zel_test {

namespace {

// The type itself is the mark of a test action: it is local to this file, and isTestAction looks
// for nothing else.
class FunctionAction : public vorn::iface::ao::IAction {
public:
    explicit FunctionAction(std::function<void()> function) : mFunction(std::move(function)) {}
    void execute() override { mFunction(); }

private:
    std::function<void()> mFunction;
};

}  // namespace

bool isTestAction(const vorn::iface::ao::IAction& action) {
    return dynamic_cast<const FunctionAction*>(&action) != nullptr;
}

bool drain(vorn::iface::ao::IActiveObject& activeObject) {
    // Shared with the action, because after a timeout drain returns while the action may still be
    // queued and set the value later.
    const auto ran = std::make_shared<std::promise<void>>();
    std::future<void> hasRun = ran->get_future();
    activeObject.post(std::make_shared<FunctionAction>([ran] { ran->set_value(); }));
    return hasRun.wait_for(kWorkerTimeLimit) == std::future_status::ready;
}

WorkerGate::WorkerGate(vorn::iface::ao::IActiveObject& activeObject)
    : mOpened(mOpen.get_future().share()) {
    const auto held = std::make_shared<std::promise<void>>();
    mHeld = held->get_future();
    // The action gets its own copy of the future and does not touch the gate, which may be
    // destroyed while the worker is still waking up.
    std::shared_future<void> opened = mOpened;
    activeObject.post(std::make_shared<FunctionAction>([held, opened] {
        held->set_value();
        opened.wait_for(kWorkerTimeLimit);
    }));
}

WorkerGate::~WorkerGate() { open(); }

bool WorkerGate::waitUntilHeld() {
    return mHeld.wait_for(kWorkerTimeLimit) == std::future_status::ready;
}

void WorkerGate::open() {
    // A second set_value on a promise throws, and the destructor calls open again after an
    // explicit one.
    if (!mIsOpen) {
        mIsOpen = true;
        mOpen.set_value();
    }
}

CompletionLog::CompletionLog(const vorn::iface::ao::IActiveObject& worker) : mWorker(worker) {}

boost::function<void()> CompletionLog::callback(std::string label) {
    // The callback keeps a pointer to this log, so the log must outlive it. One run on a foreign
    // thread turns mAllOnWorker false for good.
    return [this, label = std::move(label)] {
        const bool onWorker = mWorker.isOwnThread();
        const std::lock_guard<std::mutex> lock(mMutex);
        mRuns.push_back(label);
        mAllOnWorker = mAllOnWorker && onWorker;
    };
}

std::vector<std::string> CompletionLog::runs() const {
    const std::lock_guard<std::mutex> lock(mMutex);
    return mRuns;
}

bool CompletionLog::allOnWorker() const {
    const std::lock_guard<std::mutex> lock(mMutex);
    return mAllOnWorker;
}

std::string outcomeOf(const std::function<void()>& act) {
    namespace zel = vorn::quorl::zel;
    // Clauses are tried from the top, so the specific types stand before the standard bases. A
    // std::invalid_argument, for example, is reported as "std::logic_error: " plus its text. A
    // type that matches no clause passes on to the caller.
    try {
        act();
        return "returned";
    } catch (const zel::RestartDownloadException&) {
        return "RestartDownloadException";
    } catch (const zel::EswInstallationFailedException&) {
        return "EswInstallationFailedException";
    } catch (const zel::NoEswInstalledException&) {
        return "NoEswInstalledException";
    } catch (const zel::BootUDException& failure) {
        return "BootUDException(" + std::to_string(failure.errorCode()) + ")";
    } catch (const vorn::standin::lang::ContractViolation& violation) {
        return "ContractViolation: " + violation.message;
    } catch (const std::logic_error& failure) {
        return std::string("std::logic_error: ") + failure.what();
    } catch (const std::runtime_error& failure) {
        return std::string("std::runtime_error: ") + failure.what();
    } catch (const std::bad_alloc&) {
        return "std::bad_alloc";
    } catch (const std::exception& failure) {
        // The dynamic type separates a plain std::exception, whose what() text varies by library,
        // from derived classes not listed above.
        if (typeid(failure) == typeid(std::exception)) {
            return "std::exception";
        }
        return std::string("other exception: ") + typeid(failure).name() + ": " + failure.what();
    } catch (const ForeignFailure&) {
        return "ForeignFailure";
    }
}

}  // namespace zel_test
