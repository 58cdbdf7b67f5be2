// The fault table covers what the client really does: every call site that
// an unfaulted run of an operation reaches, and each run that enters a
// handler through the main call, accessors included, is faulted by the
// model's table with every kind of fault, and the table faults no site that
// no run reaches.

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "ConnectedClient.h"
#include "MemberAccess.h"
#include "procedures_model/Procedures.h"
#include "src/swdownload_action.h"
#include "zel_test/ControllerFixture.h"
#include "zel_test/Worker.h"

namespace {

namespace model = procedures_model;
using model::Site;
using zel_test::Call;
using zel_test::Members;

// The sites that `p` reaches in real runs: unfaulted, and once through each
// of its handlers.
std::set<Site> reachedSites(const model::Procedure& p) {
    std::vector<std::optional<model::Raise>> triggers = {std::nullopt};
    for (const model::Handler& handler : p.handlers) {
        triggers.emplace_back(model::handlerTrigger(handler.type, 1));
    }
    std::set<Site> sites;
    for (const std::optional<model::Raise>& trigger : triggers) {
        zel_test::ControllerFixture sim;
        const auto sut = std::make_shared<vorn::quorl::zel::SwDownloadActionClient>();
        zel_test::CompletionLog completions(*Members::service(*sut).mActiveObject);
        if (p.operation != model::ClientOperation::connect) {
            sut->connect();
        }
        sim.state.installRequired = p.installRequired;
        sim.state.applicationStarted = p.applicationStarted;
        if (trigger) {
            sim.armFault(p.mainCall, trigger->thrower);
        }
        sim.clearEvents();

        const std::string outcome = zel_test::runToOutcomeText(
            [&] { zel_test::drive(p.operation, *sut, completions.callback()); });

        EXPECT_EQ(outcome, "returned") << p.name;
        for (const Site& site : model::sitesOf(sim.calls())) {
            sites.insert(site);
        }
        EXPECT_TRUE(zel_test::drain(*Members::service(*sut).mActiveObject));
    }
    return sites;
}

TEST(FaultRegistry, TheTableFaultsEveryCallSiteOfEveryOperationWithEveryKind) {
    std::set<Call> usedCalls;
    for (const model::Procedure* p : model::operations()) {
        std::set<std::pair<Site, std::string>> faulted;
        for (const model::FaultCase& c : model::faultsAtEveryCall(*p)) {
            const model::ArmedFault& fault = c.faults.front();
            faulted.insert({{fault.call, fault.nth}, fault.raise.name});
        }
        const std::set<Site> reached = reachedSites(*p);

        for (const Site& site : reached) {
            usedCalls.insert(site.first);
            for (const model::Raise& kind : model::exceptionKinds()) {
                EXPECT_EQ(faulted.count({site, kind.name}), 1U)
                    << p->name << ": no case raises " << kind.name << " at use " << site.second
                    << " of " << zel_test::callName(site.first);
            }
        }
        for (const auto& [site, kind] : faulted) {
            EXPECT_EQ(reached.count(site), 1U)
                << p->name << ": the table faults use " << site.second << " of "
                << zel_test::callName(site.first) << ", which no run reaches";
        }
    }
    // Every place where the action reaches outside itself is among them.
    for (int value = 0; value <= static_cast<int>(Call::post); ++value) {
        EXPECT_EQ(usedCalls.count(static_cast<Call>(value)), 1U)
            << "no operation reaches " << zel_test::callName(static_cast<Call>(value));
    }
}

}  // namespace
