// The completion action, the do-nothing service and the active-object holder.

#include <gtest/gtest.h>

#include <boost/function.hpp>
#include <future>
#include <memory>
#include <string>

#include "service/ActiveObjectHolder.h"
#include "service/LoggingAction.h"
#include "service/NullService.h"

namespace {

using vorn::service::ActiveObjectHolder;
using vorn::service::LoggingAction;
using vorn::service::NullService;

// The second run shows that executing does not use up the callback.
TEST(LoggingAction, CallsItsCallbackOncePerRun) {
    int calls = 0;
    LoggingAction sut([&calls] { ++calls; });

    sut.execute();
    EXPECT_EQ(calls, 1);
    sut.execute();
    EXPECT_EQ(calls, 2);
}

// The action is built while callback still sets "original". Assigning the replacement afterwards
// must not reach the action, so the caller may reuse or drop its own function object.
TEST(LoggingAction, RunsItsOwnCopyOfTheCallback) {
    std::string called;
    boost::function<void()> callback = [&called] { called = "original"; };
    LoggingAction sut(callback);

    callback = [&called] { called = "replacement"; };
    sut.execute();

    EXPECT_EQ(called, "original");
}

// Construction accepts an empty callback, so the error appears only in execute, on whichever
// thread runs the action.
TEST(LoggingAction, EmptyCallbackRaisesOnlyWhenRun) {
    const boost::function<void()> empty;
    LoggingAction sut(empty);

    try {
        sut.execute();
        FAIL() << "an empty callback must raise";
    } catch (const boost::bad_function_call& failure) {
        EXPECT_STREQ(failure.what(), "call to empty boost::function");
    }
}

TEST(NullService, IsNeverActiveAndDoesNothing) {
    NullService sut;

    sut.process();

    EXPECT_FALSE(sut.isActive());
    // Asked twice to show that the answer does not change after the first call.
    EXPECT_FALSE(sut.isActive());
}

TEST(ActiveObjectHolder, RunsPostedActionsOnItsOwnActiveObject) {
    ActiveObjectHolder sut;
    std::promise<bool> ranOnWorker;
    auto& activeObject = sut.mActiveObject;

    // The lambda borrows the promise and the holder's pointer by reference, so both must live
    // until it has run; the wait below sees to that.
    activeObject->post(std::make_shared<LoggingAction>(
        [&] { ranOnWorker.set_value(activeObject->isOwnThread()); }));

    auto result = ranOnWorker.get_future();
    // The time limit turns a worker that never runs the action into a failure instead of a hang.
    ASSERT_EQ(result.wait_for(std::chrono::seconds(5)), std::future_status::ready);
    EXPECT_TRUE(result.get());
    EXPECT_EQ(activeObject->getService(), sut.mNullService);
}

// Weak pointers do not prolong either life, so both expire only if nothing, the worker included,
// still owns the objects after the holder is gone.
TEST(ActiveObjectHolder, ReleasesItsActiveObjectWhenDestroyed) {
    std::weak_ptr<vorn::iface::ao::IActiveObject> activeObject;
    std::weak_ptr<NullService> service;
    {
        ActiveObjectHolder sut;
        activeObject = sut.mActiveObject;
        service = sut.mNullService;
    }

    EXPECT_TRUE(activeObject.expired());
    EXPECT_TRUE(service.expired());
}

// An active object that holds its service only weakly, as a platform
// library may, and says on destruction whether the service was still there.
class WeaklyHoldingActiveObject : public vorn::iface::ao::IActiveObject {
public:
    // Keeps a reference to the caller's flag, which must therefore outlive this object.
    WeaklyHoldingActiveObject(const std::shared_ptr<NullService>& service, bool& serviceAliveAtEnd)
        : mService(service), mServiceAliveAtEnd(serviceAliveAtEnd) {}
    // Members still exist while the destructor body runs, so mService can be asked here.
    ~WeaklyHoldingActiveObject() override { mServiceAliveAtEnd = !mService.expired(); }

    // A copy would report to the same flag a second time when it died.
    WeaklyHoldingActiveObject(const WeaklyHoldingActiveObject&) = delete;
    WeaklyHoldingActiveObject& operator=(const WeaklyHoldingActiveObject&) = delete;
    WeaklyHoldingActiveObject(WeaklyHoldingActiveObject&&) = delete;
    WeaklyHoldingActiveObject& operator=(WeaklyHoldingActiveObject&&) = delete;

    std::shared_ptr<vorn::iface::ao::IService> getService() const override {
        // Yields null once the service is gone.
        return mService.lock();
    }
    bool isOwnThread() const override { return false; }
    void post(std::shared_ptr<vorn::iface::ao::IAction> /*action*/) override {
        ADD_FAILURE() << "nothing is posted in this test";
    }

private:
    std::weak_ptr<NullService> mService;
    bool& mServiceAliveAtEnd;
};

TEST(ActiveObjectHolder, DestroysItsActiveObjectBeforeItsService) {
    // Starts as false, so the test also fails if the destructor never runs.
    bool serviceAliveAtEnd = false;
    {
        ActiveObjectHolder sut;
        // The holder becomes the only owner of the replacement, so it is destroyed with the holder
        // at the end of this block, before the flag is read.
        sut.mActiveObject =
            std::make_shared<WeaklyHoldingActiveObject>(sut.mNullService, serviceAliveAtEnd);
    }

    EXPECT_TRUE(serviceAliveAtEnd) << "the service went before the active object that uses it";
}

}  // namespace
