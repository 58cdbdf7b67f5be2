// Run with RILK_TRACE_LEVEL and RILK_JSON_FILE set (see CMakeLists.txt); the
// library reads them when it is first used, so each test program holds one test.

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <nlohmann/json.hpp>
#include <string>

#include "rilk/rilk.h"
#include "standin/rilk/Control.h"

namespace {

namespace rilk = vorn::standin::rilk;

TEST(RilkEnvironmentTest, ThresholdAndJsonFileComeFromTheEnvironment) {
    const char* path = std::getenv("RILK_JSON_FILE");
    ASSERT_NE(path, nullptr) << "the test program runs with RILK_JSON_FILE set";
    std::remove(path);  // opened on first use, which comes next

    const int threshold = rilk::traceThreshold();
    rilk_sds_log("src/a.cpp", 1, "f", "ZEL", rilk_sds_msg(5, "from the environment"));

    rilk::closeJsonFile();
    EXPECT_EQ(threshold, RILK_TEST_TRACE_LEVEL);
    std::ifstream file(path);
    std::string line;
    ASSERT_TRUE(std::getline(file, line)) << "no record in " << path;
    EXPECT_EQ(nlohmann::json::parse(line).at("text"), "from the environment");
    EXPECT_FALSE(std::getline(file, line)) << "unexpected: " << line;
}

}  // namespace
