// A package file the scenario names is copied within a bound on the bytes
// copied, whatever the file said its size was when it was opened.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>

#include "simulated_controller/Package.h"

namespace {

namespace fs = std::filesystem;
using controller_sim::PackageKind;
using controller_sim::PackageSource;
using controller_sim::placePackage;
using ::testing::HasSubstr;

constexpr std::uint64_t kSmallBound = 64;

class PackageCopy : public ::testing::Test {
protected:
    void SetUp() override {
        fs::remove_all(mDir);
        fs::create_directories(mDir);
    }
    void TearDown() override {
        std::error_code ignored;
        fs::remove_all(mDir, ignored);
    }

    std::string copyOf(const std::string& file, std::uint64_t bound) {
        placePackage(PackageSource{PackageKind::file, 0, file}, target(), "the test", bound);
        return target();
    }
    std::string target() const { return (mDir / "swdl.kpg").string(); }

    fs::path mDir = fs::path(::testing::TempDir()) /
                    ("controller-sim-package-copy-" + std::to_string(::getpid()));
};

TEST_F(PackageCopy, FileOfTheBoundIsCopied) {
    const std::string source = (mDir / "exact.kpg").string();
    std::ofstream(source, std::ios::binary) << std::string(kSmallBound, 'p');

    const std::string copy = copyOf(source, kSmallBound);

    EXPECT_EQ(fs::file_size(copy), kSmallBound);
}

// A /proc file is a regular file of size 0 that reads as more: the size at
// open says nothing of how much the copy takes, as with a file that grows.
TEST_F(PackageCopy, FileLongerThanItsSizeAtOpenStopsAtTheBound) {
    const std::string source = "/proc/version";
    ASSERT_EQ(fs::file_size(source), 0U);

    try {
        copyOf(source, kSmallBound);
        FAIL() << "a file read past the bound was copied";
    } catch (const std::runtime_error& error) {
        EXPECT_THAT(error.what(), HasSubstr("grew past the 64 bytes this program reads while it "
                                            "was copied (it had 0 bytes when opened)"));
    }
    EXPECT_FALSE(fs::exists(target()));
    EXPECT_FALSE(fs::exists(target() + ".new")) << "the partial copy is removed";
}

}  // namespace
