// Run with an invalid RILK_TRACE_LEVEL (see CMakeLists.txt); the library reads
// it when it is first used, so this program holds one test.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>

#include "StderrCapture.h"
#include "standin/rilk/Control.h"

namespace {

using ::testing::HasSubstr;
namespace rilk = vorn::standin::rilk;

constexpr int defaultThreshold = 2;

TEST(RilkBadEnvironmentTest, InvalidThresholdIsReportedAndTheDefaultKept) {
    rilk::testing::StderrCapture stderrCapture;

    const int threshold = rilk::traceThreshold();

    const std::string warning = stderrCapture.text();
    EXPECT_EQ(threshold, defaultThreshold);
    EXPECT_THAT(warning, HasSubstr("RILK_TRACE_LEVEL"));
    EXPECT_THAT(warning, HasSubstr("whole number"));
}

}  // namespace
