/*
 * Checks how Assertion::fatal deals with a contract violation in its two modes: raise throws it to
 * the caller, abort writes the report to stderr and ends the process. Tests call fatal through
 * violate() with fixed arguments and compare what arrives with the same constants. An observer, if
 * set, is called before either outcome. Mode and observer are global state, which the fixture
 * saves and restores around each test; abort mode is exercised in death tests, whose statement
 * runs in a child process.
 */
#include <gtest/gtest.h>

#include <csignal>
#include <cstdio>
#include <optional>
#include <stdexcept>
#include <string>

#include "standin/lang/Control.h"
#include "vorn/lang/DbC.h"
#include "zel_test/DeathTests.h"

namespace {

using vorn::lang::Assertion;
namespace control = vorn::standin::lang;

constexpr const char* kComponent = "ZEL";
constexpr const char* kFile = "dvcstatus/zel/Action.cpp";
constexpr const char* kFunction = "doSwDownload";
constexpr int kLine = 42;
constexpr const char* kMessage = "pre-condition failure: !mActionDone";
// Built from the constants above as component, file:line, function and message, so a change to one
// of them has to be repeated here and in the death test pattern.
constexpr const char* kReport =
    "contract violation in ZEL at dvcstatus/zel/Action.cpp:42 in doSwDownload: "
    "pre-condition failure: !mActionDone";

// Leaves the fatal mode and the observer as the test found them.
class AssertionTest : public ::testing::Test {
protected:
    void SetUp() override {
        mInitialMode = control::fatalMode();
        // Clears the observer and fetches the old one in a single call. The mode is only saved, so
        // each test sets the one it needs.
        mInitialObserver = control::setFatalObserver({});
    }
    void TearDown() override {
        control::setFatalMode(mInitialMode);
        control::setFatalObserver(mInitialObserver);
    }

    static void violate() { Assertion::fatal(kComponent, kFile, kFunction, kLine, kMessage); }

private:
    control::FatalMode mInitialMode = control::FatalMode::abort;
    control::FatalObserver mInitialObserver;
};

void expectViolationFields(const control::ContractViolation& violation) {
    EXPECT_EQ(violation.component, kComponent);
    EXPECT_EQ(violation.file, kFile);
    EXPECT_EQ(violation.function, kFunction);
    EXPECT_EQ(violation.line, kLine);
    EXPECT_EQ(violation.message, kMessage);
    // STREQ compares the characters; EXPECT_EQ on two C strings would compare their addresses.
    EXPECT_STREQ(violation.what(), kReport);
}

TEST_F(AssertionTest, RaiseModeThrowsTheViolationWithAllFields) {
    // Arrange
    control::setFatalMode(control::FatalMode::raise);

    // Act
    std::optional<control::ContractViolation> caught;
    // Caught by hand instead of with EXPECT_THROW, because the fields are examined afterwards. If
    // nothing is thrown, the optional stays empty and the ASSERT stops the test before it is
    // dereferenced.
    try {
        violate();
    } catch (const control::ContractViolation& violation) {
        caught = violation;
    }

    // Assert
    ASSERT_TRUE(caught.has_value());
    expectViolationFields(*caught);
}

TEST_F(AssertionTest, ObserverSeesTheViolationBeforeItIsRaised) {
    // Arrange
    control::setFatalMode(control::FatalMode::raise);
    std::optional<control::ContractViolation> observed;
    bool observedBeforeThrow = false;
    control::setFatalObserver([&](const control::ContractViolation& violation) {
        observed = violation;
        observedBeforeThrow = true;
    });

    // Act
    bool observerHadRunWhenCaught = false;
    try {
        violate();
    } catch (const control::ContractViolation&) {
        // Copies the flag at the moment of the catch, which pins down the order: an observer
        // called only after the throw would leave it false.
        observerHadRunWhenCaught = observedBeforeThrow;
    }

    // Assert
    EXPECT_TRUE(observerHadRunWhenCaught);
    ASSERT_TRUE(observed.has_value());
    expectViolationFields(*observed);
}

TEST_F(AssertionTest, ObserverThatThrowsDoesNotReplaceTheViolation) {
    // Arrange
    control::setFatalMode(control::FatalMode::raise);
    control::setFatalObserver(
        [](const control::ContractViolation&) { throw std::runtime_error("observer failed"); });

    // Act and Assert
    EXPECT_THROW(violate(), control::ContractViolation);
}

TEST_F(AssertionTest, AbortModeAbortsWithTheReportOnStderr) {
    zel_test::runDeathTestsInFreshProcess();
    control::setFatalMode(control::FatalMode::abort);

    // The pattern starts with ^, so nothing may be printed ahead of the report, and the escaped
    // dot matches only a dot.
    EXPECT_EXIT(violate(), ::testing::KilledBySignal(SIGABRT),
                "^contract violation in ZEL at dvcstatus/zel/Action\\.cpp:42 in doSwDownload: "
                "pre-condition failure: !mActionDone\n");
}

TEST_F(AssertionTest, AbortModeCallsTheObserverFirst) {
    zel_test::runDeathTestsInFreshProcess();
    control::setFatalMode(control::FatalMode::abort);

    EXPECT_DEATH(
        {
            control::setFatalObserver([](const control::ContractViolation& violation) {
                std::fprintf(stderr, "observer saw line %d\n", violation.line);
            });
            violate();
        },
        "observer saw line " + std::to_string(kLine));
}

TEST_F(AssertionTest, MissingArgumentsAreNamedUnknown) {
    // Arrange
    control::setFatalMode(control::FatalMode::raise);

    // Act
    std::optional<control::ContractViolation> caught;
    try {
        // Null is allowed for each text argument, and fatal must still produce a violation instead
        // of reading through the pointer.
        Assertion::fatal(nullptr, nullptr, nullptr, kLine, nullptr);
    } catch (const control::ContractViolation& violation) {
        caught = violation;
    }

    // Assert
    ASSERT_TRUE(caught.has_value());
    EXPECT_EQ(caught->component, "<unknown>");
    EXPECT_EQ(caught->message, "<unknown>");
}

}  // namespace
