// controller-sim --coverage: the behaviours a few scenarios reach by
// construction, the list against the model of the procedures it comes
// from, and the union of several runs' lists.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <ostream>
#include <set>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "controller_sim_test/ProgramRun.h"
#include "controller_sim_test/RunConsistency.h"
#include "coverage/Behaviours.h"
#include "coverage/Coverage.h"
#include "procedures_model/Procedures.h"
#include "simulated_controller/FaultKind.h"
#include "standin/lumo/Control.h"
#include "zel_test/CaseName.h"

namespace {

namespace model = procedures_model;
using controller_sim_test::eventsOf;
using controller_sim_test::runProgram;
using nlohmann::json;
using ::testing::Contains;
using ::testing::HasSubstr;
using ::testing::IsSupersetOf;
using ::testing::Not;

// The limit holds for one run of the program, so a test that makes two runs may take twice as
// long.
constexpr std::chrono::seconds kLimit{60};

// The coverage event of a run of `scenario` (a built-in name or a file).
json coverageOf(const std::string& scenario) {
    std::vector<std::string> args;
    // When an emulator is set it becomes the command and the simulator its first argument, so it
    // has to be pushed before everything else. Without one the list must not begin with an empty
    // word.
    if (!controller_sim_test::emulator().empty()) {
        args.push_back(controller_sim_test::emulator());
    }
    // The JSON format is needed because eventsOf reads the output back as one event per line.
    args.insert(args.end(), {CONTROLLER_SIM_PROGRAM, "--plugin", CONTROLLER_SIM_PLUGIN,
                             "--scenario", scenario, "--coverage", "--format", "json"});
    const controller_sim_test::ProgramRun run = runProgram(args, kLimit);
    std::vector<std::string> unparsed;
    for (const json& event : eventsOf(run.out, unparsed)) {
        // The default lets an event without a type be passed over; asking for the missing key
        // directly would throw.
        if (event.value("type", "") == "coverage") {
            return event;
        }
    }
    // This failure does not end the function, which has to return a value. The empty object then
    // yields empty lists in namesIn, so the caller goes on to its own checks without an exception.
    ADD_FAILURE() << "no coverage event in the run of " << scenario << ":\n" << run.out;
    return json::object();
}

std::vector<std::string> namesIn(const json& coverage, const char* key) {
    // A missing key reads as an empty list.
    return coverage.value(key, std::vector<std::string>{});
}

std::string testScenario(const char* name) {
    // Gives a file path, where the built-in scenarios are passed by their bare name; coverageOf
    // hands either one to --scenario.
    return std::string(TEST_SCENARIOS) + "/" + name + ".toml";
}

struct ReachedCase {
    const char* name;
    std::string scenario;
    // Names that must be among those reached; the scenario may reach others as well.
    std::vector<std::string> reached;
    // Names that must appear in the report's not_reached list, not merely be missing from the
    // reached one.
    std::vector<std::string> notReached;
};

void PrintTo(const ReachedCase& c, std::ostream* out) { *out << c.name; }

std::string upgradeHandles(controller_sim::FaultKind kind) {
    // The final true selects the outcome in which the procedure handles the fault; the
    // FaultsAtSites row passes false to name the other outcome for the same procedure.
    return controller_sim::outcomeBehaviour("upgrade", controller_sim::faultKindName(kind), true);
}

// What each scenario drives, written from its steps and faults.
std::vector<ReachedCase> reachedCases() {
    using controller_sim::completionBehaviour;
    using controller_sim::decisionBehaviour;
    using controller_sim::FaultKind;
    const model::Flags clear;
    const model::Flags done{true, false};
    // Asks the model which decision row applies to these inputs and returns that row's behaviour
    // name. The expectations below thus state a situation, such as transition 2 with an
    // installation required, and need no copy of the model's row names.
    const auto row = [](int transition, const model::Flags& flags, bool started, bool required) {
        return decisionBehaviour(model::decisionRowOf(transition, flags, started, required));
    };
    // FirstBootUpgrade shows how a row reads: transition 2 with installation required leads to a
    // completed upgrade, transition 0 with clear flags to a completed start, and transition 0 with
    // the done flags to a third decision. Its upgrade succeeds, so handling a failed installation
    // stays unreached. Where a fault or a broken contract stops a procedure, the row lists that
    // procedure's completion as not reached.
    return {
        {"FirstBootUpgrade",
         "first-boot-upgrade",
         {row(2, clear, false, true), completionBehaviour("upgrade"), row(0, clear, false, false),
          completionBehaviour("start"), row(0, done, false, false)},
         {upgradeHandles(FaultKind::installationFailed)}},
        {"InstallFailed", "install-failed", {upgradeHandles(FaultKind::installationFailed)}, {}},
        {"StartWithoutEsw",
         "start-no-esw",
         {controller_sim::outcomeBehaviour(
             "start", controller_sim::faultKindName(FaultKind::noEswInstalled), true)},
         {controller_sim::outcomeBehaviour(
             "start", controller_sim::faultKindName(FaultKind::bootUD), true)}},
        {"RegisterFails",
         testScenario("register-fails"),
         {controller_sim::lifecycleBehaviour("connectModule"),
          controller_sim::faultSiteBehaviour("connect", "registerClient", "")},
         {completionBehaviour("upgrade")}},
        {"PostConditionViolated",
         testScenario("post-condition-unexpected"),
         {controller_sim::contractBehaviour("upgrade", model::upgrade().postcondition->message)},
         {completionBehaviour("upgrade")}},
        {"FaultsAtSites",
         testScenario("faults-at-sites"),
         {controller_sim::faultSiteBehaviour("evaluateState", "refreshState", ""),
          controller_sim::faultSiteBehaviour("upgrade", "getSwdlDirectory", ""),
          upgradeHandles(FaultKind::restartDownload),
          controller_sim::outcomeBehaviour(
              "upgrade", controller_sim::faultKindName(FaultKind::noEswInstalled), false)},
         {completionBehaviour("upgrade")}},
        {"StartHandlesBootUD",
         testScenario("start-boot-ud"),
         {row(0, clear, true, false), row(5, clear, false, false), row(7, clear, false, false),
          controller_sim::outcomeBehaviour("start",
                                           controller_sim::faultKindName(FaultKind::bootUD), true),
          row(2, done, false, false)},
         {completionBehaviour("start")}},
        {"RestartRequiredAtTransitionZero",
         testScenario("restart-required-start"),
         {row(0, model::Flags{false, true}, false, false),
          controller_sim::contractBehaviour("start", model::start().preconditions.front().message)},
         {completionBehaviour("start")}},
    };
}

class CoverageReached : public ::testing::TestWithParam<ReachedCase> {};

TEST_P(CoverageReached, NamesWhatTheScenarioDrives) {
    const json coverage = coverageOf(GetParam().scenario);

    const std::vector<std::string> reached = namesIn(coverage, "reached");
    // A superset is enough, since a run also passes through behaviours that the case does not
    // list.
    EXPECT_THAT(reached, IsSupersetOf(GetParam().reached));
    for (const std::string& name : GetParam().notReached) {
        // The first check alone would also pass for a name the report does not know. The second
        // requires the name to be listed as not reached, so a renamed behaviour cannot slip
        // through.
        EXPECT_THAT(reached, Not(Contains(name)));
        EXPECT_THAT(namesIn(coverage, "not_reached"), Contains(name));
    }
}

INSTANTIATE_TEST_SUITE_P(Scenarios, CoverageReached, ::testing::ValuesIn(reachedCases()),
                         zel_test::CaseName());

// The report lists the model's own entries, so that one added to the model
// is in the report at once.
TEST(Coverage, ListsEveryEntryOfTheModel) {
    // One run is enough, whichever scenario it is: the reached and unreached names together must
    // make up the whole list.
    const json coverage = coverageOf("first-boot-upgrade");
    std::vector<std::string> all = namesIn(coverage, "reached");
    const std::vector<std::string> notReached = namesIn(coverage, "not_reached");
    all.insert(all.end(), notReached.begin(), notReached.end());
    // Looks for a part of a name, because the report sets the model's names into longer ones, with
    // the procedure in front for example.
    const auto listed = [&all](const std::string& part) {
        return std::any_of(all.begin(), all.end(), [&part](const std::string& name) {
            return name.find(part) != std::string::npos;
        });
    };

    // The total must equal the two lists added together, so nothing is counted without being
    // listed.
    EXPECT_EQ(coverage.value("total", 0), static_cast<int>(all.size()));
    // A set drops repeats, so its size falls short if a name stands twice in one list or in both
    // lists at once.
    EXPECT_EQ(std::set<std::string>(all.begin(), all.end()).size(), all.size()) << "unique names";
    for (const std::string& row : model::decisionRowNames()) {
        EXPECT_TRUE(listed(row)) << row;
    }
    for (const model::Procedure* procedure : {&model::upgrade(), &model::start()}) {
        for (const model::Handler& handler : procedure->handlers) {
            EXPECT_TRUE(listed(procedure->name + std::string(": "))) << handler.name;
        }
        for (const model::Check& check : procedure->preconditions) {
            // The procedure's name is part of the search, so the same message in the other
            // procedure cannot stand in for this one.
            EXPECT_TRUE(listed(std::string(procedure->name) + ": " + check.message));
        }
    }
    for (const model::Raise& raise : model::faultKinds()) {
        EXPECT_TRUE(listed(controller_sim::faultKindName(raise.kind))) << raise.name;
    }
    for (const vorn::standin::lumo::Callback callback : vorn::standin::lumo::lifecycleOrder()) {
        EXPECT_TRUE(listed(vorn::standin::lumo::callbackName(callback)));
    }
    for (const model::Procedure* procedure : model::operations()) {
        // Each case puts its fault at one call of the procedure, and the call of its first fault
        // gives the name to look for: the procedure, then ": fault at ", then the call.
        for (const model::FaultCase& fault : model::faultsAtEveryCall(*procedure)) {
            EXPECT_TRUE(listed(std::string(procedure->name) + ": fault at " +
                               model::callName(fault.faults.front().call)))
                << fault.name;
        }
    }
}

// A suite's coverage is the union of its runs' lists.
TEST(Coverage, OfSeveralRunsIsTheUnionOfTheirLists) {
    // A set, so a behaviour that both runs reach counts once; adding up the two list sizes could
    // give more.
    std::set<std::string> both;
    for (const char* scenario : {"install-failed", "start-no-esw"}) {
        const std::vector<std::string> reached = namesIn(coverageOf(scenario), "reached");
        both.insert(reached.begin(), reached.end());
    }

    // The program has made the runs, but the merged report is built in this process, from nothing
    // but the names the runs printed.
    const controller_sim::CoverageReport report = controller_sim::coverageReport(both);

    // The names come from the program and the list from the library linked here, so this holds
    // only if the report takes over every printed name.
    EXPECT_EQ(report.reached.size(), both.size());
    EXPECT_EQ(report.reached.size() + report.notReached.size(),
              controller_sim::behaviours().size());
    // The counts stand at the head of the text: with 12 reached out of 40, say, it would contain
    // "12 of 40 behaviours reached; not reached: ".
    EXPECT_THAT(controller_sim::coverageText(report),
                HasSubstr(std::to_string(both.size()) + " of " +
                          std::to_string(controller_sim::behaviours().size()) +
                          " behaviours reached; not reached: "));
}

}  // namespace
