#pragma once

// Control side of the language-support stand-in, for hosts and tests.
//
// Contract checks are on unless the environment variable VORN_CONTRACT_CHECKS
// is "off", "0" or "false" when they are first asked for ("on", "1", "true" or
// unset: on; anything else: a warning on stderr, and on). setContractChecks
// changes it at any time, process-wide.

#include <functional>
#include <stdexcept>
#include <string>

#include "vorn/iface/Visibility.h"

namespace vorn::standin::lang {

VORN_PLATFORM_API void setContractChecks(bool enabled);

/// `text` with its control characters (below 0x20, and 0x7F) written as
/// \xHH, for a warning that shows a value taken from the environment.
VORN_PLATFORM_API std::string printable(const std::string& text);
VORN_PLATFORM_API bool contractChecks();

/// A violated contract, as Assertion::fatal received it.
struct VORN_PLATFORM_API ContractViolation : std::logic_error {
    ContractViolation(std::string component, std::string file, std::string function, int line,
                      std::string message);
    ~ContractViolation() override;

    std::string component;
    std::string file;
    std::string function;
    int line;
    std::string message;
};

/// What Assertion::fatal does with a violation once its report is on stderr.
/// The default aborts the process, as on the controller; tests install one
/// that throws (throwViolation, or one of their own that notes the violation
/// first), so that they watch a violation without dying. Should a handler
/// return, fatal aborts all the same.
using FatalHandler = std::function<void(const ContractViolation& violation)>;

/// Replaces the handler; an empty one restores the default. Returns the
/// previous one (empty for the default). Thread-safe.
VORN_PLATFORM_API FatalHandler setFatalHandler(FatalHandler handler);

/// A handler that throws a copy of the violation.
[[noreturn]] VORN_PLATFORM_API void throwViolation(const ContractViolation& violation);

/// DbC guards alive on the calling thread; 0 when every guard was destroyed.
VORN_PLATFORM_API int liveGuards();

}  // namespace vorn::standin::lang
