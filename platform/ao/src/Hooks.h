#pragma once

#include <string>

#include "vorn/iface/ao/IAction.h"

// The library's side of the hooks that the control header lets a host set.
namespace vorn::standin::ao {

/// Hands the text of an exception raised by an action to the current reporter.
/// Never throws; called on the worker thread.
void reportActionException(const std::string& text) noexcept;

/// Calls the current post observer, if any; its exception leaves this call.
void observePost(const iface::ao::IAction& action);

/// Calls the current create observer, if any; its exception leaves this call.
void observeCreate();

}  // namespace vorn::standin::ao
