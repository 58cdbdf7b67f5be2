// The scenario parser: malformed scenarios are refused with their position
// and what was expected there; a complete one comes back whole.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <variant>
#include <vector>

#include "scenario/BuiltinScenarios.h"
#include "scenario/CallPattern.h"
#include "scenario/Scenario.h"
#include "scenario/Suggest.h"
#include "zel_test/CaseName.h"

namespace {

using controller_sim::ParseResult;
using controller_sim::Scenario;
using controller_sim::ScenarioError;
using ::testing::HasSubstr;

struct MalformedCase {
    const char* name;
    const char* text;
    int line;
    int column;
    const char* message;
};

void PrintTo(const MalformedCase& sample, std::ostream* out) { *out << sample.name; }

class MalformedScenario : public ::testing::TestWithParam<MalformedCase> {};

TEST_P(MalformedScenario, IsRefusedWithPositionAndReason) {
    const MalformedCase& sample = GetParam();

    const ParseResult result = controller_sim::parseScenario(sample.text, "bad.toml");

    const auto* error = std::get_if<ScenarioError>(&result);
    ASSERT_NE(error, nullptr) << "parsed although malformed";
    EXPECT_EQ(error->line, sample.line);
    EXPECT_EQ(error->column, sample.column);
    EXPECT_THAT(error->message, HasSubstr(sample.message));
    EXPECT_THAT(error->describe(), HasSubstr("bad.toml:" + std::to_string(sample.line) + ":" +
                                             std::to_string(sample.column) + ": "));
}

INSTANTIATE_TEST_SUITE_P(
    Cases, MalformedScenario,
    ::testing::Values(
        MalformedCase{"not_toml", "[[step]\ntransition = 2\n", 1, 8, "not valid TOML"},
        MalformedCase{"unterminated_string", "description = \"open\n[[step]]\ntransition = 0\n", 1,
                      15,
                      "unclosed string: the string that starts here has no closing \" on its line"},
        MalformedCase{"unterminated_literal_string", "[[step]]\ntransition = 0\nraised = 'open\n",
                      3, 10, "unclosed string"},
        MalformedCase{"unterminated_multiline_string",
                      "[[step]]\ntransition = 0\ndescription = \"\"\"open\n\"\"\n", 3, 15,
                      "has no closing \"\"\" before the end of the file"},
        // Up to two quotes after the closing three are the string's own: the
        // rest of the line is still counted.
        MalformedCase{"nesting_after_a_literal_ending_in_quotes",
                      "x = ['''a'''', [[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[["
                      "[[[[[[[[[[\n",
                      1, 79, "nested more than 64 levels deep"},
        MalformedCase{
            "nesting_after_a_basic_string_ending_in_two_quotes",
            "x = [\"\"\"a\"\"\"\"\", [[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[["
            "[[[[[[[[[[[[\n",
            1, 80, "nested more than 64 levels deep"},
        MalformedCase{"dotted_key_under_a_deep_header",
                      "[a.a.a.a.a.a.a.a.a.a.a.a.a.a.a.a.a.a.a.a.a.a.a.a.a.a.a.a.a.a.a.a]\n"
                      "a.a.a.a.a.a.a.a.a.a.a.a.a.a.a.a.a.a.a.a.a.a.a.a.a.a.a.a.a.a.a.a.a.a = 1\n",
                      2, 66, "nested more than 64 levels deep"},
        MalformedCase{
            "dotted_keys_in_nested_inline_tables",
            "x = {a.a.a.a.a.a.a.a.a.a.a.a.a.a.a.a.a.a.a.a = {a.a.a.a.a.a.a.a.a.a.a.a.a.a."
            "a.a.a.a.a.a = {a.a.a.a.a.a.a.a.a.a.a.a.a.a.a.a.a.a.a.a.a.a.a.a.a.a.a = 1}}}\n",
            1, 139, "nested more than 64 levels deep"},
        MalformedCase{"no_steps", "description = \"none\"\n", 1, 1, "has no [[step]]"},
        MalformedCase{"unknown_top_key", "steps = 1\n[[step]]\ntransition = 0\n", 1, 1,
                      "unknown key 'steps' in the scenario (did you mean 'step'?); the keys of "
                      "the scenario: description (a string), lifecycle (a table)"},
        MalformedCase{"contract_checks_as_a_string",
                      "[lifecycle]\ncontract_checks = \"off\"\n[[step]]\ntransition = 0\n", 2, 19,
                      "must be a boolean, not a string (write contract_checks = false, without "
                      "quotes); the keys of [lifecycle]: steps_after (a string), "
                      "completion_timeout_ms (an integer), trace_level (an integer), "
                      "contract_checks (a boolean)"},
        MalformedCase{"misspelled_action", "[[step]]\naction = \"rest\"\n", 2, 10,
                      "not 'rest' (did you mean 'reset'?)"},
        MalformedCase{"misspelled_completion",
                      "[[step]]\ntransition = 0\ncompletion = \"reportd\"\n", 3, 14,
                      "(did you mean 'reported'?)"},
        MalformedCase{"misspelled_fault_kind",
                      "[[fault]]\noperation = \"ao.post\"\nraise = \"bootudexception\"\n"
                      "[[step]]\ntransition = 0\n",
                      3, 9, "(did you mean 'BootUDException'?)"},
        MalformedCase{"misspelled_operation",
                      "[[fault]]\noperation = \"ConfigServer.refreshStat\"\nraise = \"foreign\"\n"
                      "[[step]]\ntransition = 0\n",
                      2, 13, "(did you mean 'ConfigServer.refreshState'?)"},
        MalformedCase{"misspelled_expected_call",
                      "[[step]]\ntransition = 0\ncalls = [\"ConfigServer.reportBootUDErorr(3)\"]\n",
                      3, 10, "names no operation (did you mean 'ConfigServer.reportBootUDError'?)"},
        MalformedCase{"misspelled_package_kind",
                      "[package]\nkind = \"corupt\"\n[[step]]\ntransition = 0\n", 2, 8,
                      "(did you mean 'corrupt'?)"},
        MalformedCase{
            "misspelled_record_kind",
            "[[step]]\ntransition = 0\n[expect]\nrecords = [\"trace/2\", \"sds_event/5\"]\n", 4, 23,
            "'sds_event/5' in 'records' in [expect] starts with the record kind "
            "'sds_event', which is none (did you mean 'sds-event'?)"},
        MalformedCase{"unknown_record_kind_in_absent_records",
                      "[[step]]\ntransition = 0\nabsent_records = [\"log/3 ZEL\"]\n", 3, 19,
                      "the record kinds are: trace, sds-msg, sds-event"},
        MalformedCase{"missing_package_file",
                      "[package]\nkind = \"file\"\nfile = \"no-such-package.kpg\"\n[[step]]\n"
                      "transition = 0\n",
                      3, 8, "names the package file 'no-such-package.kpg', which does not exist"},
        MalformedCase{"missing_replacement_file",
                      "[[step]]\naction = \"replace-package\"\nkind = \"file\"\n"
                      "file = \"/no-such-dir/p.kpg\"\n",
                      4, 8, "'file' in [[step]] #1 names the package file '/no-such-dir/p.kpg'"},
        // A violation stops the steps: what comes after could never be checked.
        MalformedCase{"expectation_after_an_expected_violation",
                      "[[step]]\ntransition = 2\ncontract_violation = \"post-condition\"\n"
                      "[[step]]\ntransition = 0\nanswer = 0\n",
                      6, 10,
                      "'answer' in [[step]] #2 cannot be checked: [[step]] #1 (line 1) expects a "
                      "contract violation, which stops the steps"},
        MalformedCase{"calls_after_an_expected_violation",
                      "[[step]]\ntransition = 2\ncontract_violation = \"pre\"\n"
                      "[[step]]\naction = \"reset\"\n[[step]]\ntransition = 0\n"
                      "calls = [\"ConfigServer.refreshState\"]\n",
                      8, 9, "'calls' in [[step]] #3 cannot be checked"},
        MalformedCase{"completion_of_the_violating_step",
                      "[[step]]\ntransition = 2\ncompletion = \"reported\"\n"
                      "contract_violation = \"post-condition\"\n",
                      3, 14, "stops it before a completion is posted; remove 'completion'"},
        MalformedCase{"violation_expected_twice",
                      "[[step]]\ntransition = 2\ncontract_violation = \"post-condition\"\n"
                      "[expect]\ncontract_violation = \"post-condition\"\n",
                      5, 22, "say the same thing twice"},
        MalformedCase{"violation_on_a_reset",
                      "[[step]]\naction = \"reset\"\ncontract_violation = \"pre\"\n", 3, 22,
                      "applies only to a transition, not to a reset"},
        MalformedCase{"unknown_step_key", "[[step]]\ntransition = 0\nanswr = 1\n", 3, 1,
                      "unknown key 'answr' in [[step]] #1"},
        MalformedCase{"unknown_nested_key",
                      "[[step]]\ntransition = 0\n[expect.final]\nesw = true\n", 4, 1,
                      "unknown key 'esw' in [expect.final]"},
        MalformedCase{"transition_wrong_type", "[[step]]\ntransition = \"two\"\n", 2, 14,
                      "'transition' in [[step]] #1 must be an integer, not a string"},
        MalformedCase{"transition_missing", "[[step]]\nanswer = 1\n", 1, 1,
                      "[[step]] #1 needs the key 'transition'"},
        MalformedCase{"transition_out_of_range", "[[step]]\ntransition = 4294967296\n", 2, 14,
                      "must lie between -2147483648 and 2147483647"},
        MalformedCase{"step_not_array_of_tables", "step = 3\n", 1, 8,
                      "must be an array of tables ([[step]])"},
        MalformedCase{"answer_on_reset", "[[step]]\naction = \"reset\"\nanswer = 0\n", 3, 10,
                      "applies only to a transition, not to a reset"},
        MalformedCase{"unknown_action", "[[step]]\naction = \"reboot\"\n", 2, 10,
                      "must be one of: transition, reset, restart, replace-package; not 'reboot'"},
        MalformedCase{"answer_out_of_range", "[[step]]\ntransition = 2\nanswer = 7\n", 3, 10,
                      "'answer' in [[step]] #1 must lie between 0 and 2, not 7"},
        MalformedCase{"negative_answer", "[[step]]\ntransition = 2\nanswer = -1\n", 3, 10,
                      "must lie between 0 and 2, not -1"},
        MalformedCase{"package_key_on_a_transition", "[[step]]\ntransition = 2\nkind = \"valid\"\n",
                      3, 8, "'kind' in [[step]] #1 applies only to action = \"replace-package\""},
        MalformedCase{"transition_on_replace_package",
                      "[[step]]\naction = \"replace-package\"\ntransition = 2\n", 3, 14,
                      "'transition' in [[step]] #1 does not apply to a replace-package step"},
        MalformedCase{"replacement_without_a_directory",
                      "[[step]]\naction = \"replace-package\"\nkind = \"no-directory\"\n", 3, 8,
                      "cannot be a replacement"},
        MalformedCase{"replacement_file_without_its_name",
                      "[[step]]\naction = \"replace-package\"\nkind = \"file\"\n", 1, 1,
                      "[[step]] #1 with kind = \"file\" needs the key 'file'"},
        MalformedCase{"replacement_beside_another_directory",
                      "[controller]\nswdl_directory = \"d\"\n"
                      "[[step]]\naction = \"replace-package\"\n",
                      4, 10, "swdl_directory in [controller] names another one"},
        MalformedCase{"unknown_completion", "[[step]]\ntransition = 0\ncompletion = \"late\"\n", 3,
                      14, "must be one of: reported, timed-out, not-posted"},
        MalformedCase{"negative_timeout", "[[step]]\ntransition = 0\ntimeout_ms = -1\n", 3, 14,
                      "must lie between 1 and 600000"},
        MalformedCase{"zero_run_timeout", "timeout = 0\n[[step]]\ntransition = 0\n", 1, 11,
                      "'timeout' in the scenario must lie between 1 and 86400, not 0"},
        MalformedCase{"zero_step_timeout", "[[step]]\ntransition = 0\ntimeout_ms = 0\n", 3, 14,
                      "'timeout_ms' in [[step]] #1 must lie between 1 and 600000, not 0"},
        MalformedCase{"zero_completion_timeout",
                      "[lifecycle]\ncompletion_timeout_ms = 0\n[[step]]\ntransition = 0\n", 2, 25,
                      "must lie between 1 and 600000, not 0"},
        MalformedCase{
            "nul_in_swdl_directory",
            "[controller]\nswdl_directory = \"good\\u0000/x\"\n[[step]]\ntransition = 0\n", 2, 18,
            "'swdl_directory' in [controller] contains a NUL character"},
        MalformedCase{"empty_package_file",
                      "[package]\nkind = \"file\"\nfile = \"\"\n[[step]]\ntransition = 0\n", 3, 8,
                      "'file' in [package] is empty"},
        MalformedCase{
            "duplicate_fault_on_one_call",
            "[[fault]]\noperation = \"ao.post\"\nraise = \"foreign\"\n"
            "[[fault]]\noperation = \"ao.post\"\nraise = \"bad_alloc\"\n"
            "[[step]]\ntransition = 0\n",
            4, 1, "[[fault]] #2 faults call 1 of ActiveObject.post, as [[fault]] #1 (line 1) does"},
        MalformedCase{"deep_table_header",
                      "[a.a.a.a.a.a.a.a.a.a.a.a.a.a.a.a.a.a.a.a.a.a.a.a.a.a.a.a.a.a.a."
                      "a.a.a.a.a.a.a.a.a.a.a.a.a.a.a.a.a.a.a.a.a.a.a.a.a.a.a.a.a.a.a.a.a.a]\n",
                      1, 129, "nested more than 64 levels deep"},
        MalformedCase{"deep_dotted_key_after_a_comment_and_a_string",
                      "# [[[[[[\ndescription = \"[[[[\"\n"
                      "a.a.a.a.a.a.a.a.a.a.a.a.a.a.a.a.a.a.a.a.a.a.a.a.a.a.a.a.a.a.a.a.a."
                      "a.a.a.a.a.a.a.a.a.a.a.a.a.a.a.a.a.a.a.a.a.a.a.a.a.a.a.a.a.a.a.a.a = 1\n",
                      3, 130, "nested more than 64 levels deep"},
        MalformedCase{"bool_as_string",
                      "[controller]\ninstall_required = \"yes\"\n[[step]]\ntransition = 0\n", 2, 20,
                      "'install_required' in [controller] must be a boolean, not a string"},
        MalformedCase{"unknown_operation",
                      "[[fault]]\noperation = \"bud.flash\"\nraise = \"foreign\"\n"
                      "[[step]]\ntransition = 0\n",
                      2, 13, "'operation' in [[fault]] #1 must be one of: Connector."},
        MalformedCase{"unknown_exception",
                      "[[fault]]\noperation = \"bud.installFile\"\nraise = \"Oops\"\n"
                      "[[step]]\ntransition = 0\n",
                      3, 9, "must be one of: NoEswInstalledException, BootUDException"},
        MalformedCase{"boot_ud_without_code",
                      "[[fault]]\noperation = \"bud.installFile\"\nraise = \"BootUDException\"\n"
                      "[[step]]\ntransition = 0\n",
                      3, 9, "raises BootUDException and needs 'error_code'"},
        MalformedCase{"code_without_boot_ud",
                      "[[fault]]\noperation = \"bud.installFile\"\nraise = \"foreign\"\n"
                      "error_code = 3\n[[step]]\ntransition = 0\n",
                      4, 14, "'error_code' in [[fault]] #1 needs raise = \"BootUDException\""},
        MalformedCase{"fault_call_zero",
                      "[[fault]]\noperation = \"bud.installFile\"\nraise = \"foreign\"\ncall = 0\n"
                      "[[step]]\ntransition = 0\n",
                      4, 8, "'call' in [[fault]] #1 must lie between 1 and"},
        MalformedCase{"package_file_missing_key",
                      "[package]\nkind = \"file\"\n[[step]]\ntransition = 0\n", 1, 1,
                      "needs the key 'file'"},
        MalformedCase{"unknown_package_kind",
                      "[package]\nkind = \"zip\"\n[[step]]\ntransition = 0\n", 2, 8,
                      "must be one of: valid, corrupt, absent, no-directory, file"},
        MalformedCase{"expected_call_unknown",
                      "[[step]]\ntransition = 0\n[expect]\ncalls = [\"cfg.refresh\"]\n", 4, 10,
                      "'cfg.refresh' in 'calls' in [expect] names no operation"},
        MalformedCase{"calls_element_not_string",
                      "[[step]]\ntransition = 0\n[expect]\ncalls = [\"cfg.refreshState\", 3]\n", 4,
                      30, "every element of 'calls' in [expect] must be a string, not an integer"},
        MalformedCase{"boot_ud_errors_not_integers",
                      "[[step]]\ntransition = 0\n[expect.final]\nboot_ud_errors = [\"3\"]\n", 4, 19,
                      "every element of 'boot_ud_errors' in [expect.final] must be an integer"},
        MalformedCase{"steps_after_unknown_callback",
                      "[lifecycle]\nsteps_after = \"bootModule\"\n[[step]]\ntransition = 0\n", 2,
                      15, "'steps_after' in [lifecycle] must be one of: connectModule"},
        MalformedCase{"lifecycle_is_not_a_table", "lifecycle = 1\n[[step]]\ntransition = 0\n", 1,
                      13, "'lifecycle' in the scenario must be a table, not an integer"},
        // A scenario is ASCII; toml++ 3.3 reaches undefined behaviour on these characters.
        MalformedCase{"unreadable_character_after_a_table_name", "[expec\xc5\xa5", 1, 7,
                      "the character '\xc5\xa5' (U+0165) is not ASCII"},
        MalformedCase{"unreadable_character_in_a_malformed_value",
                      "1d.er = 1979-04-201d.\"\"reset\"\xc5\xa5\"\"\"@\"+\"\"\"\"\"\"@\\\n e", 1,
                      30, "(U+0165) is not ASCII"},
        MalformedCase{"unreadable_character_after_a_line_ending_backslash",
                      "description = \"\"\"\\\n  \xc5\xa5\"\"\"\n[[step]]\ntransition = 0\n", 2, 3,
                      "in a double-quoted string write it as \\u0165"}),
    zel_test::CaseName{});

TEST(ScenarioParser, ReadsACompleteScenario) {
    const char* text = R"toml(
description = "every section"
[lifecycle]
steps_after = "connectModule"
completion_timeout_ms = 250
trace_level = 3
contract_checks = false
[controller]
install_required = false
application_started = true
esw_installed = true
install_argument = 4294967295
install_bytes_per_second = 1000
[package]
kind = "corrupt"
payload_size = 12
[[fault]]
operation = "cfg.refreshState"
call = 2
raise = "BootUDException"
error_code = -7
[[step]]
transition = 5
answer = 2
timeout_ms = 10
completion = "timed-out"
[[step]]
action = "restart"
[expect]
calls = ["cfg.refreshState()"]
lifecycle_failure = "connectModule"
[expect.final]
boot_ud_errors = [-7]
)toml";

