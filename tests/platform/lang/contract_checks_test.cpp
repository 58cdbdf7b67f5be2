/*
 * Exercises a process-wide switch for contract checks, the guards that report its state and the
 * per-thread count of live guards. The first tests flip the switch inside the test process, and
 * their fixture puts it back. The environment tests need the first read of the variable, so they
 * set it in a death-test child, which returns the answer as its exit code and any warning on
 * stderr.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <future>
#include <ostream>
#include <stdexcept>
#include <string>
#include <thread>

#include "standin/lang/Control.h"
#include "vorn/lang/DbC.h"
#include "zel_test/CaseName.h"
#include "zel_test/DeathTests.h"

namespace {

using vorn::lang::DbC;
namespace control = vorn::standin::lang;

// Leaves the process-wide switch as the test found it.
class ContractChecksTest : public ::testing::Test {
protected:
    void TearDown() override { control::setContractChecks(mInitial); }

private:
    // Runs when the fixture is constructed, before the test body touches the switch; GoogleTest
    // builds a new fixture for each test.
    bool mInitial = control::contractChecks();
};

TEST_F(ContractChecksTest, GuardFollowsTheSwitch) {
    // Arrange
    control::setContractChecks(false);

    // Act
    const bool whileOff = DbC().enabled;
    control::setContractChecks(true);
    const bool whileOn = DbC().enabled;

    // Assert
    EXPECT_FALSE(whileOff);
    EXPECT_TRUE(whileOn);
    EXPECT_TRUE(control::contractChecks());
}

// std::launch::async forces a separate thread. With the default policy the lambda could run inside
// get() on this thread, and a per-thread switch would pass too.
TEST_F(ContractChecksTest, SwitchIsProcessWide) {
    // Arrange
    control::setContractChecks(false);

    // Act
    auto enabledOnOtherThread = std::async(std::launch::async, [] { return DbC().enabled; });

    // Assert
    EXPECT_FALSE(enabledOnOtherThread.get());
}

TEST_F(ContractChecksTest, LiveGuardsCountsGuardsOfTheCallingThread) {
    // Arrange
    const int before = control::liveGuards();

    // Act
    int insideScope = 0;
    int onOtherThread = 0;
    {
        DbC outer;
        DbC inner;
        insideScope = control::liveGuards();
        // get() is called inside the scope, so both guards are still alive while the other thread
        // counts its own.
        onOtherThread = std::async(std::launch::async, [] { return control::liveGuards(); }).get();
    }

    // Assert
    EXPECT_EQ(insideScope, before + 2);
    EXPECT_EQ(onOtherThread, 0);
    EXPECT_EQ(control::liveGuards(), before);
}

TEST_F(ContractChecksTest, GuardIsDestroyedWhenCheckThrows) {
    // Arrange
    const int before = control::liveGuards();

    // Act
    try {
        DbC guard;
        throw std::runtime_error("condition raised");
    } catch (const std::runtime_error&) {
    }

    // Assert
    EXPECT_EQ(control::liveGuards(), before);
}

// The environment is read once per process, at first use, so each case runs
// in a fresh copy of this program (a re-executed death-test child).
struct EnvironmentCase {
    const char* name;
    const char* value;  // nullptr: unset
    bool enabled;
    bool warns;
};

std::ostream& operator<<(std::ostream& out, const EnvironmentCase& c) { return out << c.name; }

constexpr int kExitChecksOn = 10;
constexpr int kExitChecksOff = 20;
constexpr const char* kVariable = "VORN_CONTRACT_CHECKS";
constexpr const char* kNoOutput = "^$";
constexpr const char* kWarning =
    "VORN_CONTRACT_CHECKS=\"[^\"]*\".*\"on\", \"1\" or \"true\".*\"off\", \"0\" or \"false\".*stay "
    "on";

// Unset and empty differ: both leave checks on, but empty also warns. Call this before the process
// first asks for the switch.
void setVariable(const char* value) {
    if (value == nullptr) {
        ::unsetenv(kVariable);
    } else {
        ::setenv(kVariable, value, 1);
    }
}

// _Exit skips static destructors and atexit handlers, so shutdown code cannot change the exit code
// or write to stderr.
[[noreturn]] void exitWithChecks(bool enabled) {
    std::_Exit(enabled ? kExitChecksOn : kExitChecksOff);
}

class ContractChecksEnvironmentTest : public ::testing::TestWithParam<EnvironmentCase> {
protected:
    void SetUp() override { zel_test::runDeathTestsInFreshProcess(); }
};

TEST_P(ContractChecksEnvironmentTest, FirstGuardReadsTheVariable) {
    const EnvironmentCase& param = GetParam();

    EXPECT_EXIT(
        {
            setVariable(param.value);
            exitWithChecks(DbC().enabled);
        },
        ::testing::ExitedWithCode(param.enabled ? kExitChecksOn : kExitChecksOff),
        param.warns ? kWarning : kNoOutput);
}

// Matching is case-sensitive: "off" turns checks off, but "OFF" counts as unknown and leaves them
// on with a warning.
INSTANTIATE_TEST_SUITE_P(Values, ContractChecksEnvironmentTest,
                         ::testing::Values(EnvironmentCase{"Unset", nullptr, true, false},
                                           EnvironmentCase{"On", "on", true, false},
                                           EnvironmentCase{"One", "1", true, false},
                                           EnvironmentCase{"True", "true", true, false},
                                           EnvironmentCase{"Off", "off", false, false},
                                           EnvironmentCase{"Zero", "0", false, false},
                                           EnvironmentCase{"False", "false", false, false},
                                           EnvironmentCase{"Empty", "", true, true},
                                           EnvironmentCase{"Misspelt", "of", true, true},
                                           EnvironmentCase{"UpperCase", "OFF", true, true}),
                         zel_test::CaseName());

// The first read stores false, so the guard built after the change to "on" also gives false, and
// the child exits with 20. Reading the variable again would give true and exit with 10.
TEST(ContractChecksEnvironmentOnceTest, LaterChangesOfTheVariableAreIgnored) {
    zel_test::runDeathTestsInFreshProcess();

    EXPECT_EXIT(
        {
            setVariable("off");
            const bool first = control::contractChecks();
            setVariable("on");
            exitWithChecks(first || DbC().enabled);
        },
        ::testing::ExitedWithCode(kExitChecksOff), kNoOutput);
}

}  // namespace
