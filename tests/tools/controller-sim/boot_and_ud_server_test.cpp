// The simulated boot-and-update server installs the package for real, and a
// package that fails leaves the ESW slot as it was.

#include <gtest/gtest.h>

#include <boost/crc.hpp>

#include <cstdint>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "expect/Followers.h"
#include "output/EventLog.h"
#include "run/Simulation.h"
#include "run/Workspace.h"
#include "simulated_controller/BootAndUDServer.h"
#include "simulated_controller/Checksum.h"
#include "simulated_controller/Package.h"
#include "vorn/quorl/zel/Exceptions.h"
#include "zel_test/CaseName.h"

namespace {

using namespace controller_sim;
using namespace simulated_controller;

// The fixed checksum in GeneratedPayloadKeepsItsChecksum belongs to a payload of this size, so a
// change here needs a new expected value there.
constexpr std::uint32_t kPayloadSize = 1000;
constexpr std::uint32_t kInstallArgument = 7;
constexpr const char* kPackageFile = "swdl.kpg";

// A file that cannot be opened gives an empty vector, not an error. The install test therefore
// asserts the package's size before it compares contents.
std::vector<unsigned char> contentsOf(const std::string& path) {
    std::ifstream file(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
}

// A simulation of its own, with its log written to a scratch file.
struct Rig {
    // The scenario is filled in first because the workspace, the followers and the simulation are
    // all built from it. The simulation comes last, as it takes the other two.
    explicit Rig(PackageKind kind, bool installed) {
        scenario.package.kind = kind;
        scenario.package.payloadSize = kPayloadSize;
        scenario.controller.eswInstalled = installed;
        workspace = std::make_unique<Workspace>(scenario);
        followers = std::make_unique<Followers>(scenario);
        simulation = std::make_unique<Simulation>(log, *followers, scenario, *workspace);
    }
    ~Rig() {
        // tmpfile returns null on failure, and fclose must not be given null.
        if (out != nullptr) {
            std::fclose(out);
        }
    }
    // The rig owns its FILE: a copy would close the same stream a second time.
    Rig(const Rig&) = delete;
    Rig& operator=(const Rig&) = delete;
    Rig(Rig&&) = delete;
    Rig& operator=(Rig&&) = delete;

    // Members are initialised in the order they are declared, so out has to stand before log,
    // which is constructed with it.
    std::FILE* out = std::tmpfile();
    EventLog log{OutputFormat::text, out};
    Scenario scenario;
    std::unique_ptr<Workspace> workspace;
    std::unique_ptr<Followers> followers;
    std::unique_ptr<Simulation> simulation;
};

// The package is written as a stream, its header last: the header must
// still describe the payload that follows it.
TEST(Package, HeaderCarriesThePayloadLengthAndChecksum) {
    constexpr std::uint32_t kLargerThanOneChunk = 200'000;
    std::FILE* file = std::tmpfile();
    ASSERT_NE(file, nullptr);

    // writePackage works on the bare descriptor behind the stream. Nothing has been read or
    // written through the FILE yet, so no buffered data can mix with what it writes.
    ASSERT_TRUE(writePackage(fileno(file), kLargerThanOneChunk, false));

    // The descriptor and the stream share one file position, which the writing has moved; reading
    // has to start again at the header.
    std::rewind(file);
    // The one byte to spare exposes a file that is too long: fread would then return header +
    // 200001 instead of header + 200000.
    std::vector<unsigned char> bytes(kPackageHeaderSize + kLargerThanOneChunk + 1);
    const std::size_t size = std::fread(bytes.data(), 1, bytes.size(), file);
    // Closed before the size is asserted, since a failing ASSERT leaves the test at once and the
    // file would stay open.
    std::fclose(file);
    ASSERT_EQ(size, kPackageHeaderSize + kLargerThanOneChunk);
    const PackageHeader header = readPackageHeader(bytes.data());
    boost::crc_32_type crc;
    // Boost computes the checksum independently of PayloadChecksum, so an error in the simulator's
    // own calculation cannot cancel itself out.
    crc.process_bytes(bytes.data() + kPackageHeaderSize, kLargerThanOneChunk);
    EXPECT_TRUE(header.magic);
    EXPECT_EQ(header.length, kLargerThanOneChunk);
    EXPECT_EQ(header.crc, crc.checksum());
}

struct ChecksumCase {
    const char* name;
    // Fed to one checksum in this order; an empty list means that add() is not called at all.
    std::vector<std::string> chunks;
    std::uint32_t expected;
};

void PrintTo(const ChecksumCase& sample, std::ostream* out) { *out << sample.name; }

class PayloadChecksumOf : public ::testing::TestWithParam<ChecksumCase> {};

// The checksum is the package format's: CRC-32 with its published check value,
// the same however the payload is cut into chunks.
TEST_P(PayloadChecksumOf, IsTheStandardCrc32) {
    PayloadChecksum checksum;
    for (const std::string& chunk : GetParam().chunks) {
        // The length comes from size(), not from a terminator, so that the chunk holding a single
        // zero byte counts as one byte.
        checksum.add(reinterpret_cast<const unsigned char*>(chunk.data()), chunk.size());
    }
    EXPECT_EQ(checksum.value(), GetParam().expected);
}

// The pieces "1", "2345", "" and "6789" are 1 + 4 + 0 + 4 = 9 bytes, the same nine as the check
// string, so the empty chunk must leave the state alone. The zero byte is built with
// std::string(1, '\0') because a "\0" literal would convert to an empty string.
INSTANTIATE_TEST_SUITE_P(
    Cases, PayloadChecksumOf,
    ::testing::Values(ChecksumCase{"Nothing", {}, 0x00000000U},
                      ChecksumCase{"CheckString", {"123456789"}, 0xCBF43926U},
                      ChecksumCase{"CheckStringInPieces", {"1", "2345", "", "6789"}, 0xCBF43926U},
                      ChecksumCase{"OneZeroByte", {std::string(1, '\0')}, 0xD202EF8DU}),
    zel_test::CaseName{});

// A generated package is the same on every run and in every version: files
// made before keep installing.
TEST(Package, GeneratedPayloadKeepsItsChecksum) {
    std::FILE* file = std::tmpfile();
    ASSERT_NE(file, nullptr);

    ASSERT_TRUE(writePackage(fileno(file), kPayloadSize, false));

    std::rewind(file);
    unsigned char header[kPackageHeaderSize] = {};
    // The header alone is enough here, as it carries the payload's checksum.
    const std::size_t size = std::fread(header, 1, sizeof header, file);
    std::fclose(file);
    ASSERT_EQ(size, kPackageHeaderSize);
    // A fixed number, not one computed from the file: a changed generator would still write a
    // header that fits its payload, and only this comparison would notice.
    EXPECT_EQ(readPackageHeader(header).crc, 0xABB1AF0CU);
}

TEST(BootAndUDServer, InstallsTheValidPackagePayloadIntoTheSlot) {
    // The slot starts without an image, so eswInstalled() at the end can only be the work of
    // installFile.
    Rig rig(PackageKind::valid, false);
    BootAndUDServer sut(rig.simulation->controller());

    sut.installFile(rig.workspace->swdlDirectory(), kPackageFile, kInstallArgument);

    const std::vector<unsigned char> package =
        contentsOf(rig.workspace->swdlDirectory() + "/" + kPackageFile);
    ASSERT_EQ(package.size(), kPackageHeaderSize + kPayloadSize);
    // The slot receives the payload without the header: the package's bytes from
    // kPackageHeaderSize to the end, 1000 of them.
    EXPECT_EQ(contentsOf(rig.workspace->slotImage()),
              std::vector<unsigned char>(package.begin() + kPackageHeaderSize, package.end()));
    EXPECT_TRUE(rig.simulation->eswInstalled());
}

TEST(BootAndUDServer, CorruptPackageLeavesTheInstalledImageAsItWas) {
    Rig rig(PackageKind::corrupt, true);
    // Read before the attempt, because afterwards there would be nothing to compare the slot with.
    const std::vector<unsigned char> before = contentsOf(rig.workspace->slotImage());
    BootAndUDServer sut(rig.simulation->controller());

    EXPECT_THROW(sut.installFile(rig.workspace->swdlDirectory(), kPackageFile, kInstallArgument),
                 vorn::quorl::zel::EswInstallationFailedException);

    EXPECT_EQ(contentsOf(rig.workspace->slotImage()), before);
    // An ifstream does not create a missing file, so good() is false exactly when no readable
    // ".partial" file is left beside the image.
    EXPECT_FALSE(std::ifstream(rig.workspace->slotImage() + ".partial").good());
}

struct BootUDCase {
    const char* name;
    PackageKind kind;
    int errorCode;
};

void PrintTo(const BootUDCase& sample, std::ostream* out) { *out << sample.name; }

class BootUDError : public ::testing::TestWithParam<BootUDCase> {};

TEST_P(BootUDError, CarriesItsDocumentedCode) {
    Rig rig(GetParam().kind, false);
    BootAndUDServer sut(rig.simulation->controller());

    // Stays 0 when installFile returns normally. An exception outside the BootUDException family
    // is not caught here and fails the test by itself.
    int code = 0;
    try {
        sut.installFile(rig.simulation->state().swdlDirectory, kPackageFile, kInstallArgument);
    } catch (const vorn::quorl::zel::BootUDException& error) {
        code = error.errorCode();
    }

    EXPECT_EQ(code, GetParam().errorCode);
    // The rig began without an image, and a refused installation must not make the controller
    // believe it has one.
    EXPECT_FALSE(rig.simulation->eswInstalled());
}

INSTANTIATE_TEST_SUITE_P(Cases, BootUDError,
                         ::testing::Values(BootUDCase{"DirectoryMissing", PackageKind::noDirectory,
                                                      kSwdlDirectoryMissing},
                                           BootUDCase{"PackageMissing", PackageKind::absent,
                                                      kPackageMissing}),
                         zel_test::CaseName{});

TEST(BootAndUDServer, StartApplicationNeedsAnInstalledImage) {
    Rig rig(PackageKind::valid, false);
    BootAndUDServer sut(rig.simulation->controller());

    // The order matters: the same server first refuses to start, then installs, then starts. This
    // also shows that the refused call leaves it usable.
    EXPECT_THROW(sut.startApplication(), vorn::quorl::zel::NoEswInstalledException);
    sut.installFile(rig.workspace->swdlDirectory(), kPackageFile, kInstallArgument);
    sut.startApplication();

    EXPECT_TRUE(rig.simulation->state().applicationStarted);
}

TEST(Simulation, ForcedFaultRaisesAtItsCallOnly) {
    constexpr int kFaultyCall = 2;
    constexpr int kCallsMade = 3;
    Rig rig(PackageKind::valid, true);
    rig.scenario.faults.push_back(
        Fault{Operation::startApplication, kFaultyCall,
              ExceptionSpec{ExceptionKind::bootUD, kSlotWriteFailed, ""}});
    Followers followers(rig.scenario);
    Simulation simulation(rig.log, followers, rig.scenario, *rig.workspace);
    BootAndUDServer sut(simulation.controller());

    sut.startApplication();
    EXPECT_THROW(sut.startApplication(), vorn::quorl::zel::BootUDException);
    sut.startApplication();

    EXPECT_EQ(simulation.callsMade(), kCallsMade);
}

}  // namespace
