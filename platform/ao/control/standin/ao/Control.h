#pragma once

// Control side of the active-object stand-in, for hosts and tests.

#include <functional>
#include <string>

#include "vorn/iface/Visibility.h"
#include "vorn/iface/ao/IAction.h"

namespace vorn::standin::ao {

/// Receives the text of an exception that an action's execute() raised on a
/// worker thread ("unknown exception" for one not derived from
/// std::exception). Called on that worker thread.
using ExceptionReporter = std::function<void(const std::string& text)>;

/// Replaces the reporter; an empty one restores the default, which writes a
/// line to stderr. Returns the previous reporter.
VORN_PLATFORM_API ExceptionReporter setExceptionReporter(ExceptionReporter reporter);

/// Called by every post(), on the posting thread, before the action is
/// queued. An exception it raises leaves post() and the action is not queued.
using PostObserver = std::function<void(const iface::ao::IAction& action)>;

/// Replaces the observer (empty: none). Returns the previous one.
VORN_PLATFORM_API PostObserver setPostObserver(PostObserver observer);

/// Called by every createActiveObject(), on the calling thread, before the
/// active object and its worker exist. An exception it raises leaves
/// createActiveObject() (a failing thread start, as a host sees it).
using CreateObserver = std::function<void()>;

/// Replaces the observer (empty: none). Returns the previous one.
VORN_PLATFORM_API CreateObserver setCreateObserver(CreateObserver observer);

}  // namespace vorn::standin::ao