    const ParseResult result = controller_sim::parseScenario(text, "dir/full.toml", "dir");

    const auto* scenario = std::get_if<Scenario>(&result);
    ASSERT_NE(scenario, nullptr) << std::get<ScenarioError>(result).describe();
    EXPECT_EQ(scenario->name, "full");
    EXPECT_EQ(scenario->lifecycle.stepsAfter, "connectModule");
    EXPECT_EQ(scenario->lifecycle.completionTimeoutMs, 250);
    EXPECT_EQ(scenario->lifecycle.contractChecks, false);
    EXPECT_EQ(scenario->controller.installArgument, 4294967295U);
    EXPECT_TRUE(scenario->controller.eswInstalled);
    EXPECT_EQ(scenario->package.kind, controller_sim::PackageKind::corrupt);
    ASSERT_EQ(scenario->faults.size(), 1U);
    EXPECT_EQ(scenario->faults[0].operation, "ConfigServer.refreshState");
    EXPECT_EQ(scenario->faults[0].call, 2);
    EXPECT_EQ(scenario->faults[0].raises.errorCode, -7);
    ASSERT_EQ(scenario->steps.size(), 2U);
    EXPECT_EQ(scenario->steps[0].transition, 5);
    EXPECT_EQ(scenario->steps[0].line, 22);
    EXPECT_EQ(scenario->steps[0].expectations().completion,
              controller_sim::CompletionState::timedOut);
    EXPECT_EQ(scenario->steps[1].kind, controller_sim::StepKind::restart);
    EXPECT_EQ(scenario->expect.final.bootUDErrors, std::vector<int>{-7});
    EXPECT_TRUE(scenario->hasExpectations);
}

