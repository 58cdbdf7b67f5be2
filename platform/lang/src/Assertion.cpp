#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <mutex>
#include <string>
#include <utility>

#include "standin/lang/Control.h"
#include "vorn/lang/DbC.h"

namespace vorn::standin::lang {

namespace {

std::string report(const std::string& component, const std::string& file,
                   const std::string& function, int line, const std::string& message) {
    return "contract violation in " + component + " at " + file + ":" + std::to_string(line) +
           " in " + function + ": " + message;
}

std::atomic<FatalMode> gFatalMode{FatalMode::abort};

std::mutex gObserverMutex;
FatalObserver gObserver;

FatalObserver currentObserver() {
    const std::lock_guard<std::mutex> lock(gObserverMutex);
    return gObserver;
}

// The observer is the host's; whatever it raises must not keep fatal from
// aborting or raising the violation itself.
void notifyObserver(const ContractViolation& violation) {
    const FatalObserver observer = currentObserver();
    if (!observer) {
        return;
    }
    try {
        observer(violation);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "lang: the fatal observer raised an exception, ignored: %s\n",
                     e.what());
    } catch (...) {
        std::fputs("lang: the fatal observer raised an unknown exception, ignored\n", stderr);
    }
}

const char* orUnknown(const char* text) { return text != nullptr ? text : "<unknown>"; }

}  // namespace

ContractViolation::ContractViolation(std::string component_, std::string file_,
                                     std::string function_, int line_, std::string message_)
    : std::logic_error(report(component_, file_, function_, line_, message_)),
      component(std::move(component_)),
      file(std::move(file_)),
      function(std::move(function_)),
      line(line_),
      message(std::move(message_)) {}

ContractViolation::~ContractViolation() = default;

void setFatalMode(FatalMode mode) { gFatalMode.store(mode, std::memory_order_relaxed); }

FatalMode fatalMode() { return gFatalMode.load(std::memory_order_relaxed); }

FatalObserver setFatalObserver(FatalObserver observer) {
    const std::lock_guard<std::mutex> lock(gObserverMutex);
    return std::exchange(gObserver, std::move(observer));
}

}  // namespace vorn::standin::lang

namespace vorn::lang {

void Assertion::fatal(const char* component, const char* file, const char* function, int line,
                      const char* message) {
    using standin::lang::ContractViolation;
    using standin::lang::FatalMode;
    using standin::lang::orUnknown;

    const ContractViolation violation(orUnknown(component), orUnknown(file), orUnknown(function),
                                      line, orUnknown(message));
    // One write, so that the report stays one line among other threads' output.
    const std::string text = std::string(violation.what()) + "\n";
    std::fputs(text.c_str(), stderr);
    std::fflush(stderr);

    standin::lang::notifyObserver(violation);

    if (standin::lang::fatalMode() == FatalMode::raise) {
        // A copy of what the observer saw, built once so both carry the same
        // fields; hence a named object, not a temporary.
        throw violation;  // NOLINT(misc-throw-by-value-catch-by-reference)
    }
    std::abort();
}

}  // namespace vorn::lang
