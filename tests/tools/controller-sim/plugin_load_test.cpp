// The plug-in is checked and loaded through one open file: a file renamed
// over it after the check is not what is loaded. And the run's directory is
// made only once the plug-in has loaded, so a plug-in that takes the process
// down inside dlopen leaves nothing in TMPDIR.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <unistd.h>

#include <csignal>
#include <filesystem>
#include <fstream>
#include <string>

#include "controller_sim_test/ProgramRun.h"
#include "run/ElfFile.h"
#include "standin/lumo/Control.h"
#include "vorn/iface/lumo/EntryPoint.h"
#include "vorn/quorl/zel/SwDownloadModule.h"

namespace {

namespace fs = std::filesystem;
using controller_sim::descriptorPath;
using controller_sim::inspectPlugin;
using controller_sim::OpenedPlugin;
using controller_sim::openPlugin;
using controller_sim_test::ProgramRun;
using controller_sim_test::ProgramSetup;
using ::testing::HasSubstr;
using vorn::standin::lumo::PluginLoader;

constexpr const char* kEntryPoint = vorn::iface::lumo::kEntryPointName;

class PluginFile : public ::testing::Test {
protected:
    void SetUp() override {
        fs::remove_all(mDir);
        fs::create_directories(mDir / "tmp");
    }
    void TearDown() override {
        std::error_code ignored;
        fs::remove_all(mDir, ignored);
    }

    fs::path mDir = fs::path(::testing::TempDir()) /
                    ("controller-sim-plugin-load-" + std::to_string(::getpid()));
};

TEST_F(PluginFile, LoadedIsTheCheckedFileWhenAnotherIsRenamedOverIt) {
    const fs::path path = mDir / "plugin.so";
    fs::copy_file(CONTROLLER_SIM_PLUGIN, path);
    const OpenedPlugin sut = openPlugin(path.string(), kEntryPoint);
    ASSERT_FALSE(sut.inspection.problem) << *sut.inspection.problem;
    // After the check, a file that is no library takes the name.
    std::ofstream(mDir / "other.so") << "not a library\n";
    fs::rename(mDir / "other.so", path);

    const PluginLoader loader(path.string(), vorn::quorl::zel::kSwDownloadModuleName,
                              descriptorPath(sut.fd.get()));

    EXPECT_EQ(loader.file(), path.string());
    EXPECT_NO_THROW(loader.module());
    EXPECT_EQ(sut.inspection.buildId, inspectPlugin(CONTROLLER_SIM_PLUGIN, kEntryPoint).buildId);
    EXPECT_THROW(PluginLoader(path.string(), vorn::quorl::zel::kSwDownloadModuleName),
                 vorn::standin::lumo::LoaderError)
        << "the name alone now opens the file renamed over it";
}

TEST_F(PluginFile, CrashInsideDlopenLeavesNothingInTmpdir) {
    ProgramSetup setup;
    if (!controller_sim_test::emulator().empty()) {
        setup.args.push_back(controller_sim_test::emulator());
    }
    setup.args.insert(setup.args.end(),
                      {CONTROLLER_SIM_PROGRAM, "--plugin", CONTROLLER_SIM_CRASH_ON_LOAD_PLUGIN});
    setup.environment = {"TMPDIR=" + (mDir / "tmp").string()};

    const ProgramRun run = controller_sim_test::runProgram(setup);

    // The run's supervisor outlives the crash and names it.
    EXPECT_EQ(run.shellStatus(), 7) << run.out << run.err;
    EXPECT_THAT(run.out, HasSubstr("load  " CONTROLLER_SIM_CRASH_ON_LOAD_PLUGIN));
    EXPECT_THAT(run.err, HasSubstr("the run crashed: its process ended by signal 6 SIGABRT"));
    EXPECT_TRUE(fs::is_empty(mDir / "tmp"))
        << "left in TMPDIR: " << fs::directory_iterator(mDir / "tmp")->path();
}

}  // namespace
