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

/// What Assertion::fatal does after writing its report to stderr: abort the
/// process (the default, as on the controller) or throw ContractViolation,
/// so that tests can watch a violation without dying.
enum class FatalMode { abort, raise };

VORN_PLATFORM_API void setFatalMode(FatalMode mode);
VORN_PLATFORM_API FatalMode fatalMode();

/// Called by Assertion::fatal with every violation before it aborts or
/// raises (empty: none). Returns the previous observer.
using FatalObserver = std::function<void(const ContractViolation& violation)>;
VORN_PLATFORM_API FatalObserver setFatalObserver(FatalObserver observer);

/// DbC guards alive on the calling thread; 0 when every guard was destroyed.
VORN_PLATFORM_API int liveGuards();

}  // namespace vorn::standin::lang
