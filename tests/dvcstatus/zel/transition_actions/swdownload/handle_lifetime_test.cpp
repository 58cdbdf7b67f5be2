// How long the action holds the configuration server. Each question takes a
// handle of its own (Connector::getConfigServer), which goes with the
// question; the upgrade's two handles, for the directory and the install
// argument, live until installFile has returned. The handles alive at each
// server call and each record are counted from the server's own reference
// count, beyond what the fixture and the connector hold: a handle kept past
// its use shows as one more at the next call or record.

#include <gtest/gtest.h>

#include <functional>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "ConnectedClient.h"
#include "standin/rilk/Control.h"
#include "vorn/quorl/zel/Exceptions.h"
#include "zel_test/CaseName.h"
#include "zel_test/ControllerFixture.h"

namespace {

namespace zel = vorn::quorl::zel;
using zel_test::Call;

enum class Op { evaluate0, evaluate2, execute };

struct LifetimeCase {
    const char* name;
    Op op;
    bool installRequired;
    Call faultAt;  // where `fault` is raised, if there is one
    zel_test::Thrower fault;
    // Each server call and record, with the handles alive at it.
    std::vector<std::string> seen;
};

void PrintTo(const LifetimeCase& c, std::ostream* out) { *out << c.name; }

const std::vector<LifetimeCase>& lifetimeCases() {
    static const std::vector<LifetimeCase> cases = {
        {"evaluateFresh",
         Op::evaluate0,
         false,
         Call::post,
         {},
         {"refreshState 1", "isEswApplicationStarted 1",
          "record evaluateState: SwDownloadActionClient has SOMETHING_TO_DO 0"}},
        {"evaluateInstallRequired",
         Op::evaluate2,
         true,
         Call::post,
         {},
         {"refreshState 1", "isEswInstallRequired 1",
          "record evaluateState: SwDownloadActionClient has SOMETHING_TO_DO 0"}},
        {"upgrade",
         Op::execute,
         true,
         Call::post,
         {},
         {"isEswInstallRequired 1", "setSwDownloadActive 0",
          "record doSwDownload: starting esw firmware upgrade 0", "getSwdlDirectory 2",
          "getInstallArgument 2", "installFile 2", "record doSwDownload:  0",
          "setEswInstallRequired 1", "notifySwDownloadDone 1",
          "record doSwDownload: esw firmware upgrade succesfull 0", "setSwDownloadActive 0",
          "post 0"}},
        {"upgradeInstallationFailed",
         Op::execute,
         true,
         Call::installFile,
         zel_test::raise<zel::EswInstallationFailedException>(),
         {"isEswInstallRequired 1", "setSwDownloadActive 0",
          "record doSwDownload: starting esw firmware upgrade 0", "getSwdlDirectory 2",
          "getInstallArgument 2", "installFile 2", "record doSwDownload: Unable to install file 0",
          "setEswInstallRequired 1", "notifySwDownloadDone 1",
          "record doSwDownload: esw software download successful but firmware upgrade failed 0",
          "setSwDownloadActive 0", "post 0"}},
        {"upgradeBootUD",
         Op::execute,
         true,
         Call::installFile,
         zel_test::raise<zel::BootUDException>(5),
         {"isEswInstallRequired 1", "setSwDownloadActive 0",
          "record doSwDownload: starting esw firmware upgrade 0", "getSwdlDirectory 2",
          "getInstallArgument 2", "installFile 2", "record doSwDownload: Unable to install file 0",
          "reportBootUDError 1", "record doSwDownload: esw firmware upgrade failed 0",
          "setSwDownloadActive 0", "post 0"}},
        {"startNoEswInstalled",
         Op::execute,
         false,
         Call::startApplication,
         zel_test::raise<zel::NoEswInstalledException>(),
         {"isEswInstallRequired 1", "startApplication 0",
          "record doStartAplication: Start application indicates ESW install required 0",
          "setEswInstallRequired 1", "post 0"}},
    };
    return cases;
}

class HandleLifetime : public zel_test::ConnectedClient,
                       public testing::WithParamInterface<LifetimeCase> {
protected:
    // Handles of the action's alive now: the server's references beyond
    // those held while the action is idle.
    long liveHandles() const { return sim.configServer.use_count() - mIdle; }

    void see(std::string what) {
        mSeen.push_back(std::move(what) + " " + std::to_string(liveHandles()));
    }

    // Every use of every server operation notes the handles alive when it
    // is entered (the simulated controller arms one hook per operation, for
    // its next use: each hook arms the next); the case's fault, if any, is
    // raised from the first use of its operation after its note.
    void watchEveryCall(Call faultAt, zel_test::Thrower fault) {
        mFaultAt = faultAt;
        mFault = std::move(fault);
        for (Call call :
             {Call::refreshState, Call::isEswApplicationStarted, Call::isEswInstallRequired,
              Call::setEswInstallRequired, Call::getInstallArgument, Call::notifySwDownloadDone,
              Call::reportBootUDError, Call::getSwdlDirectory, Call::startApplication,
              Call::installFile, Call::setSwDownloadActive, Call::post}) {
            watch(call);
        }
    }

    void watch(Call call) {
        sim.armFault(call, [this, call] {
            see(zel_test::callName(call));
            watch(call);
            if (mFault && call == mFaultAt) {
                const zel_test::Thrower fault = std::exchange(mFault, {});
                fault();
            }
        });
    }

    std::vector<std::string> mSeen;

private:
    long mIdle = sim.configServer.use_count();
    Call mFaultAt = Call::post;
    zel_test::Thrower mFault;
};

TEST_P(HandleLifetime, EachHandleGoesWhenItsUseEnds) {
    const LifetimeCase& c = GetParam();
    sim.state.installRequired = c.installRequired;
    const auto sink = vorn::standin::rilk::addSink([this](const vorn::standin::rilk::Record& r) {
        const std::string function = r.function.substr(r.function.rfind(':') + 1);
        see("record " + function + ": " + r.text);
    });
    watchEveryCall(c.faultAt, c.fault);

    switch (c.op) {
        case Op::evaluate0:
            sut->evaluateState(0);
            break;
        case Op::evaluate2:
            sut->evaluateState(2);
            break;
        case Op::execute:
            sut->executeAction(0, completions.callback());
            break;
    }
    vorn::standin::rilk::removeSink(sink);

    EXPECT_EQ(mSeen, c.seen);
    EXPECT_EQ(liveHandles(), 0) << "a handle outlived the operation";
}

INSTANTIATE_TEST_SUITE_P(EachProcedure, HandleLifetime, testing::ValuesIn(lifetimeCases()),
                         zel_test::CaseName());

}  // namespace
