// The simulated boot-and-update server installs the package for real, and a
// package that fails leaves the ESW slot as it was.

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "Controller.h"
#include "EventLog.h"
#include "Package.h"
#include "vorn/quorl/zel/Exceptions.h"

namespace {

using namespace controller_sim;

std::vector<unsigned char> contentsOf(const std::string& path) {
    std::ifstream file(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
}

// A simulation of its own, with its log written to a scratch file.
struct Rig {
    explicit Rig(PackageKind kind, bool installed) {
        scenario.package.kind = kind;
        scenario.package.payloadSize = 1000;
        scenario.controller.eswInstalled = installed;
        workspace = std::make_unique<Workspace>(scenario);
        simulation = std::make_unique<Simulation>(log, scenario, *workspace);
    }
    ~Rig() { std::fclose(out); }
    Rig(const Rig&) = delete;
    Rig& operator=(const Rig&) = delete;
    Rig(Rig&&) = delete;
    Rig& operator=(Rig&&) = delete;

    std::FILE* out = std::tmpfile();
    EventLog log{OutputFormat::text, out, false};
    Scenario scenario;
    std::unique_ptr<Workspace> workspace;
    std::unique_ptr<Simulation> simulation;
};

TEST(Crc32, MatchesTheStandardCheckValue) {
    const std::string text = "123456789";

    const std::uint32_t crc =
        crc32(reinterpret_cast<const unsigned char*>(text.data()), text.size());

    EXPECT_EQ(crc, 0xCBF43926U);
}

TEST(BootAndUDServer, InstallsTheValidPackagePayloadIntoTheSlot) {
    Rig rig(PackageKind::valid, false);
    BootAndUDServer sut(*rig.simulation);

    sut.installFile(rig.workspace->swdlDirectory(), "swdl.kpg", 7);

    const std::vector<unsigned char> package = makePackage(1000, false);
    EXPECT_EQ(contentsOf(rig.workspace->slotImage()),
              std::vector<unsigned char>(package.begin() + kPackageHeaderSize, package.end()));
    EXPECT_TRUE(rig.simulation->eswInstalled());
}

TEST(BootAndUDServer, CorruptPackageLeavesTheInstalledImageAsItWas) {
    Rig rig(PackageKind::corrupt, true);
    const std::vector<unsigned char> before = contentsOf(rig.workspace->slotImage());
    BootAndUDServer sut(*rig.simulation);

    EXPECT_THROW(sut.installFile(rig.workspace->swdlDirectory(), "swdl.kpg", 7),
                 vorn::quorl::zel::EswInstallationFailedException);

    EXPECT_EQ(contentsOf(rig.workspace->slotImage()), before);
    EXPECT_FALSE(std::ifstream(rig.workspace->slotImage() + ".partial").good());
}

struct BootUDCase {
    const char* name;
    PackageKind kind;
    int errorCode;
};

class BootUDError : public ::testing::TestWithParam<BootUDCase> {};

TEST_P(BootUDError, CarriesItsDocumentedCode) {
    Rig rig(GetParam().kind, false);
    BootAndUDServer sut(*rig.simulation);

    int code = 0;
    try {
        sut.installFile(rig.simulation->state().swdlDirectory, "swdl.kpg", 7);
    } catch (const vorn::quorl::zel::BootUDException& error) {
        code = error.errorCode();
    }

    EXPECT_EQ(code, GetParam().errorCode);
    EXPECT_FALSE(rig.simulation->eswInstalled());
}

INSTANTIATE_TEST_SUITE_P(Cases, BootUDError,
                         ::testing::Values(BootUDCase{"DirectoryMissing", PackageKind::noDirectory,
                                                      kSwdlDirectoryMissing},
                                           BootUDCase{"PackageMissing", PackageKind::absent,
                                                      kPackageMissing}),
                         [](const ::testing::TestParamInfo<BootUDCase>& sample) {
                             return std::string(sample.param.name);
                         });

TEST(BootAndUDServer, StartApplicationNeedsAnInstalledImage) {
    Rig rig(PackageKind::valid, false);
    BootAndUDServer sut(*rig.simulation);

    EXPECT_THROW(sut.startApplication(), vorn::quorl::zel::NoEswInstalledException);
    sut.installFile(rig.workspace->swdlDirectory(), "swdl.kpg", 7);
    sut.startApplication();

    EXPECT_TRUE(rig.simulation->state().applicationStarted);
}

TEST(Simulation, ForcedFaultRaisesAtItsCallOnly) {
    Rig rig(PackageKind::valid, true);
    rig.scenario.faults.push_back(Fault{"bud.startApplication", 2, FaultKind::bootUD, 9, ""});
    Simulation simulation(rig.log, rig.scenario, *rig.workspace);
    BootAndUDServer sut(simulation);

    sut.startApplication();
    EXPECT_THROW(sut.startApplication(), vorn::quorl::zel::BootUDException);
    sut.startApplication();

    EXPECT_EQ(simulation.calls().size(), 3U);
}

}  // namespace
