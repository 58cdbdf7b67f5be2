// Random sequences of lifecycle callbacks, transitions, executions, resets and
// injected faults, each checked step by step against a small reference model
// of the module, the flags and the configuration server's answers. A sequence
// is made from its seed: a failure names it, and ZEL_MODEL_SEED=<seed> runs
// that one sequence again.

#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <iterator>
#include <memory>
#include <optional>
#include <random>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "MemberAccess.h"
#include "src/swdownload_action.h"
#include "standin/lang/Control.h"
#include "standin/rilk/Control.h"
#include "vorn/quorl/zel/Exceptions.h"
#include "zel_test/Environment.h"
#include "zel_test/SimulatedController.h"
#include "zel_test/Worker.h"

namespace {

namespace zel = vorn::quorl::zel;
using zel::SwDownloadActionClient;
using zel::SwDownloadActionModule;
using zel_test::Call;
using zel_test::Members;
using ModuleMembers = zel::SwDownloadActionModuleAccess;

constexpr std::uint32_t kFirstSeed = 1;
// Sequences that once failed, run in every run whatever ZEL_MODEL_SEQUENCES
// says: 4 armed a fault at a call that the execution then did not make (the
// next one met it), 43 ended the upgrade before installFile.
constexpr std::uint32_t kRegressionSeeds[] = {4, 43};
constexpr int kDefaultSequences = 300;
constexpr int kStepsPerSequence = 40;
constexpr int kErrorCode = 9;

enum class Procedure { none, upgrade, start };

const char* nameOf(Procedure procedure) {
    switch (procedure) {
        case Procedure::none:
            return "none";
        case Procedure::upgrade:
            return "upgrade";
        case Procedure::start:
            return "start";
    }
    return "?";
}

// A fault at the main call of the procedure (installFile, startApplication).
enum class MainFault {
    none,
    restartDownload,
    eswInstallationFailed,
    bootUD,
    noEswInstalled,
    other
};

// One use of a call on the unfaulted path of a procedure, and what the steps
// before it have done by then: a std::runtime_error there leaves exactly that.
struct PathSite {
    Call call;
    int nth;
    bool restartSet;                      // mActionDoneRestartRequired written
    bool doneSet;                         // mActionDone written
    std::optional<bool> installRequired;  // the configuration server told so
};

const std::vector<PathSite> kUpgradePath = {
    {Call::getConfigServer, 1, false, false, std::nullopt},
    {Call::isEswInstallRequired, 1, false, false, std::nullopt},
    {Call::setSwDownloadActive, 1, false, false, std::nullopt},
    {Call::getConfigServer, 2, false, false, std::nullopt},
    {Call::getConfigServer, 3, false, false, std::nullopt},
    {Call::getSwdlDirectory, 1, false, false, std::nullopt},
    {Call::getInstallArgument, 1, false, false, std::nullopt},
    {Call::installFile, 1, false, false, std::nullopt},
    {Call::getConfigServer, 4, true, false, std::nullopt},
    {Call::setEswInstallRequired, 1, true, false, std::nullopt},
    {Call::getConfigServer, 5, true, false, false},
    {Call::notifySwDownloadDone, 1, true, false, false},
    {Call::setSwDownloadActive, 2, true, false, false},
    {Call::post, 1, true, false, false},
};

const std::vector<PathSite> kStartPath = {
    {Call::getConfigServer, 1, false, false, std::nullopt},
    {Call::isEswInstallRequired, 1, false, false, std::nullopt},
    {Call::startApplication, 1, false, false, std::nullopt},
    {Call::post, 1, false, true, std::nullopt},
};

// What the module, the client and the configuration server are in, as the
// framework and the transition-action server would see it.
struct Model {
    bool hasClient = false;
    bool connected = false;
    bool actionDone = false;
    bool restartRequired = false;
    bool installRequired = false;
    bool applicationStarted = false;

