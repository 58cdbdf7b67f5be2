// A suite's parts that decide what a CI server sees: what each scenario came
// to, read from its run's events; text made safe for XML; and the shards that
// together run every scenario once.

#include <gtest/gtest.h>

#include <algorithm>
#include <ostream>
#include <set>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "event/Event.h"
#include "output/JsonOutput.h"
#include "suite/JUnitXml.h"
#include "suite/Outcome.h"
#include "suite/Shard.h"
#include "suite/SuiteSummary.h"
#include "text/Escape.h"
#include "zel_test/CaseName.h"

namespace {

using controller_sim::ChildEvents;
using controller_sim::Event;
using controller_sim::Verdict;

// Differs from the source text inside kScenarioEvent, so a tag taken from the event instead of
// from child.scenario would fail the comparison in the Outcomes test.
const char* const kScenario = "suite/a.toml";

Event event(controller_sim::EventData data) {
    Event made;
    made.thread = "main";
    made.data = std::move(data);
    return made;
}

// A held expectation ignores checkable, which only decides between failed and notCheckable. So
// (true) gives held, (false) gives failed, and (false, false) gives notCheckable.
Event expectation(const char* text, bool held, bool checkable = true) {
    using State = controller_sim::ExpectationEvent::State;
    return event(controller_sim::ExpectationEvent{
        held ? State::held : (checkable ? State::failed : State::notCheckable),
        controller_sim::ExpectationKind::answer, text});
}

// The exit code and summary are derived from the verdict, so the event always agrees with itself.
// A case that needs a disagreement sets OutcomeCase::exitCode, the status of the process, to
// something else.
Event result(Verdict verdict) {
    controller_sim::ResultEvent result;
    result.verdict = verdict;
    result.exitCode = exitCodeOf(verdict);
    result.summary = verdictName(verdict);
    return event(result);
}

// The events and the exit code are what the run leaves behind; the verdict and the fields after it
// are what must be read from them. An empty error means that none is expected.
struct OutcomeCase {
    std::string name;
    std::vector<Event> events;  // as the run writes them, a JSON line each
    int exitCode;
    Verdict verdict;
    std::vector<std::string> failures;
    std::string error;
    // Also decides the line count in the test: a case that holds a coverage event must name at
    // least one entry here, and a case without such an event must leave this empty.
    std::set<std::string> reached;
};

// GoogleTest finds this overload by argument-dependent lookup and prints the case's name with it.
// Without it, the parameter would be printed as the raw bytes of the struct.
void PrintTo(const OutcomeCase& sample, std::ostream* out) { *out << sample.name; }

class Outcomes : public ::testing::TestWithParam<OutcomeCase> {};

// A suite that prints no events reads only some of the lines: it must come to
// the same outcome as one that tags and prints them all.
TEST_P(Outcomes, AreTheSameWhetherTheEventsAreTaggedOrOnlyRead) {
    const OutcomeCase& sample = GetParam();
    controller_sim::ChildOutput child;
    child.scenario = kScenario;
    child.exitCode = sample.exitCode;
    // Set for every case, but expected in the error only where the run ends with a nonzero exit
    // and no result, as in the last case. There the message quotes it without its line end.
    child.errors = "controller-sim: the run's last words\n";
    for (const Event& written : sample.events) {
        // Each jsonLine ends with its own newline, so plain appending gives one event per line.
        child.events += controller_sim::jsonLine(written);
    }

    for (const ChildEvents events : {ChildEvents::read, ChildEvents::tagged}) {
        const controller_sim::ScenarioOutcome sut =
            controller_sim::readScenarioOutcome(child, events);

        const bool tagged = events == ChildEvents::tagged;
        // Names the mode in a failure message; both passes run the same checks, so the line number
        // alone would not tell them apart.
        SCOPED_TRACE(tagged ? "tagged" : "read");
        EXPECT_EQ(sut.verdict, sample.verdict);
        EXPECT_EQ(sut.failures, sample.failures);
        EXPECT_EQ(sut.error, sample.error);
        EXPECT_EQ(sut.reached, sample.reached);
        EXPECT_EQ(sut.source, "the scenario's file");
        // The coverage event is taken into reached and not kept among the lines. In
        // failed_expectations_only seven events go in and six lines come out; first_error has no
        // coverage, and all four of its lines stay.
        const std::size_t lines = sample.events.size() - (sample.reached.empty() ? 0 : 1);
        // When events are only read, no line is kept, so the loop below has work to do only in the
        // tagged pass.
        EXPECT_EQ(sut.events.size(), tagged ? lines : 0);
        for (const std::string& line : sut.events) {
            EXPECT_EQ(nlohmann::json::parse(line).at("scenario"), nlohmann::json(kScenario))
                << line;
        }
    }
}

// Its second text is what sut.source must equal, so each outcome case has to start with this
// event.
const Event kScenarioEvent = event(controller_sim::ScenarioEvent{"a", "the scenario's file", ""});

// Held and not-checkable expectations stay out of failures, and the first of two errors is the one
// reported. Passed followed by failed gives no verdict, although exit 1 fits the last result;
// passed followed by crashed with exit 7 counts as crashed. The note in the last case contains the
// words of a result inside its own string, and must not be taken for one.
INSTANTIATE_TEST_SUITE_P(
    Cases, Outcomes,
    ::testing::Values(
        // name, events, exit code, verdict, failures, error, coverage reached
        OutcomeCase{"failed_expectations_only",
                    {kScenarioEvent, expectation("holds", true),
                     expectation("not checkable here", false, false),
                     expectation("answer 0", false), expectation("state 2", false),
                     event(controller_sim::CoverageEvent{{"x", "y"}, {}}), result(Verdict::failed)},
                    1,
                    Verdict::failed,
                    {"answer 0", "state 2"},
                    "",
                    {"x", "y"}},
        OutcomeCase{
            "first_error",
            {kScenarioEvent, event(controller_sim::ErrorEvent{"no plug-in"}),
             event(controller_sim::ErrorEvent{"a second error"}), result(Verdict::pluginFailed)},
            3,
            Verdict::pluginFailed,
            {},
            "no plug-in",
            {}},
        // A message is the event's own text, never cut out of another.
        OutcomeCase{"an_error_that_names_the_program",
                    {kScenarioEvent, event(controller_sim::ErrorEvent{"controller-sim: x"}),
                     result(Verdict::environmentFailed)},
                    4,
                    Verdict::environmentFailed,
                    {},
                    "controller-sim: x",
                    {}},
        // A verdict is one result, the last event, that the exit status agrees with.
        OutcomeCase{"two_results",
                    {kScenarioEvent, result(Verdict::passed), result(Verdict::failed)},
                    1,
                    Verdict::noVerdict,
                    {},
                    "the run ended without a verdict: it wrote 2 results",
                    {}},
        OutcomeCase{"a_pass_that_the_exit_status_denies",
                    {kScenarioEvent, result(Verdict::passed)},
                    1,
                    Verdict::noVerdict,
                    {},
                    "the run ended without a verdict: its result says exit 0, but its process "
                    "exited with 1",
                    {}},
        OutcomeCase{"exit_0_without_a_result",
                    {kScenarioEvent},
                    0,
                    Verdict::noVerdict,
                    {},
                    "the run ended without a verdict: its process exited with 0 and wrote no "
                    "result",
                    {}},
        OutcomeCase{"the_supervisors_verdict_after_the_runs",
                    {kScenarioEvent, result(Verdict::passed), result(Verdict::crashed)},
                    7,
                    Verdict::crashed,
                    {},
                    "result: crashed (exit 7)",
                    {}},
        OutcomeCase{"a_text_that_reads_like_a_result",
                    {kScenarioEvent,
                     event(controller_sim::NoteEvent{R"("type":"result","verdict":"passed")"})},
                    4,
                    Verdict::environmentFailed,
                    {},
                    "the run ended with exit 4 without a result; it said: controller-sim: the "
                    "run's last words",
                    {}}),
    zel_test::CaseName{});

struct XmlCase {
    std::string name;
    std::string text;
    std::string element;
    std::string attribute;
};

void PrintTo(const XmlCase& sample, std::ostream* out) { *out << sample.name; }

class XmlEscaping : public ::testing::TestWithParam<XmlCase> {};

// The two forms differ in quotes, tabs and newlines. An XML parser turns a literal tab or newline
// in an attribute into a space, so there they must be character references. A carriage return is a
// reference in both forms, because parsers fold a literal CR LF into LF.
TEST_P(XmlEscaping, LeavesOnlyWhatXml10Allows) {
    const XmlCase& sample = GetParam();
    EXPECT_EQ(controller_sim::xmlText(sample.text), sample.element);
    EXPECT_EQ(controller_sim::xmlAttribute(sample.text), sample.attribute);
}

// The control text gives its length, 9, because the NUL would otherwise end it after "a"; its 0x7F
// is legal in XML 1.0 and stays. Bytes that form no valid UTF-8 are written one by one: in "\xc3("
// the lead byte becomes \xC3 and the bracket is kept. U+FFFE and U+FFFF are valid UTF-8 but not
// XML characters, so they are written by code point.
INSTANTIATE_TEST_SUITE_P(
    Cases, XmlEscaping,
    ::testing::Values(
        // name, text, as an element, as an attribute
        XmlCase{"markup", "<a href=\"x\">&</a>", "&lt;a href=\"x\"&gt;&amp;&lt;/a&gt;",
                "&lt;a href=&quot;x&quot;&gt;&amp;&lt;/a&gt;"},
        XmlCase{"line_ends", "one\ttwo\r\nthree", "one\ttwo&#13;\nthree",
                "one&#9;two&#13;&#10;three"},
        XmlCase{"control_characters", std::string("a\0b\x1b[31m\x7f", 9), "a\\x00b\\x1B[31m\x7f",
                "a\\x00b\\x1B[31m\x7f"},
        XmlCase{"utf8_kept", "gr\xc3\xbc\xc3\x9f \xe2\x82\xac \xf0\x9f\x98\x80",
                "gr\xc3\xbc\xc3\x9f \xe2\x82\xac \xf0\x9f\x98\x80",
                "gr\xc3\xbc\xc3\x9f \xe2\x82\xac \xf0\x9f\x98\x80"},
        XmlCase{"not_utf8", "a\xff\xc3(b\xe2\x82", "a\\xFF\\xC3(b\\xE2\\x82",
                "a\\xFF\\xC3(b\\xE2\\x82"},
        XmlCase{"overlong_and_surrogate", "\xc0\xaf\xed\xa0\x80", "\\xC0\\xAF\\xED\\xA0\\x80",
                "\\xC0\\xAF\\xED\\xA0\\x80"},
        XmlCase{"noncharacters", "\xef\xbf\xbe\xef\xbf\xbf", "\\uFFFE\\uFFFF", "\\uFFFE\\uFFFF"}),
    zel_test::CaseName{});

struct ShardCase {
    std::string name;
    std::vector<std::string> scenarios;
    int count;
};

void PrintTo(const ShardCase& sample, std::ostream* out) { *out << sample.name; }

class Shards : public ::testing::TestWithParam<ShardCase> {};

// Two properties are checked: each shard's choice is independent of the order of the list, and the
// shards joined give back the whole list.
TEST_P(Shards, TogetherRunEveryScenarioOnceWhateverTheOrder) {
    const ShardCase& sample = GetParam();
    std::vector<std::string> reversed(sample.scenarios.rbegin(), sample.scenarios.rend());
    std::vector<std::string> together;
    for (int index = 0; index < sample.count; ++index) {
        const controller_sim::Shard shard{index, sample.count};
        const std::vector<std::string> part =
            controller_sim::scenariosOfShard(sample.scenarios, shard);
        // Sharding the reversed list and turning the answer round must give the same part. This
        // holds only if the same scenarios are chosen and each part keeps the order of the list it
        // was given.
        std::vector<std::string> fromReversed = controller_sim::scenariosOfShard(reversed, shard);
        std::reverse(fromReversed.begin(), fromReversed.end());
        EXPECT_EQ(part, fromReversed) << "shard " << index;
        together.insert(together.end(), part.begin(), part.end());
    }
    std::vector<std::string> expected = sample.scenarios;
    std::sort(expected.begin(), expected.end());
    // Sorting both sides drops the order but keeps repeats, so a scenario run by two shards fails
    // the comparison just as one run by none does.
    std::sort(together.begin(), together.end());
    EXPECT_EQ(together, expected);
}

// With two scenarios in four shards at least two shards are empty, and with no scenarios both are;
// neither may be an error.
INSTANTIATE_TEST_SUITE_P(Cases, Shards,
                         ::testing::Values(
                             // name, scenarios, shards
                             ShardCase{"more_scenarios_than_shards",
                                       {"e.toml", "a.toml", "d.toml", "b.toml", "c.toml"},
                                       3},
                             ShardCase{"fewer_scenarios_than_shards", {"b.toml", "a.toml"}, 4},
                             ShardCase{"one_shard", {"start-installed", "dir/x.toml"}, 1},
                             ShardCase{"none", {}, 2}),
                         zel_test::CaseName{});

// The text counts shards from one and the index from zero, so "2/3" is index 1 of 3. The refused
// texts cover a number below or above the range, a count of zero, missing parts, non-digits, a
// sign and a third part.
TEST(ShardNamed, TakesKOfNFromOne) {
    const std::optional<controller_sim::Shard> shard = controller_sim::shardNamed("2/3");
    ASSERT_TRUE(shard.has_value());
    EXPECT_EQ(shard->index, 1);
    EXPECT_EQ(shard->count, 3);
    for (const char* wrong : {"0/3", "4/3", "3", "/3", "1/", "a/b", "1/0", "-1/2", "1/3/4"}) {
        EXPECT_FALSE(controller_sim::shardNamed(wrong).has_value()) << wrong;
    }
}

struct TagCase {
    std::string name;
    std::string scenario;  // its bytes
    std::string tag;       // as the JSON line writes it
};

void PrintTo(const TagCase& sample, std::ostream* out) { *out << sample.name; }

class ScenarioTag : public ::testing::TestWithParam<TagCase> {};

// A suite's JSON stream tags each run's events with its scenario's name
// exactly: valid UTF-8 as it is, each other byte as the lone surrogate
// U+DCxx, as Python's surrogateescape decodes a file name.
TEST_P(ScenarioTag, IsTheScenarioExactly) {
    const TagCase& sample = GetParam();
    controller_sim::ChildOutput child;
    child.scenario = sample.scenario;
    child.exitCode = 0;
    child.events = controller_sim::jsonLine(kScenarioEvent) +
                   controller_sim::jsonLine(result(Verdict::passed));

    const controller_sim::ScenarioOutcome sut =
        controller_sim::readScenarioOutcome(child, ChildEvents::tagged);

    // Stops here on a wrong count, since the loop below would pass without checking anything if no
    // line came back.
    ASSERT_EQ(sut.events.size(), 2U);
    for (const std::string& line : sut.events) {
        // Compares the raw text, because a strict JSON parser rejects the lone surrogates. The
        // closing brace and newline in the pattern also require the tag to be the last member of
        // its line.
        EXPECT_NE(line.find(",\"scenario\":\"" + sample.tag + "\"}\n"), std::string::npos) << line;
    }
    EXPECT_EQ(controller_sim::jsonFileName(sample.scenario), "\"" + sample.tag + "\"");
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ScenarioTag,
    ::testing::Values(
        // name, scenario, tag
        TagCase{"ascii", "suite/a.toml", "suite/a.toml"},
        TagCase{"utf8_kept", "gr\xc3\xbc\xc3\x9f \xe2\x82\xac \xf0\x9f\x98\x80.toml",
                "gr\xc3\xbc\xc3\x9f \xe2\x82\xac \xf0\x9f\x98\x80.toml"},
        // Two names that U+FFFD would make one.
        TagCase{"invalid_ff", "a\xff.toml", "a\\udcff.toml"},
        TagCase{"invalid_fe", "a\xfe.toml", "a\\udcfe.toml"},
        TagCase{"cut_sequence", "a\xe2\x82.toml", "a\\udce2\\udc82.toml"},
        TagCase{"overlong_and_surrogate", "\xc0\xaf\xed\xa0\x80",
                "\\udcc0\\udcaf\\udced\\udca0\\udc80"},
        TagCase{"json_specials", std::string("q\"b\\c\x01\n", 7), "q\\\"b\\\\c\\u0001\\u000a"}),
    zel_test::CaseName{});

struct LineCase {
    std::string name;
    Verdict verdict;
    std::string error;
    std::string why;  // what the line says after the time
};

void PrintTo(const LineCase& sample, std::ostream* out) { *out << sample.name; }

class ScenarioLine : public ::testing::TestWithParam<LineCase> {};

// A suite's lines keep their columns whatever the names (the width is the
// widest name's, as the terminal shows it), and what went wrong in a run
// that passed reads as the note it is.
TEST_P(ScenarioLine, KeepsItsColumnsAndSaysNotesAsNotes) {
    const LineCase& sample = GetParam();
    // Bytes, characters and shown width differ among these: the second name has 11 bytes but 9
    // characters, and the third has 7 bytes but shows as 10 characters once its control is
    // escaped. The last, with 75 characters, sets the width.
    const std::vector<std::string> names = {"a.toml", "gr\xc3\xbc\xc3\x9f.toml", "a\x01.toml",
                                            std::string(70, 'n') + ".toml"};
    std::size_t width = 0;
    for (const std::string& name : names) {
        width = std::max(width, controller_sim::shownWidth(name));
    }
    std::set<std::size_t> timeColumns;
    for (const std::string& name : names) {
        controller_sim::ScenarioOutcome outcome;
        outcome.scenario = name;
        outcome.verdict = sample.verdict;
        outcome.error = sample.error;

        // As the terminal shows it: the log escapes the line.
        const std::string shown =
            controller_sim::escapedControls(controller_sim::scenarioLine(outcome, width));

        const std::size_t time = shown.find("0.00 s");
        // Must stop the test: with npos, the iterator and the substring position computed below
        // would be meaningless.
        ASSERT_NE(time, std::string::npos) << shown;
        // The column: the characters before it, a byte each that continues none.
        timeColumns.insert(static_cast<std::size_t>(std::count_if(
            shown.begin(), shown.begin() + static_cast<std::ptrdiff_t>(time),
            [](char c) { return (static_cast<unsigned char>(c) & 0xC0U) != 0x80U; })));
        // Six is the length of "0.00 s"; the reason follows after two spaces, and without a reason
        // nothing may trail the time.
        EXPECT_EQ(shown.substr(time + 6), sample.why.empty() ? "" : "  " + sample.why);
    }
    EXPECT_EQ(timeColumns.size(), 1U) << "the time column slips";
}

// The same field is worded by verdict: an error in a passed run becomes "note: ..., as expected",
// while in a failed run it stands as it is.
INSTANTIATE_TEST_SUITE_P(Cases, ScenarioLine,
                         ::testing::Values(
                             // name, verdict, error, what the line says
                             LineCase{"passed_with_an_expected_error", Verdict::passed,
                                      "executeAction raised X",
                                      "note: executeAction raised X, as expected"},
                             LineCase{"passed_clean", Verdict::passed, "", ""},
                             LineCase{"an_error_stays_an_error", Verdict::environmentFailed,
                                      "no process", "no process"}),
                         zel_test::CaseName{});

}  // namespace

