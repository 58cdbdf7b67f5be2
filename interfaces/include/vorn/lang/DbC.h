#pragma once

#include "vorn/iface/Visibility.h"

namespace vorn::lang {

/// Guard of one contract check. Construct one right before a check and read
/// `enabled`: the condition is evaluated only when it is true. Whether checks
/// are on is a process-wide switch of the language-support library.
class VORN_PLATFORM_API DbC {
public:
    DbC();
    ~DbC();

    DbC(const DbC&) = delete;
    DbC& operator=(const DbC&) = delete;
    DbC(DbC&&) = delete;
    DbC& operator=(DbC&&) = delete;

    bool enabled;
};

/// Reports a violated contract. Does not return.
struct VORN_PLATFORM_API Assertion {
    [[noreturn]] static void fatal(const char* component, const char* file, const char* function,
                                   int line, const char* message);
};

}  // namespace vorn::lang