TEST(ScenarioParser, SurvivesHostileInput) {
    // Far deeper than any scenario nests, and far longer than any line.
    constexpr std::size_t kNesting = 5000;
    constexpr std::size_t kOpenBrackets = 100000;
    const std::string deep = std::string(kNesting, '[') + std::string(kNesting, ']');
    const std::string inputs[] = {
        std::string("\0\xff\xfe[[step]]", 11),
        "a = " + deep,
        "[[step]]\ntransition = 0\n" + std::string(kOpenBrackets, '['),
        "[[step]]\ntransition = 1e400\n",
        "[a.b.c.d.e.f.g]\n",
    };

    for (const std::string& input : inputs) {
        SCOPED_TRACE(input.substr(0, 40));

        const ParseResult result = controller_sim::parseScenario(input, "hostile.toml");

        EXPECT_TRUE(std::holds_alternative<ScenarioError>(result));
    }
}

// A scenario is ASCII text: every other character is refused where it
// stands, in a string or a comment, with the escape that writes it.
struct CharacterCase {
    const char* name;
    const char* character;  // UTF-8, or a byte that is not
    const char* told;       // a part of the message
};

void PrintTo(const CharacterCase& sample, std::ostream* out) { *out << sample.name; }

class CharacterInAString : public ::testing::TestWithParam<CharacterCase> {};

