#pragma once

#include <boost/function.hpp>

#include "vorn/iface/ao/IAction.h"

namespace vorn::service {

/// The completion report of one execution: carries its own copy of the
/// server's completion callback and calls it when the active object runs it.
/// It holds nothing of the client, so it may run after the client is gone.
class LoggingAction : public iface::ao::IAction {
public:
    explicit LoggingAction(const boost::function<void()>& callback);
    ~LoggingAction() override;

    LoggingAction(const LoggingAction&) = delete;
    LoggingAction& operator=(const LoggingAction&) = delete;
    LoggingAction(LoggingAction&&) = delete;
    LoggingAction& operator=(LoggingAction&&) = delete;

    /// Calls the callback; an empty one raises boost::bad_function_call.
    void execute() override;

private:
    boost::function<void()> mCallback;
};

}  // namespace vorn::service
