// The one table of operation names: every name and former spelling leads
// back to its operation.

#include <gtest/gtest.h>

#include <string>

#include "simulated_controller/Operation.h"

namespace {

using simulated_controller::Operation;

TEST(OperationNames, EveryNameLeadsBackToItsOperation) {
    for (const std::string& name : simulated_controller::operationNames()) {
        const auto operation = simulated_controller::operationFromName(name);
        // Fatal on purpose: a name that resolves to nothing ends the test here, before the next
        // line dereferences the empty result.
        ASSERT_TRUE(operation) << name;
        // Compares spellings, not just success: if operationNames() also listed an alias, it would
        // resolve above yet fail here, since operationName gives one spelling per operation.
        EXPECT_EQ(simulated_controller::operationName(*operation), name);
    }
}

TEST(OperationNames, AccessorsAreTheConnectorsOperations) {
    using vorn::standin::zel::Accessor;
    EXPECT_EQ(simulated_controller::operationOf(Accessor::configServer),
              Operation::getConfigServer);
    EXPECT_EQ(simulated_controller::operationOf(Accessor::bootAndUDServer),
              Operation::getBootAndUDServer);
    EXPECT_EQ(simulated_controller::operationOf(Accessor::transitionActionServer),
              Operation::getTransitionActionServer);
    // The reverse question, asked of the operation itself: one that fetches a server counts as an
    // accessor, while post does not.
    EXPECT_TRUE(simulated_controller::isAccessor(Operation::getSwdlServer));
    EXPECT_FALSE(simulated_controller::isAccessor(Operation::post));
}

}  // namespace