TEST_P(CharacterInAString, IsRefusedWhereItStands) {
    const CharacterCase& sample = GetParam();
    const std::string before = "description = \"text ";
    const std::string text = before + sample.character + " text\"\n[[step]]\ntransition = 0\n";

    const ParseResult result = controller_sim::parseScenario(text, "text.toml");

    const auto* error = std::get_if<ScenarioError>(&result);
    ASSERT_NE(error, nullptr) << "accepted";
    EXPECT_EQ(error->line, 1);
    EXPECT_EQ(error->column, static_cast<int>(before.size()) + 1);
    EXPECT_THAT(error->message, HasSubstr(sample.told));
}

// clang-format off
INSTANTIATE_TEST_SUITE_P(
    Cases, CharacterInAString,
    ::testing::Values(
        //            name                          character         told
        CharacterCase{"no_break_space_U00A0",       u8"\u00A0",       "write it as \\u00A0"},
        CharacterCase{"u_umlaut_U00FC",             u8"\u00FC",       "(U+00FC) is not ASCII"},
        CharacterCase{"euro_sign_U20AC",            u8"\u20AC",       "write it as \\u20AC"},
        CharacterCase{"byte_order_mark_UFEFF",      u8"\uFEFF",       "(U+FEFF) is not ASCII"},
        CharacterCase{"emoji_U1F600",               u8"\U0001F600",   "write it as \\U0001F600"},
        CharacterCase{"latin1_byte_not_utf8",       "\xfc",             "the byte 0xFC at byte offset 20 is not UTF-8 text (no UTF-8 lead byte)"},
        CharacterCase{"continuation_byte_alone",    "\x80",             "the byte 0x80 at byte offset 20 is not UTF-8 text (a continuation byte"},
        CharacterCase{"cut_short_sequence",         "\xe2\x82",         "the bytes 0xE2 0x82 at byte offset 20 are not UTF-8 text (a sequence cut short)"},
        CharacterCase{"overlong_slash",             "\xc0\xaf",         "the bytes 0xC0 0xAF at byte offset 20 are not UTF-8 text (an overlong encoding)"},
        CharacterCase{"overlong_three_bytes",       "\xe0\x80\xaf",     "the bytes 0xE0 0x80 0xAF at byte offset 20 are not UTF-8 text (an overlong encoding)"},
        CharacterCase{"surrogate_UD800",            "\xed\xa0\x80",     "(a UTF-16 surrogate, which UTF-8 never encodes)"},
        CharacterCase{"past_U10FFFF",               "\xf4\x90\x80\x80", "(a code point past U+10FFFF)"}),
    zel_test::CaseName{});
