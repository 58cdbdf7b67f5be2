// The diagram's labels: what a scenario or a server writes is shown as
// written, never read as PlantUML's markup.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <ostream>
#include <string>

#include "output/EventLog.h"
#include "output/PlantUmlOutput.h"
#include "zel_test/CaseName.h"

namespace {

using controller_sim::Event;
using controller_sim::EventType;
using controller_sim::integer;
using controller_sim::plantUmlLabel;
using controller_sim::PlantUmlOutput;
using ::testing::HasSubstr;

struct LabelCase {
    std::string name;
    std::string text;
    std::string label;
};

void PrintTo(const LabelCase& sample, std::ostream* out) { *out << sample.name; }

class PlantUmlLabel : public ::testing::TestWithParam<LabelCase> {};

TEST_P(PlantUmlLabel, ShowsTheTextAsWritten) {
    EXPECT_EQ(plantUmlLabel(GetParam().text), GetParam().label);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, PlantUmlLabel,
    ::testing::Values(
        //        name                  text                        label
        LabelCase{"plain", "refreshState() -> false", "refreshState() -> false"},
        LabelCase{"option", "--fail-nth-call 3", "~--fail-nth-call 3"},
        LabelCase{"bold", "**x**", "~**x~**"}, LabelCase{"monospace", "\"\"", "~\"\""},
        LabelCase{"colour_tag", "<color:red>x", "~<color:red>x"},
        LabelCase{"backslash_n", "a\\nb", "a\\\\nb"},
        LabelCase{"control_character", "a\x1b[2Jb", "a\\\\x1b[2Jb"}),
    zel_test::CaseName{});

// A step is a group that the next step, or the first event after the
// steps, closes; the end closes one still open.
TEST(PlantUmlOutput, GroupsEachStepAndClosesIt) {
    PlantUmlOutput diagram;
    Event step;
    step.thread = "main";
    step.type = EventType::step;
    step.step = 1;
    step.text = "step 1: transition 2";
    std::string out = diagram.lines(step);
    EXPECT_EQ(out, "group step 1: transition 2\n");

    Event late;
    late.thread = "ao-1";
    late.type = EventType::completion;
    late.step = 2;
    late.text = "late completion of step 1";
    late.fields = {{"of_step", integer(1)}, {"late", true}};
    out = diagram.lines(late);
    EXPECT_THAT(out, HasSubstr("Worker -[#D00000]> Controller : onDone(): late completion"));
    EXPECT_THAT(out, Not(HasSubstr("end\n"))) << "a worker's event does not close the group";

    step.step = 2;
    step.text = "step 2: reset";
    EXPECT_EQ(diagram.lines(step), "end\ngroup step 2: reset\n");
    EXPECT_EQ(diagram.end(), "end\n@enduml\n");
}

}  // namespace
