// Run with RILK_JSON_FILE naming a FIFO that this program makes before the
// library's first use (see CMakeLists.txt), so this program holds one test.

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "BlockingOpen.h"
#include "StderrCapture.h"
#include "rilk/rilk.h"
#include "standin/rilk/Control.h"

namespace {

using ::testing::HasSubstr;
namespace rilk = vorn::standin::rilk;

TEST(RilkFifoEnvironmentTest, FifoIsRefusedAtStartAndRecordsGoToStderr) {
    const char* path = std::getenv("RILK_JSON_FILE");
    ASSERT_NE(path, nullptr) << "the test program runs with RILK_JSON_FILE set";
    std::remove(path);
    ASSERT_EQ(::mkfifo(path, 0600), 0) << path;
    rilk::testing::StderrCapture stderrCapture;

    // The first use reads the environment and opens the file.
    rilk::testing::withoutBlockingOn(path, [] { return rilk::traceThreshold(); });
    rilk_sds_log("src/a.cpp", 1, "f", "ZEL", rilk_sds_msg(5, "still written"));

    const std::string written = stderrCapture.text();
    std::remove(path);
    EXPECT_THAT(written, HasSubstr("RILK_JSON_FILE"));
    EXPECT_THAT(written, HasSubstr("\"" + std::string(path) + "\" is a FIFO, not a regular file"));
    EXPECT_THAT(written, HasSubstr("still written"));
}

}  // namespace