// clang-format on

TEST(ScenarioParser, ReadsAnEscapedCharacterInAString) {
    const ParseResult result = controller_sim::parseScenario(
        "description = \"Gr\\u00FC\\u00DFe \\U0001F600\"\n[[step]]\ntransition = 0\n", "text.toml");

    const auto* scenario = std::get_if<Scenario>(&result);
    ASSERT_NE(scenario, nullptr) << std::get<ScenarioError>(result).describe();
    EXPECT_EQ(scenario->description, u8"Gr\u00FC\u00DFe \U0001F600");
}

TEST(ScenarioParser, ReadsBadAllocAsAFaultKind) {
    const char* text =
        "[[fault]]\noperation = \"ao.post\"\nraise = \"bad_alloc\"\n"
        "[[step]]\ntransition = 0\n";

    const ParseResult result = controller_sim::parseScenario(text, "fault.toml");

    const auto* scenario = std::get_if<Scenario>(&result);
    ASSERT_NE(scenario, nullptr) << std::get<ScenarioError>(result).describe();
    ASSERT_EQ(scenario->faults.size(), 1U);
    EXPECT_EQ(scenario->faults[0].raises.kind, controller_sim::FaultKind::badAlloc);
}

TEST(LoadScenarioFile, RefusesADirectoryAsNotAScenarioFile) {
    const std::filesystem::path directory =
        std::filesystem::path(::testing::TempDir()) / "controller-sim-directory.toml";
    std::filesystem::create_directories(directory);

    const ParseResult result = controller_sim::loadScenarioFile(directory.string());

    std::filesystem::remove(directory);
    const auto* error = std::get_if<ScenarioError>(&result);
    ASSERT_NE(error, nullptr) << "a directory was read as a scenario";
    EXPECT_EQ(error->source, directory.string());
    EXPECT_THAT(error->message, HasSubstr("is a directory, not a regular file"));
}

