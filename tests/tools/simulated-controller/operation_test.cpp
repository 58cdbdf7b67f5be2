// The one table of operation names: every name and former spelling leads
// back to its operation.

#include <gtest/gtest.h>

#include <string>

#include "simulated_controller/Operation.h"

namespace {

using controller_sim::Operation;

// Goes from name to operation and back, so two operations that shared a name, or a name missing
// from the lookup, would fail here.
TEST(OperationNames, EveryNameLeadsBackToItsOperation) {
    for (const std::string& name : controller_sim::operationNames()) {
        const auto operation = controller_sim::operationFromName(name);
        // Stops the test before an empty result is dereferenced below.
        ASSERT_TRUE(operation) << name;
        EXPECT_EQ(controller_sim::operationName(*operation), name);
    }
}

// The accessors are a separate enumeration, so their mapping to operations is checked by samples,
// along with one operation that is no accessor.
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
