// A package file the scenario names reaches the run's directory without a
// byte copy where the file system allows it, and nothing a run does to its
// package there reaches the named file; a copy keeps to a bound on the bytes
// copied, whatever the file said its size was when it was opened.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <ostream>
#include <stdexcept>
#include <string>

#include "simulated_controller/Package.h"

namespace {

namespace fs = std::filesystem;
using simulated_controller::PackageKind;
using simulated_controller::PackagePlacement;
using simulated_controller::PackageSource;
using simulated_controller::placePackage;
using ::testing::HasSubstr;

constexpr std::uint64_t kSmallBound = 64;
constexpr std::uint32_t kReplacementPayload = 512;

std::string contentOf(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

struct stat statOf(const std::string& path) {
    struct stat info {};
    EXPECT_EQ(::stat(path.c_str(), &info), 0) << path;
    return info;
}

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
    // A named package file with a user's content and mode.
    std::string namedFile(const std::string& name, const std::string& content) const {
        std::string path = (mDir / name).string();
        std::ofstream(path, std::ios::binary) << content;
        fs::permissions(path, fs::perms::owner_read | fs::perms::owner_write |
                                  fs::perms::group_read | fs::perms::others_read);
        return path;
    }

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

// The run's package directory is on the named file's file system here, so
// the file is cloned or linked, never copied: a 256 MiB package costs the
// run no second copy before the install's own.
TEST_F(PackageCopy, NamedFileOnTheSameFileSystemIsNotCopied) {
    const std::string source = namedFile("user.kpg", std::string(4096, 'u'));
    const std::string probe = (mDir / "probe").string();
    if (::link(source.c_str(), probe.c_str()) != 0) {
        GTEST_SKIP() << ::testing::TempDir() << " takes no hard links";
    }
    fs::remove(probe);

    const PackagePlacement placement =
        placePackage(PackageSource{PackageKind::file, 0, source}, target(), "the test");

    ASSERT_NE(placement, PackagePlacement::copied);
    EXPECT_EQ(contentOf(target()), contentOf(source));
    const bool sameFile = statOf(target()).st_ino == statOf(source).st_ino;
    EXPECT_EQ(sameFile, placement == PackagePlacement::linked)
        << "a linked package is the named file itself, a cloned one a file of its own";
}

struct Replacement {
    const char* name;
    PackageKind kind;
};

void PrintTo(const Replacement& replacement, std::ostream* out) { *out << replacement.name; }

class PackageReplaced : public PackageCopy, public ::testing::WithParamInterface<Replacement> {};

// Every way a step changes the run's package (a corrupt one, another file,
// none at all) replaces the name, never the bytes of the file behind it.
TEST_P(PackageReplaced, NamedFileStaysAsItWas) {
    const std::string content = "ZELKPG01 the user's own package";
    const std::string source = namedFile("user.kpg", content);
    const std::string other = namedFile("other.kpg", "another package");
    placePackage(PackageSource{PackageKind::file, 0, source}, target(), "the test");
    const struct stat before = statOf(source);

    placePackage(PackageSource{GetParam().kind, kReplacementPayload, other}, target(), "step 2");

    EXPECT_EQ(contentOf(source), content);
    const struct stat after = statOf(source);
    EXPECT_EQ(after.st_mode, before.st_mode);
    EXPECT_EQ(after.st_mtim.tv_sec, before.st_mtim.tv_sec);
    EXPECT_EQ(after.st_mtim.tv_nsec, before.st_mtim.tv_nsec);
    if (GetParam().kind != PackageKind::absent) {
        EXPECT_NE(contentOf(target()), content);
    }
}

INSTANTIATE_TEST_SUITE_P(, PackageReplaced,
                         ::testing::Values(Replacement{"Valid", PackageKind::valid},
                                           Replacement{"Corrupt", PackageKind::corrupt},
                                           Replacement{"File", PackageKind::file},
                                           Replacement{"Absent", PackageKind::absent}),
                         [](const auto& tested) { return std::string(tested.param.name); });

}  // namespace