// Both paths a scenario names follow one rule: a relative one is taken from
// the scenario file's directory, an absolute one as it stands.
TEST(ScenarioParser, TakesRelativePathsFromTheScenarioDirectory) {
    const std::filesystem::path directory =
        std::filesystem::path(::testing::TempDir()) / "controller-sim-paths";
    std::filesystem::create_directories(directory);
    const std::string absolute = (directory / "abs.kpg").string();
    std::ofstream(absolute) << "package";
    std::ofstream(directory / "up.kpg") << "package";
    const std::string text =
        "[controller]\nswdl_directory = \"incoming\"\n[package]\nkind = \"file\"\nfile = \"" +
        absolute + "\"\n[[step]]\ntransition = 0\n";
    const char* relativeFile =
        "[package]\nkind = \"file\"\nfile = \"up.kpg\"\n[[step]]\ntransition = 0\n";

    const ParseResult mixed = controller_sim::parseScenario(text, "s.toml", directory.string());
    const ParseResult relative =
        controller_sim::parseScenario(relativeFile, "s.toml", directory.string());

    std::filesystem::remove_all(directory);
    ASSERT_TRUE(std::holds_alternative<Scenario>(mixed));
    ASSERT_TRUE(std::holds_alternative<Scenario>(relative));
    EXPECT_EQ(std::get<Scenario>(mixed).controller.swdlDirectory,
              (directory / "incoming").string());
    EXPECT_EQ(std::get<Scenario>(mixed).package.file, absolute);
    EXPECT_EQ(std::get<Scenario>(relative).package.file, (directory / "up.kpg").string());
}

