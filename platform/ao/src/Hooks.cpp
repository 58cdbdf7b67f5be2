#include "Hooks.h"

#include <atomic>
#include <cstdio>
#include <exception>
#include <memory>
#include <mutex>
#include <string>
#include <utility>

#include "standin/ao/Control.h"

namespace vorn::standin::ao {

namespace {

void writeToStderr(const std::string& text) {
    const std::string line =
        "ao: an action raised an exception on its active object's thread: " + text + "\n";
    std::fputs(line.c_str(), stderr);
}

// The hooks are held by shared_ptr so that a post copies a pointer, not a
// std::function (which could allocate), and calls it without holding the lock.
// An observer's flag, set under the lock, lets a post or a creation with no
// observer pass without taking the lock at all.
struct Hooks {
    std::mutex mutex;
    std::shared_ptr<const ExceptionReporter> reporter =
        std::make_shared<const ExceptionReporter>(writeToStderr);
    std::shared_ptr<const PostObserver> postObserver;
    std::shared_ptr<const CreateObserver> createObserver;
    std::atomic<bool> postObserved{false};
    std::atomic<bool> createObserved{false};
};

Hooks& hooks() {
    // Never destroyed: a worker that outlives main may still report.
    static Hooks* const instance = new Hooks;
    return *instance;
}

template <typename Hook>
std::shared_ptr<const Hook> current(const std::shared_ptr<const Hook>& hook) {
    const std::lock_guard<std::mutex> lock(hooks().mutex);
    return hook;
}

template <typename Hook>
Hook replace(std::shared_ptr<const Hook>& hook, std::shared_ptr<const Hook> replacement,
             std::atomic<bool>* installed = nullptr) {
    std::shared_ptr<const Hook> previous;
    {
        const std::lock_guard<std::mutex> lock(hooks().mutex);
        if (installed != nullptr) {
            installed->store(replacement != nullptr, std::memory_order_release);
        }
        previous = std::exchange(hook, std::move(replacement));
    }
    return previous ? *previous : Hook();
}

// The hook if one is installed; no lock is taken while none is.
template <typename Hook>
std::shared_ptr<const Hook> installedHook(const std::shared_ptr<const Hook>& hook,
                                          const std::atomic<bool>& installed) {
    if (!installed.load(std::memory_order_acquire)) {
        return nullptr;
    }
    return current(hook);
}

}  // namespace

ExceptionReporter setExceptionReporter(ExceptionReporter reporter) {
    if (!reporter) {
        reporter = writeToStderr;
    }
    return replace(hooks().reporter,
                   std::make_shared<const ExceptionReporter>(std::move(reporter)));
}

PostObserver setPostObserver(PostObserver observer) {
    return replace(hooks().postObserver,
                   observer ? std::make_shared<const PostObserver>(std::move(observer)) : nullptr,
                   &hooks().postObserved);
}

CreateObserver setCreateObserver(CreateObserver observer) {
    return replace(hooks().createObserver,
                   observer ? std::make_shared<const CreateObserver>(std::move(observer)) : nullptr,
                   &hooks().createObserved);
}

void reportActionException(const std::string& text) noexcept {
    try {
        const auto reporter = current(hooks().reporter);
        (*reporter)(text);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "ao: the exception reporter failed (%s) while reporting: %s\n",
                     e.what(), text.c_str());
    } catch (...) {
        std::fprintf(stderr, "ao: the exception reporter failed while reporting: %s\n",
                     text.c_str());
    }
}

void observePost(const iface::ao::IAction& action) {
    Hooks& all = hooks();
    const auto observer = installedHook(all.postObserver, all.postObserved);
    if (observer) {
        (*observer)(action);
    }
}

void observeCreate() {
    Hooks& all = hooks();
    const auto observer = installedHook(all.createObserver, all.createObserved);
    if (observer) {
        (*observer)();
    }
}

}  // namespace vorn::standin::ao
