// The scenario parser: malformed scenarios are refused with their position
// and what was expected there; a complete one comes back whole.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "expect/ExpectationTally.h"
#include "scenario/BuiltinScenarios.h"
#include "scenario/CallPattern.h"
#include "scenario/QuotedLine.h"
#include "scenario/Scenario.h"
#include "scenario/Suggest.h"
#include "zel_test/CaseName.h"

namespace {

using controller_sim::ParseResult;
using controller_sim::Scenario;
using controller_sim::ScenarioError;
using ::testing::HasSubstr;
using ::testing::MatchesRegex;
using vorn::standin::rilk::RecordKind;

// One malformed scenario and the refusal it must get. The fields point at string literals, which
// live as long as the program, so the table can be copied about by GoogleTest without any
// ownership to care for.
struct MalformedCase {
    // The instantiation below hands GoogleTest a name generator, and GoogleTest takes from one
    // just unique names made of letters, digits and underscores. Keep new names to that form and
    // distinct within the table.
    const char* name;
    // As a C string this ends at its first NUL, so a NUL cannot be put into a case directly. The
    // NUL case therefore writes the TOML escape, with the backslash doubled for C++, and leaves it
    // to the parser to produce the character.
    const char* text;
    int line;
    // Counted from 1. A bad value is reported at the value, an unknown key at the key, and a
    // missing key at the header of its table. In `transition = "two"` the key, the equals sign and
    // two spaces take 13 columns, so the error stands at 14, on the opening quote; `answr = 1` is
    // reported at column 1.
    int column;
    // A part of the message, not the whole. Long lists of permitted names can thus grow without
    // touching each case, while the part given here still pins the reason, the table it names and
    // the suggested spelling.
    const char* message;
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of the
// type. Without it a failing case would be printed as the raw bytes of the struct, which are
// pointers that differ between runs.
void PrintTo(const MalformedCase& sample, std::ostream* out) { *out << sample.name; }

class MalformedScenario : public ::testing::TestWithParam<MalformedCase> {};

TEST_P(MalformedScenario, IsRefusedWithPositionAndReason) {
    const MalformedCase& sample = GetParam();

    // The second argument is not opened as a file here; it is the name that the error's
    // description must carry in front of the position.
    const ParseResult result = controller_sim::parseScenario(sample.text, "bad.toml");

    // The result is a variant, and get_if gives null when it holds a scenario instead of an error.
    // The ASSERT below then leaves the test, which keeps the later lines from following a null
    // pointer.
    const auto* error = std::get_if<ScenarioError>(&result);
    ASSERT_NE(error, nullptr) << "parsed although malformed";
    EXPECT_EQ(error->line, sample.line);
    EXPECT_EQ(error->column, sample.column);
    EXPECT_THAT(error->message, HasSubstr(sample.message));
    // The description has the form that compilers use, source, line, column and then the message,
    // so the wrong-type case must contain "bad.toml:2:14: ". The closing colon and space make sure
    // that a column of 14 is not matched by 140.
    EXPECT_THAT(error->describe(), HasSubstr("bad.toml:" + std::to_string(sample.line) + ":" +
                                             std::to_string(sample.column) + ": "));
    // The line it stands on, printable ASCII, and a caret under it.
    EXPECT_THAT(error->quoted, MatchesRegex("[ -~]+\n *\\^")) << error->quoted;
}

// The nesting cases sit exactly one level past the limit of 64. After the literal string, the
// first bracket of the long run is in column 16 and is already level 2, because the array around
// it is level 1; level 65 is then at 16 + 63 = 79. With the basic string the run starts one column
// later, hence 80. In a table header the bracket counts as one level and each dot as another: the
// 64th dot is in column 2 * 64 + 1 = 129. A change to the limit or to a prefix moves these
// columns.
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

// The line an error points at is quoted with a caret under its column,
// every character of it shown as ASCII that cannot steer the terminal.
struct QuoteCase {
    // Follows the same rule as the names of the malformed cases, because this table is
    // instantiated with the same kind of name generator.
    const char* name;
    const char* text;
    // Counted from 1, like the positions in the parser's errors, so an error's line and column can
    // be passed on as they are.
    int line;
    // Counts characters of the text, not bytes and not columns of the output. In the case with the
    // escaped umlaut, the two-byte character is column 6 and the x is column 8; the escape widens
    // one character to six, so the caret must move to output column 13, after 12 spaces.
    int column;
    // The quoted line, a newline and the caret line, with no newline after the caret. The line
    // ending of the source is left out as well, including the carriage return of a CRLF line.
    const char* quoted;
};

void PrintTo(const QuoteCase& sample, std::ostream* out) { *out << sample.name; }

// Shares its name with the plain TEST further down. The two do not clash because the instantiated
// cases are registered as the suite Cases/QuotedLine, apart from QuotedLine itself.
class QuotedLine : public ::testing::TestWithParam<QuoteCase> {};

TEST_P(QuotedLine, ShowsTheLineWithACaretUnderTheColumn) {
    const QuoteCase& sample = GetParam();

    // The caret has to follow what is displayed. A tab becomes one space and so shifts nothing,
    // whereas the control character in column 6 becomes the four characters \x1b, and the bracket
    // after it, in column 7, gets its caret after 9 spaces. A column beyond the text is pulled
    // back to just after its end: column 30 of the 8-character `answer =` puts the caret in column
    // 9.
    EXPECT_EQ(controller_sim::quotedLine(sample.text, sample.line, sample.column), sample.quoted);
}

// 206 columns: 5 before the digits, 200 digits and the closing bracket. The digits fill columns 6
// to 205, which leaves plenty on both sides of the column the test asks for.
const std::string kLongLine = "x = [" + std::string(200, '1') + "]";

// clang-format off
INSTANTIATE_TEST_SUITE_P(
    Cases, QuotedLine,
    ::testing::Values(
        //        name                  text                                line column quoted
        QuoteCase{"first_column",       "[[step]\ntransition = 2\n",       1,   1,     "[[step]\n^"},
        QuoteCase{"inner_column",       "[[step]]\nanswer = 7\n",          2,   10,    "answer = 7\n         ^"},
        QuoteCase{"crlf_line",          "a = 1\r\nb = x\r\n",              2,   5,     "b = x\n    ^"},
        QuoteCase{"last_line_unended",  "a = 1\nb = ",                      2,   5,     "b = \n    ^"},
        QuoteCase{"tab_as_a_space",     "\tanswer = 7\n",                   1,   11,    " answer = 7\n          ^"},
        QuoteCase{"control_escaped",    "a = \"\x1b[2J\"\n",                1,   7,     "a = \"\\x1b[2J\"\n         ^"},
        QuoteCase{"non_ascii_escaped",  "d = \"\xc3\xbc x\"\n",              1,   8,     "d = \"\\u00FC x\"\n            ^"},
        QuoteCase{"invalid_byte",       "d = \"\xfc\"\n",                   1,   6,     "d = \"\\xfc\"\n     ^"},
        QuoteCase{"past_the_end",       "answer =\n",                      1,   30,    "answer =\n        ^"},
        QuoteCase{"no_such_line",       "a = 1\n",                         3,   1,     ""},
        QuoteCase{"blank_line",         "a = 1\n  \n",                     2,   1,     ""},
        QuoteCase{"no_position",        "a = 1\n",                         0,   0,     ""}),
    zel_test::CaseName{});
// clang-format on

// A line wider than a screen shows the part around the column.
TEST(QuotedLine, CutsALongLineAroundTheColumn) {
    // Column 150 is the 145th digit, far enough from both ends that the line has to be cut on the
    // left and on the right.
    const std::string quoted = controller_sim::quotedLine(kLongLine, 1, 150);

    // The window is 100 characters wide. The caret follows 63 spaces, of which 3 lie under the
    // leading dots, so it marks the 61st character of the window: columns 90 to 189 of the source
    // are shown. Neither the key nor the closing bracket falls into that range, which is why the
    // expected text is digits alone.
    EXPECT_EQ(quoted, "..." + std::string(100, '1') + "...\n" + std::string(63, ' ') + "^");
}

// What an expected record's start names is read once, with the scenario:
// its kind and its level or number, which say what level the record needs
// to be written (here with level 1 refused and the scenario's level 2).
struct RecordCase {
    // Again used for the printed parameter and, through the generator, bound by GoogleTest's rules
    // for test names.
    const char* name;
    // Placed between double quotes in a TOML string by the test, so it must hold no double quote
    // and no backslash unless it is meant as a TOML escape.
    const char* text;
    // Empty when the text does not begin with a record kind. The kind is looked for at the start
    // and nowhere else: "ZEL trace/3" has none, although a kind and a level stand further on.
    std::optional<RecordKind> kind;
    // For a trace this is the level and for the service records their number. It is empty when
    // nothing follows the kind, and also when the number is no possible level: "trace/1234" is not
    // shortened to level 1, it is read as a trace of unknown level.
    std::optional<int> levelOrNumber;
    // A trace with a known level needs that level, and a service record needs 0. Where the level
    // is unknown, as for bare text or "trace ZEL", the scenario's own level of 2 is taken.
    int needsLevel;
};

void PrintTo(const RecordCase& sample, std::ostream* out) { *out << sample.name; }

// Has the same name as controller_sim::ExpectedRecord. That is why the test body writes the
// parser's type with its namespace; a using-declaration for it at the top would collide with this
// fixture.
class ExpectedRecord : public ::testing::TestWithParam<RecordCase> {};

TEST_P(ExpectedRecord, IsReadWithItsKindAndLevel) {
    const RecordCase& sample = GetParam();
    // The step is there because a scenario without one is refused, and it comes first because keys
    // written after [expect] would belong to that table.
    const std::string text =
        std::string("[[step]]\ntransition = 0\n[expect]\nrecords = [\"") + sample.text + "\"]\n";

    const ParseResult result = controller_sim::parseScenario(text, "records.toml");

    const auto* scenario = std::get_if<Scenario>(&result);
    // The streamed part is evaluated just when the assertion fails, and then the variant does hold
    // the error. Calling std::get for the error outside this message would throw on a successful
    // parse.
    ASSERT_NE(scenario, nullptr) << std::get<ScenarioError>(result).describe();
    // Must stop the test when it fails, since the next line takes the first element without a
    // check of its own.
    ASSERT_EQ(scenario->expect.records.size(), 1U);
    const controller_sim::ExpectedRecord& record = scenario->expect.records[0];
    // Reading the kind and level does not consume them: the text keeps its prefix, so "trace/3 ZEL
    // evaluateState" comes back unchanged.
    EXPECT_EQ(record.text, sample.text);
    EXPECT_EQ(record.kind, sample.kind);
    EXPECT_EQ(record.levelOrNumber, sample.levelOrNumber);
    // The 1 is the refused level and the 2 the scenario's level. The expected values differ by the
    // route taken: "trace/3" gives 3 from the record itself, "sds-msg/11964" gives 0 whatever its
    // number, and "upgrade succesfull" falls back to 2.
    EXPECT_EQ(controller_sim::ExpectationTally::levelNeeded(record, 1, 2), sample.needsLevel);
}

// clang-format off
INSTANTIATE_TEST_SUITE_P(
    Cases, ExpectedRecord,
    ::testing::Values(
        //         name                    text                          kind                        level or number  needs
        RecordCase{"trace_with_level",     "trace/3 ZEL evaluateState",  RecordKind::trace,          3,               3},
        RecordCase{"trace_at_level_0",     "trace/0",                    RecordKind::trace,          0,               0},
        RecordCase{"trace_past_any_level", "trace/1234",                 RecordKind::trace,          std::nullopt,    2},
        RecordCase{"trace_without_level",  "trace ZEL",                  RecordKind::trace,          std::nullopt,    2},
        RecordCase{"message_by_number",    "sds-msg/11964",              RecordKind::serviceMessage, 11964,           0},
        RecordCase{"event_with_text",      "sds-event/5 ZEL",            RecordKind::serviceEvent,   5,               0},
        RecordCase{"event_kind_alone",     "sds-event",                  RecordKind::serviceEvent,   std::nullopt,    0},
        RecordCase{"text_alone",           "upgrade succesfull",         std::nullopt,               std::nullopt,    2},
        RecordCase{"kind_not_at_start",    "ZEL trace/3",                std::nullopt,               std::nullopt,    2}),
    zel_test::CaseName{});
// clang-format on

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

