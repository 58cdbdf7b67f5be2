#pragma once

#include <atomic>

namespace vorn::standin::lang {

/// The process-wide switch of contract checks. Set from VORN_CONTRACT_CHECKS
/// the first time anyone asks for it.
std::atomic<bool>& contractChecksSwitch();

}  // namespace vorn::standin::lang