namespace {

struct EscapeCase {
    std::string name;
    std::string text;
    std::string shown;  // on the terminal
};

void PrintTo(const EscapeCase& sample, std::ostream* out) { *out << sample.name; }

class TerminalEscape : public ::testing::TestWithParam<EscapeCase> {};

// Every line of a suite and its progress line show names and messages
// through one escape, which is one-to-one: no text steers the terminal, and
// two texts never show the same.
TEST_P(TerminalEscape, ShowsEveryTextOneToOne) {
    const EscapeCase& sample = GetParam();
    EXPECT_EQ(controller_sim::escapedControls(sample.text), sample.shown);
    EXPECT_NE(controller_sim::suiteProgressLine(0, 1, {sample.text}, 200).find(sample.shown),
              std::string::npos);
    controller_sim::ScenarioOutcome outcome;
    outcome.scenario = sample.text;
    // Any verdict but passed would do; a passed one would word the error as a note.
    outcome.verdict = Verdict::usage;
    outcome.error = sample.text;
    // The suite's line goes out through the log, which escapes it as a whole.
    EXPECT_NE(controller_sim::escapedControls(controller_sim::scenarioLine(outcome, 10))
                  .find(sample.shown),
              std::string::npos);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, TerminalEscape,
    ::testing::Values(
        // name, text, as shown
        EscapeCase{"c0_control", "a\x01.toml", "a\\x01.toml"},
        EscapeCase{"written_escape", "a\\x01.toml", "a\\\\x01.toml"},
        EscapeCase{"terminal_escape", "\x1b[2Ja.toml", "\\x1b[2Ja.toml"},
        EscapeCase{"c1_control",
                   "a\xc2\x9b"
                   "31m",
                   "a\\u009b31m"},
        EscapeCase{"invalid_utf8_ff", "a\xff.toml", "a\\xff.toml"},
        EscapeCase{"invalid_utf8_fe", "a\xfe.toml", "a\\xfe.toml"},
        EscapeCase{"cut_sequence", "a\xe2\x82.toml", "a\\xe2\\x82.toml"},
        // U+202E made of its bytes: the source holds no override.
        EscapeCase{"bidi_override", "a" + std::string{'\xe2', '\x80', '\xae'} + "lmth.toml",
                   "a\\u202elmth.toml"},
        EscapeCase{"line_separator",
                   "a\xe2\x80\xa8"
                   "b",
                   "a\\u2028b"},
        EscapeCase{"utf8_kept", "gr\xc3\xbc\xc3\x9f.toml", "gr\xc3\xbc\xc3\x9f.toml"}),
    zel_test::CaseName{});

}  // namespace