    // The third argument is the directory from which relative paths are taken. This scenario names
    // no path, so here it has no bearing on the values checked.
    const ParseResult result = controller_sim::parseScenario(text, "dir/full.toml", "dir");

    const auto* scenario = std::get_if<Scenario>(&result);
    ASSERT_NE(scenario, nullptr) << std::get<ScenarioError>(result).describe();
    // The name is taken from the source path without its directory and its extension.
    EXPECT_EQ(scenario->name, "full");
    EXPECT_EQ(scenario->lifecycle.stepsAfter, "connectModule");
    EXPECT_EQ(scenario->lifecycle.completionTimeoutMs, 250);
    EXPECT_EQ(scenario->lifecycle.contractChecks, false);
    // The largest unsigned 32-bit value, 2^32 - 1. TOML integers are signed 64-bit, so it can be
    // written, but passing it through a signed 32-bit int on the way would not keep it. By
    // contrast `transition` is held to the signed range, as the malformed cases show.
    EXPECT_EQ(scenario->controller.installArgument, 4294967295U);
    EXPECT_TRUE(scenario->controller.eswInstalled);
    // A corrupt package needs no 'file' key; that key is demanded for kind = "file".
    EXPECT_EQ(scenario->package.kind, simulated_controller::PackageKind::corrupt);
    ASSERT_EQ(scenario->faults.size(), 1U);
    // The short spelling cfg.refreshState and the long one, ConfigServer.refreshState, are both
    // accepted for this operation. The short one is tested here, the long one in the test of the
    // step lines.
    EXPECT_EQ(scenario->faults[0].operation, simulated_controller::Operation::refreshState);
    // Calls are counted from 1, so this fault leaves the first call alone. Two faults on the same
    // call of one operation would be refused.
    EXPECT_EQ(scenario->faults[0].call, 2);
    // The code goes with BootUDException: the parser refuses that exception without a code, and
    // refuses a code with another exception. A negative code is kept with its sign.
    EXPECT_EQ(scenario->faults[0].raises.errorCode, -7);
    // Guards the indexing of both steps below.
    ASSERT_EQ(scenario->steps.size(), 2U);
    EXPECT_EQ(scenario->steps[0].transition, 5);
    EXPECT_EQ(scenario->steps[0].line, 22);
    // The completion is read through the step's expectations, and the hyphenated spelling of the
    // scenario, timed-out, becomes the enumerator.
    EXPECT_EQ(scenario->steps[0].expectations().completion,
              controller_sim::CompletionState::timedOut);
    // A restart step has no transition key and is accepted without it, whereas a step with no
    // action at all is taken for a transition and must have one.
    EXPECT_EQ(scenario->steps[1].kind, controller_sim::StepKind::restart);
    EXPECT_EQ(scenario->expect.final.bootUDErrors, std::vector<int>{-7});
    EXPECT_TRUE(scenario->hasExpectations);
}

// The point is as much that the parser returns as what it returns: none of these inputs may
// exhaust the stack, hang or throw out of the call. Positions and messages are left to the table
// of malformed cases.
TEST(ScenarioParser, SurvivesHostileInput) {
    // Far deeper than any scenario nests, and far longer than any line.
    constexpr std::size_t kNesting = 5000;
    // Left open on purpose, unlike the balanced brackets below, and on a line of its own after a
    // valid step, so the trouble starts once part of the scenario has been read.
    constexpr std::size_t kOpenBrackets = 100000;
    // Balanced, so the text is well-formed and its depth of 5000 against a limit of 64 is what has
    // to be caught. A parser that recursed once per bracket would use up stack for each of them.
    const std::string deep = std::string(kNesting, '[') + std::string(kNesting, ']');
    // The first input gives its length, 3 bytes and the 8 of the header, because without it the
    // string would end at the leading NUL and be empty. 1e400 lies beyond the range of a double,
    // which ends near 1.8e308. The last one is well-formed and shallow but is no scenario: its key
    // is unknown and it has no step.
    const std::string inputs[] = {
        std::string("\0\xff\xfe[[step]]", 11),
        "a = " + deep,
        "[[step]]\ntransition = 0\n" + std::string(kOpenBrackets, '['),
        "[[step]]\ntransition = 1e400\n",
        "[a.b.c.d.e.f.g]\n",
    };

    for (const std::string& input : inputs) {
        // Names the input in a failure. It is cut to 40 characters because one input holds 100000
        // brackets, which would bury the report.
        SCOPED_TRACE(input.substr(0, 40));

        const ParseResult result = controller_sim::parseScenario(input, "hostile.toml");

        EXPECT_TRUE(std::holds_alternative<ScenarioError>(result));
    }
}

// A scenario is ASCII text: every other character is refused where it
// stands, in a string or a comment, with the escape that writes it.
struct CharacterCase {
    const char* name;
    // The u8 literals in the table convert to const char* up to C++17. From C++20 on they are
    // arrays of char8_t, and this field and the table would have to change together.
    const char* character;  // UTF-8, or a byte that is not
    // Where the bytes are not UTF-8, the message also carries their offset, counted from 0, which
    // depends on the text the test puts before the character.
    const char* told;       // a part of the message
};

void PrintTo(const CharacterCase& sample, std::ostream* out) { *out << sample.name; }

class CharacterInAString : public ::testing::TestWithParam<CharacterCase> {};

TEST_P(CharacterInAString, IsRefusedWhereItStands) {
    const CharacterCase& sample = GetParam();
    // Exactly 20 bytes, all ASCII: 15 up to and including the opening quote, then "text ". The
    // offsets of 20 in the table come from this length, so the two must be changed together.
    const std::string before = "description = \"text ";
    // Everything around the character is a valid scenario with a step, so the character is the one
    // reason left for a refusal.
    const std::string text = before + sample.character + " text\"\n[[step]]\ntransition = 0\n";

    const ParseResult result = controller_sim::parseScenario(text, "text.toml");

    const auto* error = std::get_if<ScenarioError>(&result);
    ASSERT_NE(error, nullptr) << "accepted";
    EXPECT_EQ(error->line, 1);
    // Columns count from 1 and byte offsets from 0, so the character at offset 20 stands in column
    // 21. The length in bytes serves as a count of characters because the prefix is ASCII.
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
    // The doubled backslashes leave the escapes for the TOML parser to decode, so the text passed
    // in is pure ASCII. This is the way out that the refusals above recommend: the four-digit form
    // up to U+FFFF and the eight-digit form beyond, as for the emoji.
    const ParseResult result = controller_sim::parseScenario(
        "description = \"Gr\\u00FC\\u00DFe \\U0001F600\"\n[[step]]\ntransition = 0\n", "text.toml");

    const auto* scenario = std::get_if<Scenario>(&result);
    ASSERT_NE(scenario, nullptr) << std::get<ScenarioError>(result).describe();
    // The escapes come back as the UTF-8 bytes of the characters, so the rule that a scenario is
    // ASCII binds its source text and not the values read from it.
    EXPECT_EQ(scenario->description, u8"Gr\u00FC\u00DFe \U0001F600");
}

TEST(ScenarioParser, ReadsBadAllocAsAFaultKind) {
    // No error_code is given, and none is needed, since that key belongs to BootUDException. The
    // fault may stand before the steps; the order of the tables is free.
    const char* text =
        "[[fault]]\noperation = \"ao.post\"\nraise = \"bad_alloc\"\n"
        "[[step]]\ntransition = 0\n";

    const ParseResult result = controller_sim::parseScenario(text, "fault.toml");

    const auto* scenario = std::get_if<Scenario>(&result);
    ASSERT_NE(scenario, nullptr) << std::get<ScenarioError>(result).describe();
    ASSERT_EQ(scenario->faults.size(), 1U);
    EXPECT_EQ(scenario->faults[0].raises.kind, simulated_controller::ExceptionKind::badAlloc);
}

// The directory has the extension of a scenario, so its name cannot be the reason for the refusal.
// On Linux a directory can be opened for reading and fails at the read, which is why it needs an
// answer of its own and not a parse error on empty text.
TEST(LoadScenarioFile, RefusesADirectoryAsNotAScenarioFile) {
    const std::filesystem::path directory =
        std::filesystem::path(::testing::TempDir()) / "controller-sim-directory.toml";
    // Does not fail when the directory is still there from an earlier run that was cut short.
    std::filesystem::create_directories(directory);

    const ParseResult result = controller_sim::loadScenarioFile(directory.string());

    // Before the assertions, because a failing ASSERT returns at once and would leave the
    // directory behind. The error has its own copy of what the checks read.
    std::filesystem::remove(directory);
    const auto* error = std::get_if<ScenarioError>(&result);
    ASSERT_NE(error, nullptr) << "a directory was read as a scenario";
    // For a loaded file the source is the path as it was passed in, so the message points at what
    // the user named.
    EXPECT_EQ(error->source, directory.string());
    EXPECT_THAT(error->message, HasSubstr("is a directory, not a regular file"));
}

// Both paths a scenario names follow one rule: a relative one is taken from
// the scenario file's directory, an absolute one as it stands.
TEST(ScenarioParser, TakesRelativePathsFromTheScenarioDirectory) {
    const std::filesystem::path directory =
        std::filesystem::path(::testing::TempDir()) / "controller-sim-paths";
    std::filesystem::create_directories(directory);
    // Absolute as long as the test's temporary directory is, and it is put into a TOML string as
    // it stands, so it must hold no character that TOML would take for an escape.
    const std::string absolute = (directory / "abs.kpg").string();
    // The stream is a temporary: it is closed, and the file written, at the end of this statement.
    // The file has to exist before the parse, because the parser refuses a package file that does
    // not.
    std::ofstream(absolute) << "package";
    std::ofstream(directory / "up.kpg") << "package";
    // Mixes a relative directory with an absolute file, so one scenario shows that each path is
    // judged by itself. The "incoming" directory is not created, and the parse is expected to
    // succeed regardless: unlike the package file, it need not exist yet.
    const std::string text =
        "[controller]\nswdl_directory = \"incoming\"\n[package]\nkind = \"file\"\nfile = \"" +
        absolute + "\"\n[[step]]\ntransition = 0\n";
    // The other half of the rule for the package file. up.kpg exists in the scenario's directory
    // and not in the one the test runs in, so looking in the wrong place would end in a refusal.
    const char* relativeFile =
        "[package]\nkind = \"file\"\nfile = \"up.kpg\"\n[[step]]\ntransition = 0\n";

    // The source name has no directory in it; the base for relative paths comes from the third
    // argument alone.
    const ParseResult mixed = controller_sim::parseScenario(text, "s.toml", directory.string());
    const ParseResult relative =
        controller_sim::parseScenario(relativeFile, "s.toml", directory.string());

    // Done as soon as both parses are over, so a failed assertion cannot leave files behind. The
    // paths are compared as strings from here on and need nothing on disk.
    std::filesystem::remove_all(directory);
    // std::get throws when the variant holds the other type, so both results are checked before
    // the first one is read.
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
    // A single description entry without its line break; the test adds that and a step.
    const char* text;
    // The value after TOML has removed the delimiters and resolved the escapes, written as a C++
    // literal. A line break straight after the opening quotes is not part of it: the case over
    // several lines yields "[[[[\n", with the break at its end but not the one at its start.
    const char* description;
};

void PrintTo(const AcceptedCase& sample, std::ostream* out) { *out << sample.name; }

class AcceptedForm : public ::testing::TestWithParam<AcceptedCase> {};

// These forms are easy to misjudge for anything that scans the text for strings, brackets and
// comments ahead of the real parse. In '''a'''' the last three quotes close the string and the one
// before them belongs to it, giving a'. Closing at the first three would leave a stray quote and a
// false error. Brackets in strings and after a # must not count as nesting either.
TEST_P(AcceptedForm, IsReadAsTomlReadsIt) {
    const AcceptedCase& sample = GetParam();
    // The line break ends the description's line first; without it the step header would follow on
    // the same line, or be swallowed by the comment that one of the cases ends in.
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

// A step is known by the line of its header, in messages and in the
// summary, whatever stands between the steps.
TEST(ScenarioParser, KeepsTheLineOfEachStepHeader) {
    // Three spellings of the same header: with spaces and a comment, plain, and with a quoted key.
    // A search for the literal text [[step]] would find just the second. CRLF endings, a blank
    // line, a comment and other tables stand between them to upset a careless count.
    const char* text =
        "[[ step ]]  # one\r\ntransition = 2\r\n"
        "[controller]\nesw_installed = true\n"
        "\n# a comment\n[[step]]\naction = \"reset\"\n"
        "[[fault]]\noperation = \"ConfigServer.refreshState\"\nraise = \"runtime_error\"\n"
        "[[\"step\"]]\ntransition = 1\n";

    const ParseResult result = controller_sim::parseScenario(text, "lines.toml");

    const auto* scenario = std::get_if<Scenario>(&result);
    ASSERT_NE(scenario, nullptr) << std::get<ScenarioError>(result).describe();
    std::vector<int> lines;
    for (const controller_sim::Step& step : scenario->steps) {
        lines.push_back(step.line);
    }
    EXPECT_EQ(lines, (std::vector<int>{1, 7, 12}));
}

TEST(ScenarioParser, KeepsTheStepThatAViolationIsExpectedToStop) {
    const char* text =
        "[[step]]\ntransition = 2\n[[step]]\ntransition = 2\ncontract_violation = \"pre\"\n";

    const ParseResult result = controller_sim::parseScenario(text, "violation.toml");

    const auto* scenario = std::get_if<Scenario>(&result);
    ASSERT_NE(scenario, nullptr) << std::get<ScenarioError>(result).describe();
    // Written in the step but kept with the scenario's expectations, in the same place as a
    // violation named under [expect]. Giving it in both is refused, as the malformed cases show.
    EXPECT_EQ(scenario->expect.contractViolation, "pre");
    EXPECT_EQ(scenario->expect.violationStep, 2);
}

TEST(Suggest, NamesTheNearestNameOnlyForASlip) {
    // Long options, a short one and a record kind, since the same function serves names of
    // different shapes.
    const std::vector<std::string> names = {"--scenario", "--format", "-s", "sds-event"};

    // One letter too many is close enough, and so are two letters swapped in the next line.
    EXPECT_EQ(controller_sim::closestName("--scenarios", names), "--scenario");
    EXPECT_EQ(controller_sim::closestName("--fromat", names), "--format");
    // Upper case and an underscore for a hyphen are forgiven together, although letter by letter
    // every character differs.
    EXPECT_EQ(controller_sim::closestName("SDS_EVENT", names), "sds-event");
    EXPECT_EQ(controller_sim::closestName("-S", names), "-s");
    // One letter away from "-s", just as "-S" is, but not a slip of case. In a name this short a
    // single changed letter makes another name, so nothing is suggested.
    EXPECT_EQ(controller_sim::closestName("-x", names), std::nullopt);
    // Shares its dashes and its length with other names without resembling them; a wrong
    // suggestion would be worse than none.
    EXPECT_EQ(controller_sim::closestName("--plugin", names), std::nullopt);
    EXPECT_EQ(controller_sim::closestName("", names), std::nullopt);
}

TEST(BuiltinScenarios, EachParsesAndExpectsSomething) {
    for (const controller_sim::BuiltinScenario& builtin : controller_sim::builtinScenarios()) {
        // The scenario's name is passed as the source, so the description of an error says which
        // one is at fault.
        const ParseResult result = controller_sim::parseScenario(builtin.text, builtin.name);

        const auto* scenario = std::get_if<Scenario>(&result);
        // Ends the whole test at the first scenario that does not parse, so later ones are not
        // reported until it is mended. The two checks below it let the loop go on.
        ASSERT_NE(scenario, nullptr) << std::get<ScenarioError>(result).describe();
        // A scenario that expects nothing would have no result of its own to hold a run against,
        // so each built-in one must state something.
        EXPECT_TRUE(scenario->hasExpectations) << builtin.name;
        EXPECT_FALSE(scenario->description.empty()) << builtin.name;
    }
}

}  // namespace
