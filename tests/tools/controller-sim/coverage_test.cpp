// controller-sim --coverage: for each kind of behaviour the smallest
// scenario or forced call that reaches it, and exactly what it reaches; the
// list against the model of the procedures it comes from; the shipped suite
// reaching every behaviour; and the union of several runs' lists.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <fstream>
#include <functional>
#include <ostream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "controller_sim_test/ProgramRun.h"
#include "controller_sim_test/RunConsistency.h"
#include "coverage/Behaviours.h"
#include "coverage/Coverage.h"
#include "procedures_model/Procedures.h"
#include "simulated_controller/ExceptionKind.h"
#include "standin/lumo/Control.h"
#include "zel_test/CaseName.h"

namespace {

namespace model = procedures_model;
using controller_sim_test::eventsOf;
using controller_sim_test::runProgram;
using nlohmann::json;
using ::testing::Contains;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::UnorderedElementsAreArray;

// The limit holds for one run of the program, so a test that makes two runs may take twice as
// long.
constexpr std::chrono::seconds kLimit{60};

std::vector<std::string> programArgs() {
    std::vector<std::string> args;
    if (!controller_sim_test::emulator().empty()) {
        args.push_back(controller_sim_test::emulator());
    }
    args.insert(args.end(), {CONTROLLER_SIM_PROGRAM, "--plugin", CONTROLLER_SIM_PLUGIN,
                             "--coverage", "--format", "json"});
    return args;
}

// The coverage event (the suite's own, for a suite) of a run with `args`.
json coverageOf(const std::vector<std::string>& args) {
    std::vector<std::string> all = programArgs();
    all.insert(all.end(), args.begin(), args.end());
    const controller_sim_test::ProgramRun run = runProgram(all, kLimit);
    std::vector<std::string> unparsed;
    for (const json& event : eventsOf(run.out, unparsed)) {
        const auto type = event.find("type");
        if (type != event.end() && *type == "coverage" && !event.contains("scenario")) {
            return event;
        }
    }
    ADD_FAILURE() << "no coverage event in the run:\n" << run.out << run.err;
    return json::object();
}

std::vector<std::string> namesIn(const json& coverage, const char* key) {
    std::vector<std::string> names;
    const auto found = coverage.find(key);
    if (found != coverage.end() && found->is_array()) {
        for (const json& name : *found) {
            if (const auto* text = name.get_ptr<const std::string*>()) {
                names.push_back(*text);
            }
        }
    }
    return names;
}

// A scenario of the table, written where the test may write.
std::string scenarioFile(const std::string& name, const std::string& text) {
    std::string path = ::testing::TempDir() + "coverage-" + name + ".toml";
    std::ofstream(path) << text;
    return path;
}

struct ReachedCase {
    const char* name;
    const char* scenario;  // the scenario's text
    std::vector<std::string> options;
    std::vector<std::string> reached;  // exactly
};

void PrintTo(const ReachedCase& c, std::ostream* out) { *out << c.name; }

constexpr const char* kUpgradeRow =
    "evaluateState: transition 2 or 5, done clear, installation required -> 2";
constexpr const char* kUpgrade = "[[step]]\ntransition = 2\n";

// The smallest scenarios that reach each kind of behaviour, with what each
// reaches, written from its steps and faults.
const ReachedCase kReachedCases[] = {
    {"UpgradeCompletes", kUpgrade, {}, {kUpgradeRow, "upgrade: completes"}},
    {"StartWithoutEswIsHandled",
     "[controller]\ninstall_required = false\n[[step]]\ntransition = 0\n",
     {},
     {"evaluateState: transition 0, restart required clear, done clear, application not "
      "started -> 1",
      "start: NoEswInstalledException handled",
      "start: fault at BootAndUDServer.startApplication"}},
    {"OtherTransitionAsksOnlyWhatItNeeds",
     "[[step]]\ntransition = 1\n",
     {},
     {"evaluateState: any other transition -> 0"}},
    {"EvaluationFault",
     "[[fault]]\noperation = \"ConfigServer.refreshState\"\nraise = \"runtime_error\"\n"
     "[[step]]\ntransition = 1\n",
     {},
     {"evaluateState: fault at ConfigServer.refreshState"}},
    // Faults at connect after the registration: the client is registered
    // already, and connectModule fails.
    {"ConnectBootAndUDServerFails",
     "[[fault]]\noperation = \"Connector.getBootAndUDServer\"\nraise = \"bad_alloc\"\n"  //
     "[[step]]\ntransition = 2\n",
     {},
     {"lifecycle: connectModule fails", "connect: fault at Connector.getBootAndUDServer"}},
    {"ConnectSwdlServerFails",
     "[[fault]]\noperation = \"Connector.getSwdlServer\"\nraise = \"runtime_error\"\n"
     "[[step]]\ntransition = 2\n",
     {},
     {"lifecycle: connectModule fails", "connect: fault at Connector.getSwdlServer"}},
    // The third call: connect's first two uses the transition-action server's.
    {"ConnectBootAndUDServerFailsAtTheNthCall",
     kUpgrade,
     {"--fail-nth-call", "3"},
     {"lifecycle: connectModule fails", "connect: fault at Connector.getBootAndUDServer"}},
    {"DisconnectFails",
     "[[fault]]\noperation = \"TransitionActionServer.unregisterClient\"\nraise = "
     "\"runtime_error\"\n[[step]]\ntransition = 1\n",
     {},
     {"evaluateState: any other transition -> 0", "lifecycle: disconnectModule fails",
      "disconnect: fault at TransitionActionServer.unregisterClient"}},
    // executeAction's own question, before it chooses a procedure: the
    // evaluation of transition 2 takes the first two handles and questions.
    {"ExecuteActionHandleFails",
     "[[fault]]\noperation = \"Connector.getConfigServer\"\ncall = 3\nraise = \"runtime_error\"\n"
     "[[step]]\ntransition = 2\n",
     {},
     {kUpgradeRow, "executeAction: fault at Connector.getConfigServer"}},
    {"ExecuteActionQuestionFails",
     "[[fault]]\noperation = \"ConfigServer.isEswInstallRequired\"\ncall = 2\n"
     "raise = \"BootUDException\"\nerror_code = 6\n[[step]]\ntransition = 2\n",
     {},
     {kUpgradeRow, "executeAction: fault at ConfigServer.isEswInstallRequired"}},
    // Connect's four calls, the evaluation's four: the ninth is executeAction's handle.
    {"ExecuteActionHandleFailsAtTheNthCall",
     kUpgrade,
     {"--fail-nth-call", "9", "--fail-kind", "bad_alloc"},
     {kUpgradeRow, "executeAction: fault at Connector.getConfigServer"}},
    // The upgrade's work was done; only its completion could not be posted.
    {"PostFailsAfterACompletedUpgrade",
     "[[fault]]\noperation = \"ActiveObject.post\"\nraise = \"bad_alloc\"\n[[step]]\n"
     "transition = 2\n",
     {},
     {kUpgradeRow, "upgrade: completes", "upgrade: fault at ActiveObject.post"}},
    {"FaultInAHandlerEscapes",
     "[[fault]]\noperation = \"BootAndUDServer.installFile\"\nraise = \"BootUDException\"\n"
     "error_code = 6\n[[fault]]\noperation = \"ConfigServer.reportBootUDError\"\n"
     "raise = \"runtime_error\"\n[[step]]\ntransition = 2\n",
     {},
     {kUpgradeRow, "upgrade: runtime_error escapes",
      "upgrade: fault at BootAndUDServer.installFile",
      "upgrade: fault at ConfigServer.reportBootUDError in the BootUDException handler"}},
    // After the handler returned: the second fault is the procedure's own
    // call, and it escapes.
    {"FaultAfterAHandledOneEscapes",
     "[[fault]]\noperation = \"BootAndUDServer.installFile\"\nraise = "
     "\"RestartDownloadException\"\n[[fault]]\noperation = \"SwdlServer.setSwDownloadActive\"\n"
     "call = 2\nraise = \"runtime_error\"\n[[step]]\ntransition = 2\n",
     {},
     {kUpgradeRow, "upgrade: runtime_error escapes",
      "upgrade: fault at BootAndUDServer.installFile",
      "upgrade: fault at SwdlServer.setSwDownloadActive"}},
    {"HandledFaultAtTheMainCall",
     "[[fault]]\noperation = \"BootAndUDServer.installFile\"\nraise = \"BootUDException\"\n"
     "error_code = 6\n[[step]]\ntransition = 2\n",
     {},
     {kUpgradeRow, "upgrade: BootUDException handled",
      "upgrade: fault at BootAndUDServer.installFile"}},
    // The upgrade leaves restart required set: transition 0 answers 2, and
    // the start that follows fails its first pre-condition.
    {"PreconditionOfTheStart",
     "[[step]]\ntransition = 2\n[[step]]\ntransition = 0\n"
     "contract_violation = \"!mActionDoneRestartRequired\"\n",
     {},
     {kUpgradeRow, "upgrade: completes", "evaluateState: transition 0, restart required set -> 2",
      "start: pre-condition failure: !mActionDoneRestartRequired"}},
};

class CoverageReached : public ::testing::TestWithParam<ReachedCase> {};

TEST_P(CoverageReached, NamesExactlyWhatTheScenarioReaches) {
    std::vector<std::string> args = GetParam().options;
    args.push_back(scenarioFile(GetParam().name, GetParam().scenario));

    const json coverage = coverageOf(args);

    EXPECT_THAT(namesIn(coverage, "reached"), UnorderedElementsAreArray(GetParam().reached));
}

INSTANTIATE_TEST_SUITE_P(Scenarios, CoverageReached, ::testing::ValuesIn(kReachedCases),
                         zel_test::CaseName());

// The scenario that a hint of faults and keys names, as TOML: each part
// that starts with a table's header opens it, the keys after it go in it.
std::string scenarioOfHint(const std::string& hint) {
    std::string toml;
    bool steps = false;
    std::size_t from = 0;
    while (from < hint.size()) {
        std::size_t end = hint.size();
        std::size_t next = hint.size();
        for (const char* separator : {", then ", "; with ", ", "}) {
            const std::size_t at = hint.find(separator, from);
            if (at != std::string::npos && at < end) {
                end = at;
                next = at + std::strlen(separator);
            }
        }
        std::string part = hint.substr(from, end - from);
        if (part.front() == '[') {
            const std::size_t header = part.find("] ") + 1;
            steps = steps || part.rfind("[[step]]", 0) == 0;
            toml += part.substr(0, header) + "\n";
            part = part.substr(header + 1);
        }
        toml += part + "\n";
        from = next;
    }
    return steps ? toml : toml + "[[step]]\ntransition = 1\n";
}

const controller_sim::Behaviour& behaviourNamed(const std::string& name) {
    const auto& all = controller_sim::behaviours();
    return *std::find_if(all.begin(), all.end(),
                         [&name](const controller_sim::Behaviour& b) { return b.name == name; });
}

// By the behaviour's name, which the test's name shows.
class CoverageHint : public ::testing::TestWithParam<std::string> {};

// A behaviour's hint, where it is faults and keys alone, reaches it.
TEST_P(CoverageHint, ReachesItsBehaviour) {
    const std::string scenario = scenarioOfHint(behaviourNamed(GetParam()).howToReach);

    // Named by the case, as ctest runs the cases side by side.
    const std::string file = "hint-" + std::to_string(std::hash<std::string>{}(GetParam()));
    const json coverage = coverageOf({scenarioFile(file, scenario)});

    EXPECT_THAT(namesIn(coverage, "reached"), Contains(GetParam())) << scenario;
}

#ifdef COVERAGE_EVERY_HINT
constexpr bool kEveryHint = true;
#else
constexpr bool kEveryHint = false;  // one behaviour an area
#endif

std::vector<std::string> behavioursReachedByFaults() {
    std::vector<std::string> all;
    std::set<std::string> areas;
    for (const controller_sim::Behaviour& behaviour : controller_sim::behaviours()) {
        // What needs steps before it says so in words.
        const bool keysAlone = behaviour.howToReach.rfind("[[", 0) == 0 &&
                               behaviour.howToReach.find("; after") == std::string::npos;
        if (keysAlone && (kEveryHint || areas.insert(behaviour.area).second)) {
            all.push_back(behaviour.name);
        }
    }
    return all;
}

INSTANTIATE_TEST_SUITE_P(Hints, CoverageHint, ::testing::ValuesIn(behavioursReachedByFaults()),
                         [](const ::testing::TestParamInfo<std::string>& hint) {
                             return std::to_string(hint.index);
                         });

bool listed(const std::string& name) {
    const auto& all = controller_sim::behaviours();
    return std::any_of(all.begin(), all.end(),
                       [&name](const controller_sim::Behaviour& b) { return b.name == name; });
}

bool outOfReach(const std::string& name) {
    const auto& all = controller_sim::outOfReach();
    return std::any_of(all.begin(), all.end(),
                       [&name](const controller_sim::OutOfReach& b) { return b.name == name; });
}

// Every entry of the model is a behaviour of the list or out of reach, so
// that one added to the model is in the report at once.
TEST(Coverage, ListsEveryEntryOfTheModel) {
    const auto& all = controller_sim::behaviours();
    std::set<std::string> names;
    for (const controller_sim::Behaviour& behaviour : all) {
        EXPECT_TRUE(names.insert(behaviour.name).second) << "listed twice: " << behaviour.name;
        EXPECT_EQ(behaviour.name.rfind(behaviour.area + ": ", 0), 0U) << behaviour.name;
        EXPECT_FALSE(behaviour.howToReach.empty()) << behaviour.name;
        EXPECT_FALSE(outOfReach(behaviour.name)) << behaviour.name;
    }
    for (std::size_t row = 0; row < model::decisionRowNames().size(); ++row) {
        EXPECT_TRUE(listed(controller_sim::decisionBehaviour(row))) << row;
    }
    for (const model::Procedure* procedure : {&model::upgrade(), &model::start()}) {
        for (const model::Check& check : procedure->preconditions) {
            const std::string name =
                controller_sim::contractBehaviour(procedure->name, check.message);
            EXPECT_TRUE(listed(name) || outOfReach(name)) << name;
        }
        for (const model::Raise& raise : model::exceptionKinds()) {
            EXPECT_TRUE(listed(std::string(procedure->name) + ": " +
                               simulated_controller::exceptionKindName(raise.kind) + " escapes"));
        }
    }
    for (const vorn::standin::lumo::Callback callback : vorn::standin::lumo::lifecycleOrder()) {
        const std::string name =
            controller_sim::lifecycleBehaviour(vorn::standin::lumo::callbackName(callback));
        EXPECT_TRUE(listed(name) || outOfReach(name)) << name;
    }
    for (const model::Procedure* procedure : model::operations()) {
        for (const model::FaultCase& fault : model::faultsAtEveryCall(*procedure)) {
            const std::vector<model::ArmedFault> before(fault.faults.begin() + 1,
                                                        fault.faults.end());
            EXPECT_TRUE(listed(controller_sim::faultSiteBehaviour(*procedure, model::Situation{},
                                                                  before, fault.faults.front())))
                << fault.name;
        }
    }
}

// What leaves the list says why in the integrator's guide.
TEST(Coverage, SaysInTheGuideWhyEachBehaviourOutOfReachIsLeftOut) {
    std::ifstream file(SCENARIOS_GUIDE);
    std::ostringstream text;
    text << file.rdbuf();
    const std::string guide = text.str();
    ASSERT_FALSE(guide.empty()) << SCENARIOS_GUIDE;
    for (const controller_sim::OutOfReach& behaviour : controller_sim::outOfReach()) {
        EXPECT_NE(guide.find("`" + behaviour.name + "`"), std::string::npos)
            << behaviour.name << ": " << behaviour.reason;
    }
}

// The acceptance suite in the tree reaches every behaviour of the list, so
// that a behaviour added to the model fails here until a scenario reaches it.
TEST(Coverage, OfTheShippedSuiteIsEveryBehaviour) {
    if (!controller_sim_test::emulator().empty()) {
        GTEST_SKIP() << "a suite's runs start the program again, which the emulator cannot";
    }
    const json coverage = coverageOf({SHIPPED_SCENARIOS});

    EXPECT_THAT(namesIn(coverage, "not_reached"), IsEmpty());
    EXPECT_EQ(coverage.at("total"), json(controller_sim::behaviours().size()));
}

// The shards of a suite, merged from their JUnit and JSON reports, reach
// what the whole suite reaches.
TEST(Coverage, MergedFromThreeShardsIsTheUnshardedSuites) {
    if (!controller_sim_test::emulator().empty()) {
        GTEST_SKIP() << "a suite's runs start the program again, which the emulator cannot";
    }
    const std::string junit = ::testing::TempDir() + "coverage-shard-";
    std::vector<std::string> reports;
    for (const char* shard : {"1/3", "3/3"}) {
        const std::string report = junit + shard[0] + ".xml";
        coverageOf({"--shard", shard, "--junit", report, SHIPPED_SCENARIOS});
        reports.push_back(report);
    }
    std::vector<std::string> jsonShard = programArgs();
    jsonShard.insert(jsonShard.end(), {"--shard", "2/3", SHIPPED_SCENARIOS});
    const std::string stream = junit + "2.json";
    std::ofstream(stream) << runProgram(jsonShard, kLimit).out;
    reports.push_back(stream);

    std::vector<std::string> merge = {"--merge-coverage"};
    merge.insert(merge.end(), reports.begin(), reports.end());
    const json merged = coverageOf(merge);

    EXPECT_THAT(namesIn(merged, "reached"),
                UnorderedElementsAreArray(namesIn(coverageOf({SHIPPED_SCENARIOS}), "reached")));
    EXPECT_LT(namesIn(coverageOf({"--shard", "1/3", SHIPPED_SCENARIOS}), "reached").size(),
              namesIn(merged, "reached").size())
        << "a shard alone reaches less than the suite";
}

// A suite's coverage is the union of its runs' lists.
TEST(Coverage, OfSeveralRunsIsTheUnionOfTheirLists) {
    std::set<std::string> both;
    for (const char* scenario : {"install-failed", "start-no-esw"}) {
        const std::vector<std::string> reached = namesIn(coverageOf({scenario}), "reached");
        both.insert(reached.begin(), reached.end());
    }

    const controller_sim::CoverageReport report = controller_sim::coverageReport(both);

    EXPECT_EQ(report.reached.size(), both.size());
    EXPECT_EQ(report.reached.size() + report.notReached.size(),
              controller_sim::behaviours().size());
    EXPECT_EQ(report.howToReach.size(), report.notReached.size());
    EXPECT_THAT(
        controller_sim::coverageText(report),
        HasSubstr(std::to_string(both.size()) + " of " +
                  std::to_string(controller_sim::behaviours().size()) + " behaviours reached\n"));
}

}  // namespace
