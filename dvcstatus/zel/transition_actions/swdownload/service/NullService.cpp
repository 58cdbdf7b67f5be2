/*
 * Reports itself inactive on every query, and processing returns at once.
 */
#include "service/NullService.h"

namespace vorn::service {

NullService::~NullService() = default;

bool NullService::isActive() { return false; }

void NullService::process() {}

}  // namespace vorn::service