    // The decision table of evaluateState.
    int evaluate(int transition) const {
        if (transition == 0 && !restartRequired && !actionDone && !applicationStarted) {
            return 1;
        }
        if (transition == 0 && restartRequired) {
            return 2;
        }
        if ((transition == 2 || transition == 5) && !actionDone && installRequired) {
            return 2;
        }
        return 0;
    }
};

// What one execution is expected to do.
struct Expected {
    Procedure procedure = Procedure::none;
    std::string outcome;
};

std::string mainFaultOutcome(MainFault fault) {
    switch (fault) {
        case MainFault::restartDownload:
            return "RestartDownloadException";
        case MainFault::eswInstallationFailed:
            return "EswInstallationFailedException";
        case MainFault::bootUD:
            return "BootUDException(" + std::to_string(kErrorCode) + ")";
        case MainFault::noEswInstalled:
            return "NoEswInstalledException";
        case MainFault::other:
            return "std::runtime_error: injected";
        case MainFault::none:
            break;
    }
    return "returned";
}

zel_test::Thrower throwerFor(MainFault fault) {
    switch (fault) {
        case MainFault::restartDownload:
            return zel_test::raise<zel::RestartDownloadException>();
        case MainFault::eswInstallationFailed:
            return zel_test::raise<zel::EswInstallationFailedException>();
        case MainFault::bootUD:
            return zel_test::raise<zel::BootUDException>(kErrorCode);
        case MainFault::noEswInstalled:
            return zel_test::raise<zel::NoEswInstalledException>();
        case MainFault::other:
        case MainFault::none:
            break;
    }
    return zel_test::raise<std::runtime_error>("injected");
}

// The model's execution with a fault at the procedure's main call.
Expected executeWithMainFault(Model& m, MainFault fault) {
    if (!m.connected) {
        return {Procedure::none, "std::logic_error"};
    }
    if (m.installRequired) {
        switch (fault) {
            case MainFault::none:
                m.restartRequired = true;
                m.installRequired = false;
                return {Procedure::upgrade, "returned"};
            case MainFault::restartDownload:
                m.restartRequired = true;
                return {Procedure::upgrade, "returned"};
            case MainFault::eswInstallationFailed:
                m.restartRequired = true;
                m.installRequired = false;
                return {Procedure::upgrade, "returned"};
            case MainFault::bootUD:
                m.actionDone = true;
                return {Procedure::upgrade, "returned"};
            case MainFault::noEswInstalled:
            case MainFault::other:
                return {Procedure::upgrade, mainFaultOutcome(fault)};
        }
    }
    switch (fault) {
        case MainFault::none:
        case MainFault::bootUD:
            m.actionDone = true;
            return {Procedure::start, "returned"};
        case MainFault::noEswInstalled:
            m.actionDone = false;
            m.restartRequired = false;
            m.installRequired = true;
            return {Procedure::start, "returned"};
        case MainFault::restartDownload:
        case MainFault::eswInstallationFailed:
        case MainFault::other:
            break;
    }
    return {Procedure::start, mainFaultOutcome(fault)};
}

// The model's execution with a std::runtime_error at `site` of the path.
Expected executeWithSiteFault(Model& m, const PathSite& site) {
    const Procedure procedure = m.installRequired ? Procedure::upgrade : Procedure::start;
    const bool reachesProcedure = site.call != Call::isEswInstallRequired &&
                                  !(site.call == Call::getConfigServer && site.nth == 1);
    m.restartRequired = m.restartRequired || site.restartSet;
    m.actionDone = m.actionDone || site.doneSet;
    if (site.installRequired) {
        m.installRequired = *site.installRequired;
    }
    return {reachesProcedure ? procedure : Procedure::none, "std::runtime_error: injected"};
}

Procedure procedureInLog(const std::vector<std::string>& events) {
    for (const std::string& event : events) {
        // The upgrade's first call, logged even when it raises.
        if (event == "swdl.setSwDownloadActive(true)") {
            return Procedure::upgrade;
        }
        if (event == "bud.startApplication") {
            return Procedure::start;
        }
    }
    return Procedure::none;
}

// A flag or answer as the failure messages show it.
std::string bit(bool value) { return value ? "1" : "0"; }

// logic_error carries a text of its own; the model only knows its type.
std::string outcomeClass(const std::string& outcome) {
    const std::string logicError = "std::logic_error";
    return outcome.rfind(logicError, 0) == 0 ? logicError : outcome;
}

// Runs the sequence of `seed`; returns a description of the first mismatch
// with the steps that led to it, or nothing.
std::optional<std::string> runSequence(std::uint32_t seed, int steps) {
    std::mt19937 random(seed);
    std::ostringstream trail;
    const auto completions = std::make_shared<std::atomic<int>>(0);
    int normalReturns = 0;
    std::optional<std::string> mismatch;
    {
        zel_test::SimulatedController sim;
        vorn::standin::lang::setContractChecks(false);
        vorn::standin::rilk::setTraceThreshold(0);
        SwDownloadActionModule module;
        Model m;
        auto fail = [&](const std::string& what) {
            if (!mismatch) {
                mismatch =
                    what + "\nsteps:\n" + trail.str() + "events of the last step:\n" + sim.dump();
            }
        };
        auto expectFlags = [&](SwDownloadActionClient& client) {
            if (Members::actionDone(client) != m.actionDone ||
                Members::restartRequired(client) != m.restartRequired) {
                fail("flags are D=" + bit(Members::actionDone(client)) +
                     " R=" + bit(Members::restartRequired(client)) +
                     ", the model has D=" + bit(m.actionDone) + " R=" + bit(m.restartRequired));
            }
        };
        auto lifecycle = [&](const char* name, void (SwDownloadActionModule::*callback)(),
                             bool needsClient) {
            trail << "  " << name << "\n";
            const std::string outcome = zel_test::outcomeOf([&] { (module.*callback)(); });
            const std::string expected =
                needsClient && !m.hasClient ? "std::logic_error" : "returned";
            if (outcomeClass(outcome) != expected) {
                fail(std::string(name) + " ended in '" + outcome + "', the model expects '" +
                     expected + "'");
            }
        };

        for (int step = 0; step < steps && !mismatch; ++step) {
            sim.clearEvents();
            sim.clearFaults();
            const std::shared_ptr<SwDownloadActionClient> client = ModuleMembers::client(module);
            switch (random() % 12U) {
                case 0:
                    lifecycle("registerModule", &SwDownloadActionModule::registerModule, false);
                    m.hasClient = true;
                    m.connected = false;
                    m.actionDone = m.restartRequired = false;
                    break;
                case 1:
                    lifecycle("connectModule", &SwDownloadActionModule::connectModule, true);
                    m.connected = m.hasClient;
                    break;
                case 2:
                    lifecycle("disconnectModule", &SwDownloadActionModule::disconnectModule, true);
                    m.connected = false;
                    break;
                case 3:
                    lifecycle("terminateModule", &SwDownloadActionModule::terminateModule, false);
                    m.hasClient = m.connected = false;
                    break;
                case 4:
                    m.applicationStarted = (random() % 2U) == 0U;
                    m.installRequired = (random() % 2U) == 0U;
                    sim.state.applicationStarted = m.applicationStarted;
                    sim.state.installRequired = m.installRequired;
                    trail << "  server answers started=" << m.applicationStarted
                          << " installRequired=" << m.installRequired << "\n";
                    break;
                case 5:
                case 6:
                case 7: {
                    if (!client) {
                        break;
                    }
                    const int transition = static_cast<int>(random() % 8U) - 1;
                    trail << "  evaluateState(" << transition << ")\n";
                    const int answer = client->evaluateState(transition);
                    if (answer != m.evaluate(transition)) {
                        fail("evaluateState(" + std::to_string(transition) + ") answered " +
                             std::to_string(answer) + ", the model expects " +
                             std::to_string(m.evaluate(transition)));
                    }
                    expectFlags(*client);
                    break;
                }
                case 8:
                    if (!client) {
                        break;
                    }
                    trail << "  resetAction\n";
                    client->resetAction(0);
                    m.actionDone = m.restartRequired = false;
                    expectFlags(*client);
                    break;
                default: {
                    if (!client) {
                        break;
                    }
                    Expected expected;
                    if (random() % 4U == 0U) {
                        const std::vector<PathSite>& path =
                            m.installRequired ? kUpgradePath : kStartPath;
                        const PathSite& site = path[random() % path.size()];
                        trail << "  executeAction, std::runtime_error at use " << site.nth << " of "
                              << zel_test::callName(site.call) << "\n";
                        if (m.connected) {
                            sim.failAt(site.call, zel_test::raise<std::runtime_error>("injected"),
                                       site.nth);
                            expected = executeWithSiteFault(m, site);
                        } else {
                            expected = executeWithMainFault(m, MainFault::none);
                        }
                    } else {
                        const auto fault = static_cast<MainFault>(random() % 6U);
                        trail << "  executeAction, main-call fault " << mainFaultOutcome(fault)
                              << "\n";
                        if (fault != MainFault::none) {
                            sim.failAt(
                                m.installRequired ? Call::installFile : Call::startApplication,
                                throwerFor(fault));
                        }
                        expected = executeWithMainFault(m, fault);
                    }
                    const std::string outcome = zel_test::outcomeOf([&] {
                        client->executeAction(0, [completions] { completions->fetch_add(1); });
                    });
                    normalReturns += outcome == "returned" ? 1 : 0;
                    const Procedure ran = procedureInLog(sim.events());
                    if (ran != expected.procedure) {
                        fail(std::string("executeAction ran ") + nameOf(ran) +
                             ", the model expects " + nameOf(expected.procedure));
                    }
                    if (outcomeClass(outcome) != expected.outcome) {
                        fail("executeAction ended in '" + outcome + "', the model expects '" +
                             expected.outcome + "'");
                    }
                    if (sim.state.installRequired != m.installRequired) {
                        fail("the configuration server was told installRequired=" +
                             bit(sim.state.installRequired) + ", the model has " +
                             bit(m.installRequired));
                    }
                    expectFlags(*client);
                    if (!zel_test::lockIsFree(*client)) {
                        fail("the client's lock is still held after executeAction");
                    }
                    break;
                }
            }
        }
        if (const auto client = ModuleMembers::client(module)) {
            EXPECT_TRUE(zel_test::drain(*Members::service(*client).mActiveObject));
        }
        // The module, then the simulated server, release every client; each
        // client's active object runs what it still has queued before it goes.
    }
    if (!mismatch && completions->load() != normalReturns) {
        mismatch = std::to_string(normalReturns) + " executions returned normally, but " +
                   std::to_string(completions->load()) + " completions ran\nsteps:\n" + trail.str();
    }
    return mismatch;
}

TEST(Model, RandomSequencesMatchTheReferenceModel) {
    std::vector<std::uint32_t> seeds;
    if (const char* replay = std::getenv("ZEL_MODEL_SEED")) {
        char* end = nullptr;
        const unsigned long seed = std::strtoul(replay, &end, 10);
        ASSERT_TRUE(end != replay && *end == '\0' && seed <= UINT32_MAX)
            << "ZEL_MODEL_SEED must be the seed that a failure named, not '" << replay << "'";
        seeds.push_back(static_cast<std::uint32_t>(seed));
    } else {
        seeds.assign(std::begin(kRegressionSeeds), std::end(kRegressionSeeds));
        const int sequences =
            zel_test::positiveCountFromEnvironment("ZEL_MODEL_SEQUENCES", kDefaultSequences);
        for (int i = 0; i < sequences; ++i) {
            seeds.push_back(kFirstSeed + static_cast<std::uint32_t>(i));
        }
    }

    for (const std::uint32_t seed : seeds) {
        const std::optional<std::string> mismatch = runSequence(seed, kStepsPerSequence);

        ASSERT_FALSE(mismatch.has_value())
            << "sequence " << seed << " (replay with ZEL_MODEL_SEED=" << seed << "): " << *mismatch;
    }
    std::printf("Model: %zu sequences of %d steps matched\n", seeds.size(), kStepsPerSequence);
}

}  // namespace
