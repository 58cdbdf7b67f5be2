// The fault plan: a fault armed for the n-th use of an operation raises
// there once, and a fault at the n-th call of the run takes the place of one
// armed for that same call.

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

#include "simulated_controller/SimulatedController.h"

namespace {

using simulated_controller::Arguments;
using simulated_controller::ForcedFault;
using simulated_controller::Object;
using simulated_controller::Operation;

// Keeps the order of what the controller saw.
class Recorder final : public simulated_controller::Observer {
public:
    void faulted(Operation operation, const Arguments& /*arguments*/,
                 const ForcedFault& fault) override {
        seen.push_back(std::string(simulated_controller::operationName(operation)) + " " +
                       fault.description);
    }
    std::vector<std::string> seen;
};

ForcedFault fault(const char* kind) {
    return ForcedFault{simulated_controller::raise<std::runtime_error>(kind), std::nullopt, kind,
                       "test", false};
}

class FaultPlan : public testing::Test {
protected:
    Recorder recorder;
    simulated_controller::SimulatedController sut{recorder};
};

TEST_F(FaultPlan, RaisesAtTheNthUseOnce) {
    sut.enter(Operation::refreshState);
    sut.armFault(Operation::refreshState, 2, fault("second"));

    EXPECT_NO_THROW(sut.enter(Operation::refreshState));
    EXPECT_THROW(sut.enter(Operation::refreshState), std::runtime_error);
    EXPECT_NO_THROW(sut.enter(Operation::refreshState));
    EXPECT_EQ(recorder.seen, std::vector<std::string>{"ConfigServer.refreshState second"});
}

TEST_F(FaultPlan, NthCallTakesThePlaceOfTheFaultAtTheSameCall) {
    sut.armFault(Operation::isEswInstallRequired, 1, fault("armed"));
    sut.armFaultAtCall(2, fault("nth"));

    EXPECT_NO_THROW(sut.enter(Operation::refreshState));
    EXPECT_THROW(sut.enter(Operation::isEswInstallRequired), std::runtime_error);
    EXPECT_NO_THROW(sut.enter(Operation::isEswInstallRequired));
    EXPECT_EQ(recorder.seen, std::vector<std::string>{"ConfigServer.isEswInstallRequired nth"});
    EXPECT_EQ(sut.callsMade(), 3);
}

TEST_F(FaultPlan, UncountedCallsNeitherRaiseNorCount) {
    sut.armFault(Operation::post, 1, fault("post"));

    EXPECT_NO_THROW(sut.enter(Operation::post, {Object{"marker"}}, false));
    EXPECT_EQ(sut.callsMade(), 0);
    EXPECT_THROW(sut.enter(Operation::post, {Object{"action"}}), std::runtime_error);
}

}  // namespace