// What TOML allows is read as TOML reads it: a multi-line string may end in
// one or two quotes of its own.
struct AcceptedCase {
    const char* name;
    const char* text;
    const char* description;
};

void PrintTo(const AcceptedCase& sample, std::ostream* out) { *out << sample.name; }

class AcceptedForm : public ::testing::TestWithParam<AcceptedCase> {};

TEST_P(AcceptedForm, IsReadAsTomlReadsIt) {
    const AcceptedCase& sample = GetParam();
    const std::string text = std::string(sample.text) + "\n[[step]]\ntransition = 0\n";

    const ParseResult result = controller_sim::parseScenario(text, "ok.toml");

    const auto* scenario = std::get_if<Scenario>(&result);
    ASSERT_NE(scenario, nullptr) << std::get<ScenarioError>(result).describe();
    EXPECT_EQ(scenario->description, sample.description);
}

// clang-format off
INSTANTIATE_TEST_SUITE_P(
    Cases, AcceptedForm,
    ::testing::Values(
        //           name                               text                                       description
        AcceptedCase{"literal_ending_in_one_quote",     "description = '''a''''",                 "a'"},
        AcceptedCase{"literal_ending_in_two_quotes",    "description = '''a'''''",                "a''"},
        AcceptedCase{"basic_ending_in_one_quote",       "description = \"\"\"a\"\"\"\"",          "a\""},
        AcceptedCase{"basic_ending_in_two_quotes",      "description = \"\"\"a\"\"\"\"\"",        "a\"\""},
        AcceptedCase{"escaped_quote_in_a_basic",        "description = \"\"\"\\\"\"\"\"",         "\""},
        AcceptedCase{"brackets_and_hash_in_strings",    "description = \"'[[ # {\" # \"[[[",      "'[[ # {"},
        AcceptedCase{"text_over_lines",                 "description = '''\n[[[[\n'''",           "[[[[\n"}),
    zel_test::CaseName{});
// clang-format on

// What a parse gave, written out field by field, so that two parses compare
// as text and a difference shows where it is.
std::string shown(const ParseResult& result) {
    if (const auto* error = std::get_if<ScenarioError>(&result)) {
        return "error " + error->describe();
    }
    const Scenario& scenario = std::get<Scenario>(result);
    std::ostringstream out;
    out << "description " << scenario.description << "\ninstall_required "
        << scenario.controller.installRequired << " faults " << scenario.faults.size()
        << " expects " << scenario.hasExpectations << " violation "
        << scenario.expect.contractViolation.value_or("-") << " in step "
        << scenario.expect.violationStep.value_or(0) << "\n";
    for (const controller_sim::Step& step : scenario.steps) {
        const controller_sim::StepExpectations& expected = step.expectations();
        out << "step line " << step.line << " " << controller_sim::stepKindName(step.kind) << " "
            << step.transition << " timeout " << step.timeoutMs.value_or(-1) << " stall "
            << step.stallWorkerMs << " answer " << expected.answer.value_or(-1) << " completion "
            << (expected.completion ? controller_sim::completionStateName(*expected.completion)
                                    : "-")
            << " raised " << expected.raised.value_or("-");
        for (const auto* calls : {&expected.calls, &expected.absentCalls}) {
            out << " calls";
            for (const controller_sim::CallPattern& call : *calls) {
                out << " " << controller_sim::renderPattern(call);
            }
        }
        for (const auto* records : {&expected.records, &expected.absentRecords}) {
            out << " records";
            for (const std::string& record : *records) {
                out << " " << record;
            }
        }
        if (step.package) {
            out << " package " << static_cast<int>(step.package->kind) << " "
                << step.package->payloadSize << " " << step.package->file;
        }
        out << "\n";
    }
    return out.str();
}

std::string fileText(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::string text(static_cast<std::size_t>(std::filesystem::file_size(path)), '\0');
    in.read(text.data(), static_cast<std::streamsize>(text.size()));
    return text;
}

