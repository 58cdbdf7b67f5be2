// An expected call is read once into typed values and compared as values:
// a text that holds commas and quotes stays one argument, a number never
// matches a text, and what cannot be read is refused with the reason.

#include <gtest/gtest.h>

#include <string>
#include <variant>

#include "scenario/CallPattern.h"
#include "zel_test/CaseName.h"

namespace {

using controller_sim::CallPattern;
using controller_sim::MadeCall;
using simulated_controller::Arguments;
using simulated_controller::Object;
using simulated_controller::Operation;

// One row of the comparison table: the text as it is written, the call with its typed arguments,
// and whether the two agree.
struct MatchCase {
    const char* name;
    const char* written;
    MadeCall call;
    // False still means that the text could be read; a text that cannot be read belongs in
    // RefusedCase.
    bool matches;
};

// GoogleTest finds this function by the argument's namespace and prints the case's name; without
// it a failure would show the struct as raw bytes.
void PrintTo(const MatchCase& sample, std::ostream* out) { *out << sample.name; }

class CallPatternMatch : public ::testing::TestWithParam<MatchCase> {};

TEST_P(CallPatternMatch, ComparesTheCallAsValues) {
    const MatchCase& sample = GetParam();

    const auto parsed = controller_sim::parseCallPattern(sample.written);

    // The parser returns either a pattern or the reason for refusing the text. The reason is
    // fetched only when the assertion fails; at any other time std::get would throw, since the
    // variant then holds the pattern.
    ASSERT_TRUE(std::holds_alternative<CallPattern>(parsed)) << std::get<std::string>(parsed);
    // A pattern without parentheses leaves the arguments open: ConfigServer.setEswInstallRequired
    // matches the call made with true. Once arguments are written, type and value both count: "3"
    // in quotes does not match the number 3, -3 matches -3, and client without quotes is an object
    // where "client" is a text.
    EXPECT_EQ(controller_sim::callMatches(std::get<CallPattern>(parsed), sample.call),
              sample.matches);
}

// The first argument is the single text /srv/a", "b, which looks like two arguments to anything
// that splits at commas or quotes; the call has three arguments, not four. The types are spelled
// out so that each element is the kind meant, as a bare character pointer could also convert to
// bool.
const Arguments kOddDirectory = {std::string("/srv/a\", \"b"), std::string("swdl.kpg"),
                                 std::int64_t{7}};

// clang-format off
INSTANTIATE_TEST_SUITE_P(Cases, CallPatternMatch, ::testing::Values(
    //        name                         written                                                      call                                                                        matches
    MatchCase{"operation_alone",           "ConfigServer.setEswInstallRequired",                        {Operation::setEswInstallRequired, {true}},                                 true},
    MatchCase{"former_spelling",           "cfg.setEswInstallRequired(true)",                           {Operation::setEswInstallRequired, {true}},                                 true},
    MatchCase{"other_value",               "ConfigServer.setEswInstallRequired(false)",                 {Operation::setEswInstallRequired, {true}},                                 false},
    MatchCase{"other_operation",           "ConfigServer.refreshState",                                 {Operation::isEswInstallRequired, {}},                                      false},
    MatchCase{"no_arguments",              "ConfigServer.refreshState()",                               {Operation::refreshState, {}},                                              true},
    MatchCase{"number_is_not_text",        "ConfigServer.reportBootUDError(\"3\")",                      {Operation::reportBootUDError, {std::int64_t{3}}},                          false},
    MatchCase{"negative_number",           "ConfigServer.reportBootUDError(-3)",                        {Operation::reportBootUDError, {std::int64_t{-3}}},                         true},
    MatchCase{"text_with_comma_and_quote", "BootAndUDServer.installFile(\"/srv/a\\\", \\\"b\", \"swdl.kpg\", 7)", {Operation::installFile, kOddDirectory},                           true},
    MatchCase{"object_by_name",            "TransitionActionServer.registerClient(client)",             {Operation::registerClient, {Object{"client"}}},                            true},
    MatchCase{"object_is_not_text",        "TransitionActionServer.registerClient(\"client\")",         {Operation::registerClient, {Object{"client"}}},                            false}),
    zel_test::CaseName{});
// clang-format on

struct SpellingCase {
    // One row of the spelling table: what is written, and the text that the parsed pattern gives
    // when it is rendered again.
    const char* name;
    const char* written;
    const char* rendered;
};

void PrintTo(const SpellingCase& sample, std::ostream* out) { *out << sample.name; }

class CallPatternSpelling : public ::testing::TestWithParam<SpellingCase> {};

// A call written with an operation's former spelling reads as the controller's name.
TEST_P(CallPatternSpelling, ReadsAsTheControllersName) {
    const auto parsed = controller_sim::parseCallPattern(GetParam().written);

    // Checked before the pattern is taken out, so that a refused spelling fails with the parser's
    // reason and not with an exception from std::get.
    ASSERT_TRUE(std::holds_alternative<CallPattern>(parsed)) << std::get<std::string>(parsed);
    // Only the part before the dot is renamed: cfg becomes ConfigServer and ao becomes
    // ActiveObject. Parentheses survive the round trip as written: cfg.refreshState comes back
    // without them, connector.getSwdlServer() keeps its empty pair, so the two forms stay distinct
    // after parsing. A name that is already the controller's comes back unchanged.
    EXPECT_EQ(controller_sim::renderPattern(std::get<CallPattern>(parsed)), GetParam().rendered);
}

// clang-format off
INSTANTIATE_TEST_SUITE_P(Cases, CallPatternSpelling, ::testing::Values(
    //          name                  written                             rendered
    SpellingCase{"former_alone",      "cfg.refreshState",                 "ConfigServer.refreshState"},
    SpellingCase{"former_with_args",  "cfg.setEswInstallRequired(false)", "ConfigServer.setEswInstallRequired(false)"},
    SpellingCase{"former_accessor",   "connector.getSwdlServer()",        "Connector.getSwdlServer()"},
    SpellingCase{"former_post",       "ao.post",                          "ActiveObject.post"},
    SpellingCase{"new_name",          "BootAndUDServer.installFile",      "BootAndUDServer.installFile"}),
    zel_test::CaseName{});
// clang-format on

struct RefusedCase {
    const char* name;
    const char* written;
    // A fragment of the reason, not the whole message, so the parser may say more around it.
    const char* reason;
};

void PrintTo(const RefusedCase& sample, std::ostream* out) { *out << sample.name; }

class CallPatternRefused : public ::testing::TestWithParam<RefusedCase> {};

TEST_P(CallPatternRefused, SaysWhatIsWrong) {
    const auto parsed = controller_sim::parseCallPattern(GetParam().written);

    // Holding a string means that the text was refused. If a pattern came back the test must stop
    // here, because the std::get below would throw.
    ASSERT_TRUE(std::holds_alternative<std::string>(parsed));
    // The reason has to name the first thing that went wrong. In ("/srv) the parenthesis belongs
    // to the open text, so the quote is reported as missing and not the parenthesis. In (3, ) the
    // comma promises another argument; in (3 4) a comma or the end must follow the 3. Twenty nines
    // exceed the largest signed 64-bit number, which has 19 digits, and must be refused, not
    // wrapped round.
    EXPECT_NE(std::get<std::string>(parsed).find(GetParam().reason), std::string::npos)
        << std::get<std::string>(parsed);
}

// clang-format off
INSTANTIATE_TEST_SUITE_P(Cases, CallPatternRefused, ::testing::Values(
    RefusedCase{"unknown_operation", "ConfigServer.reboot",                       "names no operation"},
    RefusedCase{"unclosed_call",     "ConfigServer.reportBootUDError(3",          "no closing ')'"},
    RefusedCase{"unclosed_text",     "ConfigServer.getSwdlDirectory(\"/srv)",     "no closing \""},
    RefusedCase{"missing_argument",  "ConfigServer.reportBootUDError(3, )",       "an argument is expected"},
    RefusedCase{"no_separator",      "ConfigServer.reportBootUDError(3 4)",       "',' or ')' is expected"},
    RefusedCase{"number_too_large",  "ConfigServer.reportBootUDError(99999999999999999999)", "at most 64 bits"}),
    zel_test::CaseName{});
// clang-format on

}  // namespace
