/*
 * Turns a violated contract into a report on stderr, followed by a replaceable handler or an
 * abort. Assertion::fatal builds a ContractViolation, prints its text, copies the process-wide
 * handler and runs it. Throwing is how a handler gets control back to the code that called fatal;
 * a handler that returns, like an empty one, leads to std::abort.
 */
#include <cstdio>
#include <cstdlib>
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

std::mutex gHandlerMutex;
FatalHandler gHandler;  // empty: the default, which aborts

FatalHandler currentHandler() {
    // The lock covers just the copy, so a handler runs with the mutex free and may itself throw or
    // call setFatalHandler.
    const std::lock_guard<std::mutex> lock(gHandlerMutex);
    return gHandler;
}

// A std::string must not be built from a null pointer, so fatal passes each text through here
// first.
const char* orUnknown(const char* text) { return text != nullptr ? text : "<unknown>"; }

}  // namespace

// The base is initialised first, so report reads the parameters before the members move them away.
ContractViolation::ContractViolation(std::string component_, std::string file_,
                                     std::string function_, int line_, std::string message_)
    : std::logic_error(report(component_, file_, function_, line_, message_)),
      component(std::move(component_)),
      file(std::move(file_)),
      function(std::move(function_)),
      line(line_),
      message(std::move(message_)) {}

ContractViolation::~ContractViolation() = default;

FatalHandler setFatalHandler(FatalHandler handler) {
    const std::lock_guard<std::mutex> lock(gHandlerMutex);
    return std::exchange(gHandler, std::move(handler));
}

void throwViolation(const ContractViolation& violation) {
    // A copy of what fatal built, so that the catcher sees the same fields.
    throw violation;  // NOLINT(misc-throw-by-value-catch-by-reference)
}

}  // namespace vorn::standin::lang

namespace vorn::lang {

void Assertion::fatal(const char* component, const char* file, const char* function, int line,
                      const char* message) {
    using standin::lang::orUnknown;

    const standin::lang::ContractViolation violation(orUnknown(component), orUnknown(file),
                                                     orUnknown(function), line, orUnknown(message));
    // One write, so that the report stays one line among other threads' output.
    const std::string text = std::string(violation.what()) + "\n";
    std::fputs(text.c_str(), stderr);
    // std::abort need not flush open streams, so the report is pushed out before a handler or the
    // abort can end the process.
    std::fflush(stderr);

    if (const standin::lang::FatalHandler handler = standin::lang::currentHandler()) {
        handler(violation);
    }
    std::abort();
}

}  // namespace vorn::lang
