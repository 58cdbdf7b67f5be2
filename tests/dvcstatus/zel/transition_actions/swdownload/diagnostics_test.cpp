// Message formatting and the trace, service-diagnostic and contract helpers.

#include <gtest/gtest.h>

#include <array>
#include <climits>
#include <cwchar>
#include <string>
#include <vector>

#include "diagnostics/Diagnostics.h"
#include "standin/lang/Control.h"
#include "standin/rilk/Control.h"
#include "zel_test/CaseName.h"
#include "zel_test/ControllerFixture.h"

namespace {

using vorn::quorl::zel::diagnostics::formatMessage;
using vorn::quorl::zel::diagnostics::malformedMessageText;

// Checks how a site's format and arguments become one text, and how that text reaches the trace
// log, the service records and contract violations. The formatting tests call formatMessage
// directly; the others go through the helpers and macros with a ControllerFixture in place and
// read back what was recorded. Trace threshold and contract checks are global switches, set after
// the fixture is built. The fallback is spelled out here as a literal, so a change to the
// production text fails these tests.
const std::string kFallback =
    "<malformed format string, incorrect number of arguments or msg doesn't fit in buffer>";

// One text length and whether formatting must return that text unchanged (fits) or the fallback.
struct FormatCase {
    const char* name;
    std::size_t length;
    bool fits;
};

void PrintTo(const FormatCase& c, std::ostream* out) { *out << c.name; }

class FormatMessageLength : public testing::TestWithParam<FormatCase> {};

TEST_P(FormatMessageLength, KeepsTextsUpTo8191CharactersAndFallsBackBeyond) {
    const std::string text(GetParam().length, 'x');

    const std::string formatted = formatMessage("%s", text.c_str());

    // The whole string is compared, so a silently shortened text fails too: 8192 characters must
    // give the fallback, not the first 8191 of them.
    EXPECT_EQ(formatted, GetParam().fits ? text : kFallback);
}

// Lengths 8191 and 8192 are neighbours and pin the limit exactly. The empty case shows that a
// result of zero characters is not mistaken for a failure.
INSTANTIATE_TEST_SUITE_P(Boundary, FormatMessageLength,
                         testing::Values(FormatCase{"Empty", 0, true},
                                         FormatCase{"Longest", 8191, true},
                                         FormatCase{"OneTooMany", 8192, false},
                                         FormatCase{"FarTooLong", 20000, false}),
                         zel_test::CaseName());

TEST(FormatMessage, TakesTheSiteTextAsFormatEvenWithoutArguments) {
    // The doubled percent shrinks to one although no argument follows, so a site must double a
    // literal percent in either form of call.
    EXPECT_EQ(formatMessage("100%% done"), "100% done");
    EXPECT_EQ(formatMessage("has %s", "SOMETHING_TO_DO"), "has SOMETHING_TO_DO");
    EXPECT_EQ(malformedMessageText(), kFallback);
}

TEST(FormatMessage, AFormatTheCLibraryRejectsYieldsTheFallback) {
    // U+0100 has no encoding in the C locale, so "%ls" makes vsnprintf fail.
    const wchar_t* const unencodable = L"\u0100";
    std::mbstate_t state{};
    // MB_LEN_MAX is the largest number of bytes one character can take in a supported locale, so
    // wcrtomb cannot write past this array.
    std::array<char, MB_LEN_MAX> encoded{};
    ASSERT_EQ(std::wcrtomb(encoded.data(), unencodable[0], &state), static_cast<std::size_t>(-1))
        << "the locale encodes U+0100; the case needs one that cannot";

    EXPECT_EQ(formatMessage("wide %ls", unencodable), kFallback);
}

TEST(TraceRecord, TextIsWrittenAsItIsNeverTakenAsAFormat) {
    zel_test::ControllerFixture sim;
    // If this text were used as a format, "%%" would shrink and "%s" and "%d" would read arguments
    // that nobody passed.
    const std::string text = "100%% done, %s and %d kept";

    vorn::quorl::zel::diagnostics::writeTrace("file.cpp", 1, "test::function", text);
    ZEL_TRACE(2, "test::function", "%s", text.c_str());

    const auto records = sim.records();
    ASSERT_EQ(records.size(), 2U);
    EXPECT_EQ(records[0].text, text);
    EXPECT_EQ(records[1].text, text);
}

TEST(TraceRecord, IsWrittenWholeAt8191CharactersAndAsFallbackAt8192) {
    zel_test::ControllerFixture sim;
    const std::string longest(8191, 'a');
    const std::string tooLong(8192, 'b');

    ZEL_TRACE(2, "test::function", "%s", longest.c_str());
    ZEL_TRACE(2, "test::function", "%s", tooLong.c_str());

    const auto records = sim.records();
    ASSERT_EQ(records.size(), 2U);
    EXPECT_EQ(records[0].text, longest);
    EXPECT_EQ(records[1].text, kFallback);
}

TEST(TraceRecord, CarriesTheSitesLineFunctionComponentAndRelativeFile) {
    zel_test::ControllerFixture sim;

    // The macro records the line it stands on, the one right below, so nothing may be inserted
    // between the two.
    const int line = __LINE__ + 1;
    ZEL_TRACE(2, "test::function", "percent %% kept once");

    const auto records = sim.records();
    ASSERT_EQ(records.size(), 1U);
    EXPECT_EQ(records[0].text, "percent % kept once");
    EXPECT_EQ(records[0].line, line);
    EXPECT_EQ(records[0].function, "test::function");
    EXPECT_EQ(records[0].component, "ZEL");
    EXPECT_EQ(records[0].file,
              "tests/dvcstatus/zel/transition_actions/swdownload/diagnostics_test.cpp");
}

TEST(TraceRecord, DisabledLevelFormatsNothingButServiceRecordsStillGo) {
    zel_test::ControllerFixture sim;
    // A threshold of 2 drops the level 3 trace below; the service records are not subject to it.
    vorn::standin::rilk::setTraceThreshold(2);
    int formatted = 0;
    // Counts its own evaluations: a macro that evaluated its arguments before testing the level
    // would leave formatted at 1.
    const auto argument = [&formatted] {
        ++formatted;
        return "text";
    };

    ZEL_TRACE(3, "test::function", "%s", argument());
    ZEL_SDS_MESSAGE("test::function", 11964, "Unable to install file");
    ZEL_SDS_EVENT("test::function", 5, "");

    EXPECT_EQ(formatted, 0);
    EXPECT_EQ(sim.events(),
              (std::vector<std::string>{"sds-msg/11964 Unable to install file", "sds-event/5 "}));
}

TEST(ContractCheck, WithChecksOffEvaluatesNothing) {
    zel_test::ControllerFixture sim;
    vorn::standin::lang::setContractChecks(false);
    int evaluated = 0;
    // Returns false, so evaluating it would both raise the count and amount to a violation.
    const auto condition = [&evaluated] {
        ++evaluated;
        return false;
    };

    ZEL_PRECONDITION("test::function", condition());

    EXPECT_EQ(evaluated, 0);
    EXPECT_EQ(vorn::standin::lang::liveGuards(), 0);
}

TEST(ContractCheck, ViolationReportsComponentSiteAndExpressionText) {
    zel_test::ControllerFixture sim;
    // The variable's name is part of the expected message, because the macro reports the
    // expression as written.
    const bool mActionDone = true;

    // Two lines on, because the try line stands between this one and the macro.
    const int line = __LINE__ + 2;
    try {
        ZEL_POSTCONDITION("test::function", !mActionDone);
        FAIL() << "the violation did not reach Assertion::fatal";
    } catch (const vorn::standin::lang::ContractViolation& violation) {
        EXPECT_EQ(violation.component, "ZEL");
        EXPECT_EQ(violation.function, "test::function");
        EXPECT_EQ(violation.message, "post-condition failure: !mActionDone");
        EXPECT_EQ(violation.file,
                  "tests/dvcstatus/zel/transition_actions/swdownload/diagnostics_test.cpp");
        EXPECT_EQ(violation.line, line);
    }
    // The violation left by exception, and the guard count must still have returned to zero.
    EXPECT_EQ(vorn::standin::lang::liveGuards(), 0);
}

}  // namespace
