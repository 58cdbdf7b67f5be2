/*
 * Tests active objects from the process-wide factory: a worker thread that runs posted actions in
 * order, survives exceptions, lets its service work in between and drains its queue before it
 * ends. A test usually posts a gate action that holds the worker, queues the actions under test,
 * opens the gate and waits for a signal action posted last. Plain locals written by the worker are
 * read only after that wait, because the lock inside Event is what makes the writes visible. The
 * exception reporter and the observers are global hooks, so a test that sets one must put it back
 * before its locals go.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdlib>
#include <functional>
#include <memory>
#include <mutex>
#include <ostream>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "standin/ao/Control.h"
#include "vorn/iface/ao/IAction.h"
#include "vorn/iface/ao/IActiveObject.h"
#include "vorn/iface/ao/IObjectFactory.h"
#include "vorn/iface/ao/IService.h"
#include "zel_test/CaseName.h"
#include "zel_test/DeathTests.h"

namespace {

using vorn::iface::ao::IAction;
using vorn::iface::ao::IActiveObject;
using vorn::iface::ao::IObjectFactory;
using vorn::iface::ao::IService;
namespace control = vorn::standin::ao;

// Upper limit for each wait. A wait ends as soon as its condition holds, so the ten seconds are
// spent only when something has gone wrong.
constexpr auto kTimeout = std::chrono::seconds(10);

/// A one-shot notification with a time limit on waiting; also serves as the
/// gate that holds a worker until the test opens it.
class Event {
public:
    // Notifies under the lock: a waiter that wakes may destroy the event at
    // once, and must not do so while the notifying thread still uses it.
    void set() {
        const std::lock_guard<std::mutex> lock(mMutex);
        mSet = true;
        mChanged.notify_all();
    }

    // Returns false only if the event is still unset after kTimeout. The predicate covers a set()
    // that came before the wait as well as spurious wake-ups, and since the flag is never cleared,
    // later waits return at once.
    [[nodiscard]] bool waitFor() {
        std::unique_lock<std::mutex> lock(mMutex);
        return mChanged.wait_for(lock, kTimeout, [this] { return mSet; });
    }

private:
    std::mutex mMutex;
    std::condition_variable mChanged;
    bool mSet = false;
};

/// Waits, with a time limit, for a condition that no one notifies, such as a
/// weak reference running out or a detached worker counting itself out.
template <typename Condition>
[[nodiscard]] bool eventually(Condition condition) {
    // The steady clock keeps the limit independent of changes to the system time.
    const auto deadline = std::chrono::steady_clock::now() + kTimeout;
    while (!condition()) {
        // Looked at only after the condition has failed, so a condition that already holds
        // succeeds without regard to the deadline.
        if (std::chrono::steady_clock::now() > deadline) {
            return false;
        }
        std::this_thread::yield();
    }
    return true;
}

// Adapts a callable to IAction. Whatever the callable captured lives as long as the action, so
// captures are released when the worker drops the action, not when execute() returns.
class FunctionAction final : public IAction {
public:
    explicit FunctionAction(std::function<void()> work) : mWork(std::move(work)) {}
    void execute() override { mWork(); }

private:
    std::function<void()> mWork;
};

std::shared_ptr<IAction> makeAction(std::function<void()> work) {
    return std::make_shared<FunctionAction>(std::move(work));
}

// Keeps the worker busy until the gate opens, so that whatever is posted behind it stays queued.
// The gate is held by reference and must outlive the action. On a timeout the action records a
// failure and returns, which lets the worker go on instead of hanging the test run.
std::shared_ptr<IAction> gateAction(Event& gate) {
    return makeAction([&gate] { EXPECT_TRUE(gate.waitFor()) << "the gate was never opened"; });
}

// Relies on post order: when posted last, its event tells that all earlier actions have finished.
std::shared_ptr<IAction> signalAction(Event& done) {
    return makeAction([&done] { done.set(); });
}

// Reports itself as inactive, so a worker that calls process() without asking isActive() first
// fails the test.
class IdleService final : public IService {
public:
    bool isActive() override { return false; }
    void process() override { ADD_FAILURE() << "process() called on a service that is not active"; }
};

/// An idle service that tells when it is destroyed, i.e. when the worker let
/// go of everything it shared with its active object.
class WatchedService final : public IService {
public:
    explicit WatchedService(Event& destroyed) : mDestroyed(destroyed) {}
    ~WatchedService() override { mDestroyed.set(); }
    bool isActive() override { return false; }
    void process() override {}

private:
    // Set from the destructor, which may run on the worker, so the event has to outlive the
    // service.
    Event& mDestroyed;
};

// Gives each test a fresh active object with an idle service and collects reported exceptions in
// mReports. The member order matters: factory, then initialCount, then sut, since members are
// initialised in the order of their declaration.
class ActiveObjectTest : public ::testing::Test {
protected:
    // Runs after sut has been created, but before anything is posted to it, so no report can miss
    // the new reporter. Both setters return the previous hook, which is kept for TearDown.
    void SetUp() override {
        mPreviousReporter = control::setExceptionReporter([this](const std::string& text) {
            const std::lock_guard<std::mutex> lock(mReportsMutex);
            mReports.push_back(text);
        });
        mPreviousObserver = control::setPostObserver({});
    }

    void TearDown() override {
        // Must come first: destroying the object runs whatever is still queued, and an exception
        // raised there needs the fixture's reporter, which uses this object's mutex and vector.
        sut.reset();
        control::setPostObserver(mPreviousObserver);
        control::setExceptionReporter(mPreviousReporter);
    }

    // Returns a copy made under the lock, because the worker may append while the test thread
    // looks at the list.
    std::vector<std::string> reports() {
        const std::lock_guard<std::mutex> lock(mReportsMutex);
        return mReports;
    }

    const std::shared_ptr<IObjectFactory> factory = IObjectFactory::GetObjectFactory();
    // Taken before sut exists, so it leaves out the fixture's own object: with sut alive the
    // factory counts initialCount + 1.
    const std::size_t initialCount = factory->getActiveObjectCount();

private:
    std::mutex mReportsMutex;
    std::vector<std::string> mReports;
    control::ExceptionReporter mPreviousReporter;
    control::PostObserver mPreviousObserver;

protected:
    std::shared_ptr<IActiveObject> sut =
        factory->createActiveObject(std::make_shared<IdleService>());
};

TEST_F(ActiveObjectTest, RunsActionsInPostOrder) {
    // Arrange
    constexpr int kActions = 200;
    Event gate;
    Event done;
    std::vector<int> log;  // written only by the worker
    // With the worker held here, all 200 actions are queued before the first one runs, so the test
    // covers a filled queue and not just one action at a time.
    sut->post(gateAction(gate));
    for (int i = 0; i < kActions; ++i) {
        sut->post(makeAction([&log, i] { log.push_back(i); }));
    }
    sut->post(signalAction(done));

    // Act
    gate.set();

    // Assert
    ASSERT_TRUE(done.waitFor());
    std::vector<int> expected;
    expected.reserve(kActions);
    for (int i = 0; i < kActions; ++i) {
        expected.push_back(i);
    }
    EXPECT_EQ(log, expected);
}

TEST_F(ActiveObjectTest, RunsActionsOnItsOwnThread) {
    // Arrange
    Event done;
    // Plain variables suffice: the worker writes them before done.set(), and the test reads them
    // after done.waitFor().
    bool ownThreadInFirst = false;
    bool ownThreadInSecond = false;
    std::thread::id firstThread;
    std::thread::id secondThread;

    // Act
    sut->post(makeAction([&] {
        ownThreadInFirst = sut->isOwnThread();
        firstThread = std::this_thread::get_id();
    }));
    sut->post(makeAction([&] {
        ownThreadInSecond = sut->isOwnThread();
        secondThread = std::this_thread::get_id();
        done.set();
    }));

    // Assert
    ASSERT_TRUE(done.waitFor());
    EXPECT_TRUE(ownThreadInFirst);
    EXPECT_TRUE(ownThreadInSecond);
    EXPECT_EQ(firstThread, secondThread);
    EXPECT_NE(firstThread, std::this_thread::get_id());
    EXPECT_FALSE(sut->isOwnThread());
}

TEST_F(ActiveObjectTest, DropsEachActionOnTheWorkerBeforeTheNextRuns) {
    // Arrange
    Event done;
    auto first = makeAction([] {});
    // A weak reference watches the action without keeping it alive; a second shared one would stop
    // it from ever expiring.
    const std::weak_ptr<IAction> firstRef = first;
    bool firstGoneWhenSecondRan = false;

    // Act
    sut->post(std::move(first));
    // Asks from inside the second action, the only moment that shows whether the first was dropped
    // before it and not merely some time later.
    sut->post(makeAction([&] {
        firstGoneWhenSecondRan = firstRef.expired();
        done.set();
    }));

    // Assert
    ASSERT_TRUE(done.waitFor());
    EXPECT_TRUE(firstGoneWhenSecondRan);
}

TEST_F(ActiveObjectTest, DestroyingTheLastReferenceRunsEverythingQueued) {
    // Arrange
    constexpr int kQueued = 50;
    Event gate;
    std::atomic<int> ran{0};
    sut->post(gateAction(gate));
    for (int i = 0; i < kQueued; ++i) {
        sut->post(makeAction([&ran] { ran.fetch_add(1); }));
    }
    // Opens the gate only once the test thread has let go of the last
    // reference, so the destructor starts while the worker is held.
    const std::weak_ptr<IActiveObject> sutRef = sut;
    std::thread opener([&] {
        // The reference count reaches zero before the destructor starts, so this becomes true
        // while the destructor is still waiting for the held worker.
        EXPECT_TRUE(eventually([&] { return sutRef.expired(); }));
        gate.set();
    });

    // Act
    sut.reset();
    // Read directly after reset() and before the join. A destructor that returned without draining
    // the queue would leave fewer than 50 here.
    const int ranWhenDestroyed = ran.load();
    opener.join();

    // Assert
    EXPECT_EQ(ranWhenDestroyed, kQueued);
    EXPECT_EQ(factory->getActiveObjectCount(), initialCount);
}

struct ExceptionCase {
    const char* name;
    std::function<void()> raise;
    std::string expectedReport;
};

// Lets gtest print the case by name in a failure message instead of dumping the bytes of the
// struct.
std::ostream& operator<<(std::ostream& out, const ExceptionCase& c) { return out << c.name; }

// Has no std::exception base and so no what() text, which makes the worker fall back to a fixed
// report.
struct NotAnException {};

class ActiveObjectExceptionTest : public ActiveObjectTest,
                                  public ::testing::WithParamInterface<ExceptionCase> {};

TEST_P(ActiveObjectExceptionTest, ReportsTheExceptionAndRunsTheNextAction) {
    // Arrange
    Event done;

    // Act
    sut->post(makeAction(GetParam().raise));
    // Shows that the worker outlived the exception, and marks the point after which its report
    // must have been stored.
    sut->post(signalAction(done));

    // Assert
    ASSERT_TRUE(done.waitFor());
    EXPECT_THAT(reports(), ::testing::ElementsAre(GetParam().expectedReport));
}

INSTANTIATE_TEST_SUITE_P(
    Exceptions, ActiveObjectExceptionTest,
    ::testing::Values(
        ExceptionCase{"StdException", [] { throw std::runtime_error("disk full"); }, "disk full"},
        ExceptionCase{"OtherType", [] { throw NotAnException{}; }, "unknown exception"}),
    zel_test::CaseName());

// Uses no fixture, because the fixture's reporter would catch the text that the default one has to
// write to stderr.
TEST(ActiveObjectDefaultReporterTest, WritesTheExceptionToStderr) {
    zel_test::runDeathTestsInFreshProcess();

    // The statement runs in a child process. The second action ends it with code 0, which can
    // happen only if the worker survived the first. If that action never runs, the wait times out
    // and the code is 1; an exception that escaped the thread would end the child by a signal.
    // _Exit skips destructors, so the worker can end the process without tearing down its own
    // object.
    EXPECT_EXIT(
        {
            auto sut = IObjectFactory::GetObjectFactory()->createActiveObject(
                std::make_shared<IdleService>());
            sut->post(makeAction([] { throw std::runtime_error("disk full"); }));
            sut->post(makeAction([] { std::_Exit(0); }));
            Event never;
            static_cast<void>(never.waitFor());
            std::_Exit(1);
        },
        ::testing::ExitedWithCode(0),
        "ao: an action raised an exception on its active object's thread: disk full\n");
}

// Who holds the last reference to the active object when an action drops it.
struct SelfReleaseCase {
    const char* name;
    bool releaseInExecute;  // else: when the worker drops the action
};

std::ostream& operator<<(std::ostream& out, const SelfReleaseCase& c) { return out << c.name; }

class ActiveObjectSelfReleaseTest : public ActiveObjectTest,
                                    public ::testing::WithParamInterface<SelfReleaseCase> {};

// Closes a cycle on purpose: the active object's queue holds the action, and the action holds the
// active object. The cycle ends when the worker reaches the action, either inside execute() or, if
// that does nothing, when the action is destroyed.
class HoldingAction final : public IAction {
public:
    HoldingAction(std::shared_ptr<IActiveObject> held, bool releaseInExecute)
        : mHeld(std::move(held)), mReleaseInExecute(releaseInExecute) {}
    void execute() override {
        if (mReleaseInExecute) {
            mHeld.reset();
        }
    }

private:
    std::shared_ptr<IActiveObject> mHeld;
    bool mReleaseInExecute;
};

// The active object is destroyed on its own worker here, where the destructor cannot wait for the
// thread to end because it would wait for itself.
TEST_P(ActiveObjectSelfReleaseTest, LastReferenceDroppedOnTheWorkerStillDrainsTheQueue) {
    // Arrange
    constexpr int kQueuedAfter = 5;
    Event gate;
    Event serviceDestroyed;
    std::atomic<int> ran{0};
    // Replaces the fixture's object, which is destroyed by the assignment, so the factory again
    // counts one more than initialCount.
    sut = factory->createActiveObject(std::make_shared<WatchedService>(serviceDestroyed));
    sut->post(gateAction(gate));
    sut->post(std::make_shared<HoldingAction>(sut, GetParam().releaseInExecute));
    for (int i = 0; i < kQueuedAfter; ++i) {
        sut->post(makeAction([&ran] { ran.fetch_add(1); }));
    }
    // Leaves the queued HoldingAction with the last reference. The gate is still closed, so the
    // worker cannot have released its reference earlier, when it was not yet the last.
    sut.reset();

    // Act
    gate.set();

    // Assert
    ASSERT_TRUE(serviceDestroyed.waitFor()) << "the worker never let go of its active object";
    EXPECT_EQ(ran.load(), kQueuedAfter);
    // Polled, because the detached worker may count itself out only after it has let go of the
    // service.
    EXPECT_TRUE(eventually([&] { return factory->getActiveObjectCount() == initialCount; }));
}

INSTANTIATE_TEST_SUITE_P(SelfRelease, ActiveObjectSelfReleaseTest,
                         ::testing::Values(SelfReleaseCase{"InExecute", true},
                                           SelfReleaseCase{"WhenDropped", false}),
                         zel_test::CaseName());

TEST_F(ActiveObjectTest, PostObserverRunsOnThePostingThreadAndCanRefuse) {
    // Arrange
    Event done;
    bool refusedRan = false;
    // Kept by the test so that the use count can be checked at the end: 1 means that neither the
    // queue nor the worker holds a copy.
    const auto refused = makeAction([&refusedRan] { refusedRan = true; });
    const IAction* observed = nullptr;
    std::thread::id observerThread;
    control::setPostObserver([&](const IAction& action) {
        observed = &action;
        observerThread = std::this_thread::get_id();
        throw std::runtime_error("refused");
    });

    // Act
    EXPECT_THROW(sut->post(refused), std::runtime_error);
    // Without this the observer would refuse the signal action too. That action then serves as
    // proof: had the refused one been queued, it would have run first.
    control::setPostObserver({});
    sut->post(signalAction(done));

    // Assert
    ASSERT_TRUE(done.waitFor());
    EXPECT_EQ(observed, refused.get());
    EXPECT_EQ(observerThread, std::this_thread::get_id());
    EXPECT_FALSE(refusedRan);
    EXPECT_EQ(refused.use_count(), 1) << "a refused action was kept";
}

/// A service that is active once the test says so and counts its process()
/// calls, each of which must run on its active object's thread.
class BusyService final : public IService {
public:
    bool isActive() override { return mActive.load(); }
    void process() override {
        // A call made before the owner is known counts as one on the wrong thread, so the test
        // must set mOwner before mActive.
        const IActiveObject* owner = mOwner.load();
        if (owner == nullptr || !owner->isOwnThread()) {
            mAllOnWorker.store(false);
        }
        // fetch_add returns the old value: the third call gets 2, and 2 + 1 equals kEnoughCalls.
        // Later calls go past it, so the event is set just once.
        if (mProcessed.fetch_add(1) + 1 == kEnoughCalls) {
            mEnoughCalls.set();
        }
    }

    static constexpr int kEnoughCalls = 3;
    std::atomic<bool> mActive{false};
    // A raw pointer, because the active object shares ownership of its service and a shared
    // pointer back would keep both alive.
    std::atomic<const IActiveObject*> mOwner{nullptr};
    std::atomic<int> mProcessed{0};
    std::atomic<bool> mAllOnWorker{true};
    Event mEnoughCalls;
};

TEST_F(ActiveObjectTest, ActiveServiceIsProcessedWithoutHoldingUpPosts) {
    // Arrange
    auto service = std::make_shared<BusyService>();
    Event gate;
    Event done;
    sut = factory->createActiveObject(service);
    sut->post(gateAction(gate));
    // Stored while the gate holds the worker, and before the service turns active, so the first
    // process() call already finds its owner.
    service->mOwner.store(sut.get());
    service->mActive.store(true);

    // Act
    gate.set();
    const bool processed = service->mEnoughCalls.waitFor();
    // Posted while the service is still active, so it runs only if the worker turns to its queue
    // between process() calls.
    sut->post(signalAction(done));

    // Assert
    EXPECT_TRUE(processed);
    EXPECT_TRUE(done.waitFor()) << "an active service kept a posted action from running";
    EXPECT_TRUE(service->mAllOnWorker.load());
    EXPECT_EQ(sut->getService(), service);
}

TEST_F(ActiveObjectTest, CountsActiveObjectsUntilTheirThreadsHaveEnded) {
    // Arrange
    constexpr std::size_t kMore = 3;
    // Includes the fixture's sut, so it is initialCount + 1.
    const std::size_t before = factory->getActiveObjectCount();
    std::vector<std::shared_ptr<IActiveObject>> more;
    for (std::size_t i = 0; i < kMore; ++i) {
        more.push_back(factory->createActiveObject(std::make_shared<IdleService>()));
    }
    const std::size_t whileAlive = factory->getActiveObjectCount();
    Event gate;
    more.front()->post(gateAction(gate));
    const std::weak_ptr<IActiveObject> heldRef = more.front();

    // Act
    std::thread destroyer([&more] { more.clear(); });
    const bool released = eventually([&] { return heldRef.expired(); });
    const std::size_t whileWorkerHeld = factory->getActiveObjectCount();
    gate.set();
    destroyer.join();

    // Assert
    EXPECT_EQ(whileAlive, before + kMore);
    ASSERT_TRUE(released);
    // A lower bound, because the order in which clear() destroys the elements is not fixed. If the
    // gated object goes first, the other two are still counted and the result is before + 3; if it
    // goes last, it is before + 1.
    EXPECT_GE(whileWorkerHeld, before + 1) << "counted out before its thread ended";
    EXPECT_EQ(factory->getActiveObjectCount(), before);
}

TEST_F(ActiveObjectTest, CreateObserverRunsBeforeTheObjectExistsAndCanRefuse) {
    // Arrange
    const std::size_t before = factory->getActiveObjectCount();
    std::size_t countWhenAsked = 0;
    std::thread::id observerThread;
    control::setCreateObserver([&] {
        countWhenAsked = factory->getActiveObjectCount();
        observerThread = std::this_thread::get_id();
        throw std::runtime_error("no thread");
    });

    // Act
    EXPECT_THROW(factory->createActiveObject(std::make_shared<IdleService>()), std::runtime_error);
    // The fixture does not restore this hook, and its lambda refers to locals of this test, so it
    // has to be removed here.
    control::setCreateObserver({});
    const auto created = factory->createActiveObject(std::make_shared<IdleService>());

    // Assert
    EXPECT_EQ(countWhenAsked, before);
    EXPECT_EQ(observerThread, std::this_thread::get_id());
    EXPECT_NE(created, nullptr);
    // Two creations were tried and one was refused, so the count rises by one.
    EXPECT_EQ(factory->getActiveObjectCount(), before + 1) << "a refused object was counted";
}

TEST_F(ActiveObjectTest, FactoryIsTheSameForTheWholeProcess) {
    const auto again = IObjectFactory::GetObjectFactory();

    ASSERT_NE(again, nullptr);
    EXPECT_EQ(again, factory);
}

// Null is refused in the caller's thread, at the call, and not later on the worker.
TEST_F(ActiveObjectTest, RejectsAnEmptyActionOrService) {
    EXPECT_THROW(sut->post(nullptr), std::invalid_argument);
    EXPECT_THROW(factory->createActiveObject(nullptr), std::invalid_argument);
}

}  // namespace
