/*
 * Wraps a stored callback as a postable action; whatever the callback throws leaves execute.
 */
#include "service/LoggingAction.h"

namespace vorn::service {

LoggingAction::LoggingAction(const boost::function<void()>& callback) : mCallback(callback) {}

LoggingAction::~LoggingAction() = default;

void LoggingAction::execute() { mCallback(); }

}  // namespace vorn::service
