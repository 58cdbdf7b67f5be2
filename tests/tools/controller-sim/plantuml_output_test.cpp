// The diagram's labels: what a scenario or a server writes is shown as
// written, never read as PlantUML's markup; and what went wrong is drawn
// so that it stands out without its colour.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <ostream>
#include <string>

#include "output/EventLog.h"
#include "output/PlantUmlOutput.h"
#include "text/Escape.h"
#include "zel_test/CaseName.h"

namespace {

using controller_sim::Event;
using controller_sim::plantUmlLabel;
using controller_sim::PlantUmlOutput;
using ::testing::AllOf;
using ::testing::AnyOf;
using ::testing::HasSubstr;

// One row of the label table. The label is the complete expected output, so a row fails on a
// character escaped needlessly as well as on one left bare.
struct LabelCase {
    std::string name;
    // Raw bytes, not necessarily valid UTF-8: the overlong, surrogate and cut-short rows hold
    // sequences that decode to no character.
    std::string text;
    // Two steps can show here. A markup or non-ASCII character becomes <U+XXXX>; a control
    // character, line separator, direction override or malformed byte is first spelled as a
    // backslash escape, whose backslash is then escaped too. So byte 1b followed by "[2J" reads
    // \x1b[2J and ends as <U+005C>x1b<U+005B>2J.
    std::string label;
};

// GoogleTest finds this overload by argument-dependent lookup, so it must stay in the namespace of
// LabelCase; without it a failure would dump the struct's bytes.
void PrintTo(const LabelCase& sample, std::ostream* out) { *out << sample.name; }

class PlantUmlLabel : public ::testing::TestWithParam<LabelCase> {};

TEST_P(PlantUmlLabel, ShowsTheTextAsWritten) {
    EXPECT_EQ(plantUmlLabel(GetParam().text), GetParam().label);
}

// One case a line.
// clang-format off
INSTANTIATE_TEST_SUITE_P(
    Cases, PlantUmlLabel,
    ::testing::Values(
        //        name                  text                          label
        LabelCase{"plain",              "refreshState() is false",    "refreshState() is false"},
        LabelCase{"arrow",              "a -> b",                     "a <U+002D><U+003E> b"},
        LabelCase{"builtin_function",   "%getenv(\"HOME\")",          "<U+0025>getenv(<U+0022>HOME<U+0022>)"},
        LabelCase{"directive",          "!include x",                 "<U+0021>include x"},
        LabelCase{"variable",           "$x",                         "<U+0024>x"},
        LabelCase{"link",               "[[x]]",                      "<U+005B><U+005B>x<U+005D><U+005D>"},
        LabelCase{"creole_escape",      "~x",                         "<U+007E>x"},
        LabelCase{"colour_tag",         "<color:red>",                "<U+003C>color:red<U+003E>"},
        LabelCase{"one_backslash",      "a\\b",                      "a<U+005C>b"},
        LabelCase{"backslash_n",        "a\\nb",                     "a<U+005C>nb"},
        LabelCase{"control_character",  "a\x1b[2J",                   "a<U+005C>x1b<U+005B>2J"},
        LabelCase{"line_separator",     "a\u2028b",                   "a<U+005C>u2028b"},
        LabelCase{"right_to_left",      "a\u202eb",                   "a<U+005C>u202eb"},  // NOLINT(misc-misleading-bidirectional): the override is the input under test
        LabelCase{"non_ascii",          "\u00e9\U0001F600",           "<U+00E9><U+1F600>"},
        LabelCase{"overlong_slash",     "a\xc0\xaf",                  "a<U+005C>xc0<U+005C>xaf"},
        LabelCase{"encoded_surrogate",  "\xed\xa0\x80",               "<U+005C>xed<U+005C>xa0<U+005C>x80"},
        LabelCase{"cut_short",          "a\xe2\x80",                  "a<U+005C>xe2<U+005C>x80"}),
    zel_test::CaseName{});
// clang-format on

namespace sim = controller_sim;

// An event of the main thread, or of the `worker`-th active object's worker.
Event eventOf(sim::EventData data, int worker = 0) {
    Event event;
    // Worker 0 stands for the main thread, and the three thread fields are derived from that one
    // number so that they agree: worker 1 gives onMain false and thread "ao-1". The step number is
    // not set here; a test that depends on it assigns it afterwards.
    event.onMain = worker == 0;
    event.worker = worker;
    event.thread = worker == 0 ? "main" : "ao-" + std::to_string(worker);
    event.data = std::move(data);
    return event;
}

sim::ResultEvent resultOf(sim::Verdict verdict) {
    sim::ResultEvent result;
    result.verdict = verdict;
    // Derived from the verdict, so a sample cannot pair a verdict with another verdict's exit
    // code.
    result.exitCode = sim::exitCodeOf(verdict);
    return result;
}

// Kind and text are fixed, so the failed and notCheckable rows differ in nothing but the state.
sim::ExpectationEvent expectationOf(sim::ExpectationEvent::State state) {
    return {state, sim::ExpectationKind::answer, "x"};
}

// A cross a reader sees in greyscale: on a crossed arrow head or in a
// hexagonal note.
constexpr const char* kCross = "<b><U+2717>";
// Not accepted as a failure mark by itself: the matcher below also demands the cross.
constexpr const char* kRed = "#E00000";

using State = sim::ExpectationEvent::State;
// The result of a call that returned normally. The event takes its address, so it needs to live at
// namespace scope for as long as the table's rows do.
const sim::CallResult kNothing;
// A trace record at level 2.
const vorn::standin::rilk::Record kTrace = [] {
    // Filled inside a lambda so that the finished record can be const.
    vorn::standin::rilk::Record record;
    record.levelOrNumber = 2;
    record.component = "ZEL";
    return record;
}();
// A forced fault at a call.
const sim::RaisedException kRuntimeError = {sim::ExceptionKind::runtimeError, "std::runtime_error",
                                            true, "forced by the scenario, call 1", ""};

struct DrawingCase {
    std::string name;
    Event event;
    // True when the event must carry the failure marks. The two completion rows differ in just
    // their second field, true for the late one, which isolates what makes it a failure.
    bool failure;
};

void PrintTo(const DrawingCase& sample, std::ostream* out) { *out << sample.name; }

class FailureDrawing : public ::testing::TestWithParam<DrawingCase> {};

TEST_P(FailureDrawing, MarksWhatWentWrongAndNothingElse) {
    // A new diagram for each row, so no group left open by an earlier event can add to the output.
    PlantUmlOutput diagram;
    const std::string out = diagram.lines(GetParam().event);
    // Fatal on purpose: an empty string contains none of the marks and would otherwise pass the
    // branch for ordinary events.
    ASSERT_FALSE(out.empty()) << "the event is drawn";
    const auto drawnAsFailure =
        AllOf(HasSubstr(kCross), AnyOf(HasSubstr("hnote "), HasSubstr(kRed)));
    if (GetParam().failure) {
        EXPECT_THAT(out, drawnAsFailure);
    } else {
        // Each mark is ruled out separately. Negating the matcher above would be weaker, since it
        // would let a lone cross or a lone red through.
        EXPECT_THAT(out,
                    AllOf(Not(HasSubstr(kCross)), Not(HasSubstr("hnote ")), Not(HasSubstr(kRed))));
    }
}

// clang-format off
INSTANTIATE_TEST_SUITE_P(
    Events, FailureDrawing,
    ::testing::Values(
        //          name                  event                                                                                       failure
        DrawingCase{"violation",          eventOf(sim::ViolationEvent{sim::ViolationKind::preCondition, "ZEL", "f", 1, "g", "x", "x"}),        true},
        DrawingCase{"error",              eventOf(sim::ActionRaisedEvent{sim::ControllerCall::evaluateState, "x"}),                          true},
        DrawingCase{"failed_expectation", eventOf(expectationOf(State::failed)),                                                            true},
        DrawingCase{"failed_result",      eventOf(resultOf(sim::Verdict::failed)),                                                          true},
        DrawingCase{"raised",             eventOf(sim::ServerCallEvent{sim::Operation::refreshState, &sim::kNoArguments, nullptr, kRuntimeError}),   true},
        DrawingCase{"late_completion",    eventOf(sim::CompletionEvent{1, true, 0}, 1),                                                   true},
        DrawingCase{"not_checkable",      eventOf(expectationOf(State::notCheckable)),                                                      false},
        DrawingCase{"passed_result",      eventOf(resultOf(sim::Verdict::passed)),                                                          false},
        DrawingCase{"record",             eventOf(sim::RecordEvent{&kTrace}), false},
        DrawingCase{"completion",         eventOf(sim::CompletionEvent{1, false, 0}, 1),                                                  false},
        DrawingCase{"call",               eventOf(sim::ServerCallEvent{sim::Operation::refreshState, &sim::kNoArguments, &kNothing, std::nullopt}), false}),
    zel_test::CaseName{});
// clang-format on

// A step is a group that the next step, or the first event after the
// steps, closes; the end closes one still open.
TEST(PlantUmlOutput, GroupsEachStepAndClosesIt) {
    // One diagram serves the whole test, because the open group is remembered between calls; the
    // order of the calls below matters.
    PlantUmlOutput diagram;
    Event step = eventOf(sim::StepEvent{1, sim::StepKind::transition, 2});
    // The number is held twice, in the event and in its data, and both are kept equal.
    step.step = 1;
    std::string out = diagram.lines(step);
    // Compared whole: with no group open yet, the first step must not begin with "end".
    EXPECT_EQ(out, "group step 1: transition 2\n");

    Event late = eventOf(sim::CompletionEvent{1, true, 0}, 1);
    // The event already carries step 2 while the group of step 1 is open, so a change of step
    // number on a worker's event must not be taken for the next step.
    late.step = 2;
    out = diagram.lines(late);
    EXPECT_THAT(out, HasSubstr("Worker -[#E00000]> Controller : <b><U+2717> late</b> "
                               "onDone(): late completion"));
    EXPECT_THAT(out, Not(HasSubstr("end\n"))) << "a worker's event does not close the group";

    step.step = 2;
    step.data = sim::StepEvent{2, sim::StepKind::reset, 0};
    // The leading "end" shows that group 1 was still open after the worker's event. The reset's 0
    // is not printed, unlike the transition's 2.
    EXPECT_EQ(diagram.lines(step), "end\ngroup step 2: reset\n");
    // Closes group 2, which no later event has closed, before ending the diagram.
    EXPECT_EQ(diagram.end(), "end\n@enduml\n");
}

}  // namespace
