#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

namespace zel_test {

/// For death tests whose statement needs a process of its own: the test
/// program is started again for it ("threadsafe" style). Under user-mode
/// emulation the program cannot start itself, so it is started through the
/// emulator that ZEL_TEST_EMULATOR names.
inline void runDeathTestsInFreshProcess() {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    const char* emulator = std::getenv("ZEL_TEST_EMULATOR");
    if (emulator != nullptr && *emulator != '\0') {
        // GetArgvs answers what was injected before: insert the emulator once.
        std::vector<std::string> argv = ::testing::internal::GetArgvs();
        if (argv.empty() || argv.front() != emulator) {
            argv.insert(argv.begin(), emulator);
            ::testing::internal::SetInjectableArgvs(argv);
        }
    }
}

}  // namespace zel_test