// Steps are read apart from the document, each table on its own; that must
// give what reading the document whole gives, scenario and error alike.
TEST(ScenarioParser, ReadsStepsApartAsTheWholeDocumentReadsThem) {
    std::vector<std::pair<std::string, std::string>> texts = {
        {"spaced_header", "[[ step ]]  # one\r\ntransition = 2\r\n[[step]]\ntransition = 0\n"},
        {"tables_between_steps",
         "[[step]]\ntransition = 2\n[controller]\nesw_installed = true\n[[fault]]\n"
         "operation = \"ConfigServer.refreshState\"\nraise = \"runtime_error\"\n"
         "[[step]]\naction = \"reset\"\n[expect]\ncompletions = 1\n"},
        {"header_text_in_values",
         "description = \"\"\"\n[[step]]\ntransition = 9\n\"\"\"\n[[step]]\ntransition = 1\n"
         "calls = [\n[\"ConfigServer.refreshState\"][0],\n]\n"},
        {"quoted_header_beside_bare", "[[\"step\"]]\ntransition = 1\n[[step]]\ntransition = 2\n"},
        {"step_also_a_table", "[[step]]\ntransition = 1\n[step.more]\nx = 1\n"},
        {"step_also_a_key", "step = 1\n[[step]]\ntransition = 1\n"},
        {"error_in_a_later_step",
         "[[step]]\ntransition = 1\n[[step]]\ntransition = \"two\"\n[[step]]\ntransition =\n"},
        {"expectation_after_a_violation",
         "[[step]]\ntransition = 2\ncontract_violation = \"pre\"\n[[step]]\ntransition = 0\n"
         "answer = 1\n"},
        {"package_step",
         "[[step]]\naction = \"replace-package\"\nkind = \"corrupt\"\npayload_size = 9\n"},
    };
    // More steps than are parsed at once, with a table among them.
    std::string many = "[[step]]\ntransition = 0\n";
    for (int i = 1; i < 600; ++i) {
        many += (i == 300 ? "[controller]\nesw_installed = true\n" : "") +
                std::string(i % 7 == 0 ? "\n# a comment\n" : "") +
                "[[step]]\ntransition = " + std::to_string(i % 9) + "\n";
    }
    texts.emplace_back("many_steps", many);
    for (const controller_sim::BuiltinScenario& builtin : controller_sim::builtinScenarios()) {
        texts.emplace_back(builtin.name, builtin.text);
    }
    for (const char* directory : {"", "/malformed", "/suite"}) {
        for (const auto& entry : std::filesystem::directory_iterator(
                 std::string(CONTROLLER_SIM_TEST_SCENARIOS) + directory)) {
            if (entry.path().extension() == ".toml") {
                texts.emplace_back(entry.path().filename().string(), fileText(entry.path()));
            }
        }
    }
    for (const auto& [name, text] : texts) {
        const ParseResult apart = controller_sim::parseScenario(text, name, "base");
        const ParseResult whole =
            controller_sim::parseScenario(text, name, "base", controller_sim::StepReading::whole);

        EXPECT_EQ(shown(apart), shown(whole)) << name;
    }
}

TEST(ScenarioParser, KeepsTheStepThatAViolationIsExpectedToStop) {
    const char* text =
        "[[step]]\ntransition = 2\n[[step]]\ntransition = 2\ncontract_violation = \"pre\"\n";

    const ParseResult result = controller_sim::parseScenario(text, "violation.toml");

    const auto* scenario = std::get_if<Scenario>(&result);
    ASSERT_NE(scenario, nullptr) << std::get<ScenarioError>(result).describe();
    EXPECT_EQ(scenario->expect.contractViolation, "pre");
    EXPECT_EQ(scenario->expect.violationStep, 2);
}

TEST(Suggest, NamesTheNearestNameOnlyForASlip) {
    const std::vector<std::string> names = {"--scenario", "--format", "-s", "sds-event"};

    EXPECT_EQ(controller_sim::closestName("--scenarios", names), "--scenario");
    EXPECT_EQ(controller_sim::closestName("--fromat", names), "--format");
    EXPECT_EQ(controller_sim::closestName("SDS_EVENT", names), "sds-event");
    EXPECT_EQ(controller_sim::closestName("-S", names), "-s");
    EXPECT_EQ(controller_sim::closestName("-x", names), std::nullopt);
    EXPECT_EQ(controller_sim::closestName("--plugin", names), std::nullopt);
    EXPECT_EQ(controller_sim::closestName("", names), std::nullopt);
}

TEST(BuiltinScenarios, EachParsesAndExpectsSomething) {
    for (const controller_sim::BuiltinScenario& builtin : controller_sim::builtinScenarios()) {
        const ParseResult result = controller_sim::parseScenario(builtin.text, builtin.name);

        const auto* scenario = std::get_if<Scenario>(&result);
        ASSERT_NE(scenario, nullptr) << std::get<ScenarioError>(result).describe();
        EXPECT_TRUE(scenario->hasExpectations) << builtin.name;
        EXPECT_FALSE(scenario->description.empty()) << builtin.name;
    }
}

}  // namespace
