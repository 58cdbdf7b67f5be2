/*
 * Checks how Assertion::fatal hands a contract violation to an exchangeable handler. What the
 * handler throws leaves fatal and reaches the caller; if it returns, or if none is set, the
 * process aborts. The handler is global, so the fixture starts each test with the default and puts
 * the earlier one back. Throwing cases run in the test process, aborting ones as death tests in a
 * child.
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
// Must agree with the five constants above; for example, kLine appears in it as the 42 after the
// colon.
constexpr const char* kReport =
    "contract violation in ZEL at dvcstatus/zel/Action.cpp:42 in doSwDownload: "
    "pre-condition failure: !mActionDone";

// Leaves the fatal handler as the test found it.
class AssertionTest : public ::testing::Test {
protected:
    // An empty handler selects the default, and the call returns the one it replaces.
    void SetUp() override { mInitialHandler = control::setFatalHandler({}); }
    void TearDown() override { control::setFatalHandler(mInitialHandler); }

    // Static, so that it can be passed to caughtViolation as a plain function pointer.
    static void violate() { Assertion::fatal(kComponent, kFile, kFunction, kLine, kMessage); }

    // The violation that fatal handed to the handler, caught where it leaves fatal.
    static std::optional<control::ContractViolation> caughtViolation(void (*violation)()) {
        try {
            violation();
        } catch (const control::ContractViolation& caught) {
            // Returned as a copy, since the caught object does not outlive the handler block.
            return caught;
        }
        // Reached only when nothing was thrown. An exception of another type is not caught here
        // and fails the test in gtest.
        return std::nullopt;
    }

private:
    control::FatalHandler mInitialHandler;
};

void expectViolationFields(const control::ContractViolation& violation) {
    EXPECT_EQ(violation.component, kComponent);
    EXPECT_EQ(violation.file, kFile);
    EXPECT_EQ(violation.function, kFunction);
    EXPECT_EQ(violation.line, kLine);
    EXPECT_EQ(violation.message, kMessage);
    // Compares the text, not the pointers.
    EXPECT_STREQ(violation.what(), kReport);
}

TEST_F(AssertionTest, ThrowingHandlerRaisesTheViolationWithAllFields) {
    control::setFatalHandler(control::throwViolation);

    const std::optional<control::ContractViolation> caught = caughtViolation(violate);

    ASSERT_TRUE(caught.has_value());
    expectViolationFields(*caught);
}

TEST_F(AssertionTest, WhatTheHandlerThrowsLeavesFatal) {
    // A type of its own, so that EXPECT_THROW accepts only what this handler threw and not the
    // violation itself.
    struct Noted : std::runtime_error {
        using std::runtime_error::runtime_error;
    };
    control::setFatalHandler([](const control::ContractViolation& violation) {
        throw Noted("noted line " + std::to_string(violation.line));
    });

    EXPECT_THROW(violate(), Noted);
}

TEST_F(AssertionTest, ByDefaultAbortsWithTheReportOnStderr) {
    zel_test::runDeathTestsInFreshProcess();

    // SetUp has already selected the default handler, so the test sets none. The signal is checked
    // as well as the text: printing the report and then exiting normally would not pass.
    EXPECT_EXIT(violate(), ::testing::KilledBySignal(SIGABRT),
                "^contract violation in ZEL at dvcstatus/zel/Action\\.cpp:42 in doSwDownload: "
                "pre-condition failure: !mActionDone\n");
}

TEST_F(AssertionTest, HandlerThatReturnsIsCalledAndFatalStillAborts) {
    zel_test::runDeathTestsInFreshProcess();

    EXPECT_EXIT(
        {
            control::setFatalHandler([](const control::ContractViolation& violation) {
                std::fprintf(stderr, "handler saw line %d\n", violation.line);
            });
            violate();
        },
        ::testing::KilledBySignal(SIGABRT), "handler saw line " + std::to_string(kLine));
}

TEST_F(AssertionTest, EmptyHandlerRestoresTheDefault) {
    zel_test::runDeathTestsInFreshProcess();
    control::setFatalHandler(control::throwViolation);

    // Replaces the throwing handler set just before, so the returned one must not be empty. Were
    // it still in force, the exception would leave the death test statement and no abort would
    // follow.
    const control::FatalHandler previous = control::setFatalHandler({});

    EXPECT_TRUE(previous);
    EXPECT_EXIT(violate(), ::testing::KilledBySignal(SIGABRT), "contract violation in ZEL");
}

TEST_F(AssertionTest, MissingArgumentsAreNamedUnknown) {
    control::setFatalHandler(control::throwViolation);

    // The lambda captures nothing, which lets it convert to the function pointer; kLine is a
    // constant and needs no capture. Each of the four null texts must be replaced on its own.
    const std::optional<control::ContractViolation> caught =
        caughtViolation([] { Assertion::fatal(nullptr, nullptr, nullptr, kLine, nullptr); });

    ASSERT_TRUE(caught.has_value());
    EXPECT_EQ(caught->component, "<unknown>");
    EXPECT_EQ(caught->file, "<unknown>");
    EXPECT_EQ(caught->function, "<unknown>");
    EXPECT_EQ(caught->message, "<unknown>");
}

}  // namespace
