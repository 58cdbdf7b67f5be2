// The Module base class in-process: its registry, its default callbacks and
// the look-ups other threads make while modules come and go.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "LifecycleLog.h"
#include "standin/lumo/Control.h"
#include "vorn/iface/lumo/Module.h"

namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsNull;
using vorn::iface::lumo::IModule;
using vorn::iface::lumo::Module;
using vorn::standin::lumo::confirmationsOf;
using vorn::standin::lumo::registeredModules;

// Bounds the wait for reader threads, so a thread that fails to start ends in a failed test and
// not in a hang.
constexpr auto kWaitLimit = std::chrono::seconds(10);

TEST(ModuleRegistry, FindsALiveModuleByNameAndForgetsItOnDestruction) {
    const std::string name = "Short-lived Module";
    IModule* found = nullptr;

    {
        const Module sut(name);
        found = Module::GetModule(name);
        EXPECT_EQ(found, &sut);
        EXPECT_EQ(found->moduleName(), name);
    }

    // The pointer in found now dangles, so the name is looked up afresh and the old pointer is
    // left alone.
    EXPECT_THAT(Module::GetModule(name), IsNull());
    EXPECT_THAT(registeredModules(), ::testing::Not(::testing::Contains(name)));
}

TEST(ModuleRegistry, UnknownNameGivesNull) {
    const Module other("Some Module");

    EXPECT_THAT(Module::GetModule("Some Other Module"), IsNull());
    EXPECT_THAT(Module::GetModule(""), IsNull());
}

TEST(ModuleRegistry, ListsModulesInRegistrationOrder) {
    const Module first("First Module");
    const Module second("Second Module");

    // ElementsAre needs an exact match, so a module left registered by an earlier test in this
    // process would fail this one.
    EXPECT_THAT(registeredModules(), ElementsAre("First Module", "Second Module"));
}

// Both twins stay registered, the second hidden behind the first. Destroying the first uncovers
// the second, and only when both are gone does the look-up give null.
TEST(ModuleRegistry, DuplicateNameKeepsTheFirstAndWarns) {
    const std::string name = "Twin Module";
    auto first = std::make_unique<Module>(name);

    ::testing::internal::CaptureStderr();
    auto second = std::make_unique<Module>(name);
    const std::string warning = ::testing::internal::GetCapturedStderr();

    EXPECT_THAT(warning, HasSubstr("'" + name + "'"));
    EXPECT_EQ(Module::GetModule(name), first.get());
    first.reset();
    EXPECT_EQ(Module::GetModule(name), second.get());
    second.reset();
    EXPECT_THAT(Module::GetModule(name), IsNull());
}

// The four callbacks that need an acknowledgement send it themselves, each
// its own, from within the call; the other ten send nothing.
TEST(ModuleDefaults, ConfirmExactlyTheFourCallbacksThatNeedIt) {
    struct Callback {
        const char* name;
        void (Module::*callback)();
    };
    const std::vector<Callback> lifecycle = {
        {"initModule", &Module::initModule},
        {"infraRegisterModule", &Module::infraRegisterModule},
        {"registerModule", &Module::registerModule},
        {"connectModule", &Module::connectModule},
        {"recoverInternalModule", &Module::recoverInternalModule},
        {"recoverSynchronizeModule", &Module::recoverSynchronizeModule},
        {"recoverCleanupModule", &Module::recoverCleanupModule},
        {"startupExternalModule", &Module::startupExternalModule},
        {"prepareModule", &Module::prepareModule},
        {"startModule", &Module::startModule},
        {"stopModule", &Module::stopModule},
        {"infraStopModule", &Module::infraStopModule},
        {"disconnectModule", &Module::disconnectModule},
        {"terminateModule", &Module::terminateModule},
    };
    Module sut("Plain Module");
    std::vector<std::string> log;

    for (const Callback& step : lifecycle) {
        // Counted before the call, so what comes later belongs to this step. For registerModule
        // the count goes from 0 to 1, and the log gains registerModule followed by
        // confirmRegisterModule.
        const std::size_t sentBefore = confirmationsOf(sut).size();
        (sut.*step.callback)();
        log.emplace_back(step.name);
        lumo_test::appendConfirmationsSince(log, sut, sentBefore);
    }

    EXPECT_EQ(log, lumo_test::lifecycleWithConfirmations());
}

TEST(ModuleDefaults, ConfirmationsBelongToTheModuleThatSentThem) {
    Module sut("Confirming Module");
    const Module bystander("Bystander Module");

    sut.confirmConnectModule();

    EXPECT_THAT(confirmationsOf(sut),
                ElementsAre(vorn::standin::lumo::Confirmation::connectModule));
    // Both modules are alive at once, so a list shared between them would show up here.
    EXPECT_THAT(confirmationsOf(bystander), ::testing::IsEmpty());
}

// Counts threads that reached a point; the writer waits on it, with a limit.
class StartGate {
public:
    void arrive() {
        const std::lock_guard<std::mutex> lock(mMutex);
        ++mArrived;
        mChanged.notify_all();
    }

    // Returns false when the limit passes first. The predicate is tested before waiting, so
    // threads that arrived earlier are counted and no wake-up is missed.
    bool waitFor(int count) {
        std::unique_lock<std::mutex> lock(mMutex);
        return mChanged.wait_for(lock, kWaitLimit, [&] { return mArrived >= count; });
    }

private:
    std::mutex mMutex;
    std::condition_variable mChanged;
    int mArrived = 0;
};

// The test thread builds and destroys one module 2000 times while four readers use the registry.
// The readers capture locals by reference, so they must be joined before the test returns.
TEST(ModuleRegistry, LookUpsFromSeveralThreadsWhileAnotherModuleComesAndGoes) {
    constexpr int kReaders = 4;
    constexpr int kChurnRounds = 2000;
    const Module stable("Stable Module");
    StartGate readersRunning;
    std::atomic<bool> stop{false};
    // Readers just count mismatches; the test thread checks the total after they end.
    std::atomic<int> wrongLookUps{0};
    std::vector<std::thread> readers;
    readers.reserve(kReaders);
    for (int reader = 0; reader < kReaders; ++reader) {
        readers.emplace_back([&] {
            readersRunning.arrive();
            while (!stop.load()) {
                if (Module::GetModule("Stable Module") != &stable) {
                    ++wrongLookUps;
                }
                // The result is not dereferenced, because the module may be destroyed as soon as
                // the look-up returns.
                Module::GetModule("Churning Module");
                registeredModules();
            }
        });
    }
    // Without this wait the churn could finish before a reader has run, and the test would prove
    // nothing.
    const bool started = readersRunning.waitFor(kReaders);

    // After a timeout the churn is skipped, but the readers are still stopped and joined below.
    for (int round = 0; started && round < kChurnRounds; ++round) {
        Module churning("Churning Module");
        churning.registerModule();
        confirmationsOf(churning);
    }
    stop = true;
    for (std::thread& reader : readers) {
        reader.join();
    }

    // Asserted after the joins, because ASSERT_TRUE returns from the test and destroying a
    // joinable std::thread calls std::terminate.
    ASSERT_TRUE(started) << "the reader threads did not start within the time limit";
    EXPECT_EQ(wrongLookUps.load(), 0);
    EXPECT_THAT(Module::GetModule("Churning Module"), IsNull());
}

}  // namespace
