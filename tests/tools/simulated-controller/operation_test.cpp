// The one table of operation names: every name and former spelling leads
// back to its operation, and calls written the former way read as the new.

#include <gtest/gtest.h>

#include <string>

#include "simulated_controller/Operation.h"
#include "zel_test/CaseName.h"

namespace {

using controller_sim::Operation;

TEST(OperationNames, EveryNameLeadsBackToItsOperation) {
    for (const std::string& name : controller_sim::operationNames()) {
        const auto operation = controller_sim::operationFromName(name);
        ASSERT_TRUE(operation) << name;
        EXPECT_EQ(controller_sim::operationName(*operation), name);
    }
}

struct SpellingCase {
    const char* name;
    const char* written;
    const char* canonical;
};

void PrintTo(const SpellingCase& sample, std::ostream* out) { *out << sample.name; }

class CallSpelling : public testing::TestWithParam<SpellingCase> {};

TEST_P(CallSpelling, ReadsAsTheControllersName) {
    EXPECT_EQ(controller_sim::canonicalCall(GetParam().written), GetParam().canonical);
}

// clang-format off
INSTANTIATE_TEST_SUITE_P(Cases, CallSpelling, testing::Values(
    //          name                  written                             canonical
    SpellingCase{"former_alone",      "cfg.refreshState",                 "ConfigServer.refreshState"},
    SpellingCase{"former_with_args",  "cfg.setEswInstallRequired(false)", "ConfigServer.setEswInstallRequired(false)"},
    SpellingCase{"former_accessor",   "connector.getSwdlServer()",        "Connector.getSwdlServer()"},
    SpellingCase{"former_post",       "ao.post",                          "ActiveObject.post"},
    SpellingCase{"new_name",          "BootAndUDServer.installFile",      "BootAndUDServer.installFile"},
    SpellingCase{"no_operation",      "cfg.refresh()",                    "cfg.refresh()"}),
    zel_test::CaseName{});
// clang-format on

TEST(OperationNames, AccessorsAreTheConnectorsOperations) {
    using vorn::standin::zel::Accessor;
    EXPECT_EQ(controller_sim::operationOf(Accessor::configServer), Operation::getConfigServer);
    EXPECT_EQ(controller_sim::operationOf(Accessor::bootAndUDServer),
              Operation::getBootAndUDServer);
    EXPECT_EQ(controller_sim::operationOf(Accessor::transitionActionServer),
              Operation::getTransitionActionServer);
    EXPECT_TRUE(controller_sim::isAccessor(Operation::getSwdlServer));
    EXPECT_FALSE(controller_sim::isAccessor(Operation::post));
}

}  // namespace
