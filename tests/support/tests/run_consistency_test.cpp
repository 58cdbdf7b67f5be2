// The run-consistency checker of the fail-at-the-n-th-call loop: each kind
// of inconsistent run is caught.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

#include "controller_sim_test/RunConsistency.h"
#include "run/Runner.h"
#include "zel_test/CaseName.h"

namespace {

// Feeds hand-written event lines and an exit code to inconsistencies() and checks that it reports
// either nothing or the one expected problem. A case's text goes through eventsOf, which splits it
// into json events, and those events are then weighed against the exit code. The macros below
// spell the event lines and serve the case table alone, so they are undefined right after it. The
// exit codes come from exitCodeOf, so the table follows the program's own mapping of verdicts.
const int kExitExpectationFailed = controller_sim::exitCodeOf(controller_sim::Verdict::failed);
const int kExitPluginFailed = controller_sim::exitCodeOf(controller_sim::Verdict::pluginFailed);
const int kExitSuccess = controller_sim::exitCodeOf(controller_sim::Verdict::passed);
using controller_sim_test::eventsOf;
using controller_sim_test::inconsistencies;
using nlohmann::json;
using ::testing::HasSubstr;

struct ConsistencyCase {
    const char* name;
    const char* events;  // JSON lines
    int exitCode;
    const char* problem;  // part of the one problem found; "" for none
};

void PrintTo(const ConsistencyCase& sample, std::ostream* out) { *out << sample.name; }

class RunConsistency : public ::testing::TestWithParam<ConsistencyCase> {};

TEST_P(RunConsistency, FindsWhatDoesNotAddUp) {
    const ConsistencyCase& sample = GetParam();
    std::vector<std::string> unparsed;
    const std::vector<json> events = eventsOf(sample.events, unparsed);
    // A mistyped line in a case must stop the test here: with an event missing, the counts per
    // step would change and the checker would be judged on another run.
    ASSERT_TRUE(unparsed.empty());

    const std::vector<std::string> problems = inconsistencies(events, sample.exitCode);

    if (std::string(sample.problem).empty()) {
        // The message is streamed only when the expectation fails, so front() is not called on an
        // empty vector.
        EXPECT_TRUE(problems.empty()) << problems.front();
        return;
    }
    // Exactly one problem: this guards front() below and also fails when one fault is reported
    // twice.
    ASSERT_EQ(problems.size(), 1U);
    EXPECT_THAT(problems.front(), HasSubstr(sample.problem));
}

// The # operator puts the step into the text, so ZEL_EXECUTE(1) ends in "step":1. Adjacent
// literals then join into one string, in which the newline separates the events.
#define ZEL_EXECUTE(step) "{\"type\":\"call\",\"operation\":\"executeAction\",\"step\":" #step "}\n"
// A completion names its step as of_step, where a call or an error says step. In completed_twice
// one call with step 2 meets two completions with of_step 2, hence "2 completion(s) ran".
#define ZEL_COMPLETION(step) "{\"type\":\"completion\",\"of_step\":" #step "}\n"
#define ZEL_SUMMARY(step, completion) \
    "{\"type\":\"summary\",\"of_step\":" #step ",\"completion\":\"" completion "\"}\n"
#define ZEL_RAISED(step) \
    "{\"type\":\"error\",\"step\":" #step ",\"text\":\"executeAction raised X\"}\n"

INSTANTIATE_TEST_SUITE_P(
    Cases, RunConsistency,
    ::testing::Values(
        ConsistencyCase{"returned_and_completed",
                        ZEL_EXECUTE(1) ZEL_COMPLETION(1) ZEL_SUMMARY(1, "reported"), kExitSuccess,
                        ""},
        ConsistencyCase{"raised_without_completion",
                        ZEL_EXECUTE(1) ZEL_RAISED(1) ZEL_SUMMARY(1, "not-posted"),
                        kExitExpectationFailed, ""},
        ConsistencyCase{"returned_without_completion", ZEL_EXECUTE(1) ZEL_SUMMARY(1, "timed-out"),
                        kExitExpectationFailed,
                        "step 1: executeAction returned, but 0 completion(s) ran"},
        ConsistencyCase{"completed_twice",
                        ZEL_EXECUTE(2) ZEL_COMPLETION(2) ZEL_COMPLETION(2)
                            ZEL_SUMMARY(2, "reported"),
                        kExitSuccess, "step 2: executeAction returned, but 2 completion(s) ran"},
        ConsistencyCase{"raised_and_completed",
                        ZEL_EXECUTE(1) ZEL_RAISED(1) ZEL_COMPLETION(1) ZEL_SUMMARY(1, "not-posted"),
                        kExitExpectationFailed,
                        "step 1: executeAction raised, yet 1 completion(s) ran"},
        ConsistencyCase{"exit_3_without_lifecycle_failure", ZEL_SUMMARY(1, "-"), kExitPluginFailed,
                        "exit 3 without a failed lifecycle callback"},
        ConsistencyCase{"exit_3_after_lifecycle_failure",
                        "{\"type\":\"error\",\"callback\":\"connectModule\"}\n", kExitPluginFailed,
                        ""}),
    zel_test::CaseName{});

#undef ZEL_EXECUTE
#undef ZEL_COMPLETION
#undef ZEL_SUMMARY
#undef ZEL_RAISED

}  // namespace
