#pragma once

#include <gtest/gtest.h>

#include <cerrno>
#include <climits>
#include <cstdlib>

namespace zel_test {

/// The count that environment variable `name` sets, for tests whose size a
/// person may change by hand; `fallback` when it is unset. A value that is not
/// a positive whole number fails the test, which then runs with `fallback`.
inline int positiveCountFromEnvironment(const char* name, int fallback) {
    const char* text = std::getenv(name);
    if (text == nullptr) {
        return fallback;
    }
    char* end = nullptr;
    errno = 0;
    const long value = std::strtol(text, &end, 10);
    if (end == text || *end != '\0' || errno != 0 || value <= 0 || value > INT_MAX) {
        ADD_FAILURE() << name << " must be a positive whole number, not '" << text
                      << "'; running with " << fallback << " instead";
        return fallback;
    }
    return static_cast<int>(value);
}

}  // namespace zel_test
