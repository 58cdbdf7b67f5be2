// One post, the worker busy: the ao stand-in's post against the plain
// mutex/condition-variable queue's, the action made beforehand.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>

#include "Bench.h"
#include "Queues.h"
#include "vorn/iface/ao/IAction.h"

namespace zel_bench {

namespace {

using vorn::iface::ao::IAction;

struct CountAction final : IAction {
    explicit CountAction(std::atomic<std::uint64_t>* done_) : done(done_) {}
    void execute() override { done->fetch_add(1, std::memory_order_relaxed); }
    std::atomic<std::uint64_t>* done;
};

// Occupies its worker until opened, so that the posts behind it wake nobody.
struct GateAction final : IAction {
    void execute() override {
        inside.store(true, std::memory_order_release);
        std::unique_lock<std::mutex> lock(mutex);
        opened.wait_for(lock, std::chrono::seconds(60), [this] { return open; });
        inside.store(false, std::memory_order_release);
    }
    void close() {
        const std::lock_guard<std::mutex> lock(mutex);
        open = false;
    }
    void release() {
        {
            const std::lock_guard<std::mutex> lock(mutex);
            open = true;
        }
        opened.notify_all();
    }

    std::mutex mutex;
    std::condition_variable opened;
    bool open = true;
    std::atomic<bool> inside{false};
};

// A queue, the gate that holds its worker, and what was posted to it.
struct Posting {
    explicit Posting(std::unique_ptr<Queue> queue_) : queue(std::move(queue_)) {}

    void hold() {
        gate->close();
        queue->post(gate);
        waitFor([this] { return gate->inside.load(std::memory_order_acquire); },
                "the worker to reach the gate");
    }
    void release() { gate->release(); }
    void drain() {
        waitFor([this] { return done.load(std::memory_order_relaxed) == posted; },
                "the posted actions to run");
    }
    void post() {
        ++posted;
        queue->post(action);
    }

    std::unique_ptr<Queue> queue;
    std::shared_ptr<GateAction> gate = std::make_shared<GateAction>();
    std::atomic<std::uint64_t> done{0};
    std::uint64_t posted = 0;
    const std::shared_ptr<IAction> action = std::make_shared<CountAction>(&done);
};

struct PostFixture {
    Posting ao{std::make_unique<AoQueue>()};
    Posting plain{std::make_unique<PlainQueue>()};
};

PostFixture& postFixture() {
    static PostFixture instance;
    return instance;
}

}  // namespace

void addPostOperations() {
    operations().push_back(MeasuredOperation{
        "ao.post", "one post, worker busy: ao stand-in (floor: mutex/condvar queue)",
        [] { static_cast<void>(postFixture()); }, [] { postFixture().ao.post(); },
        [] { postFixture().plain.post(); },
        [] {
            postFixture().ao.drain();
            postFixture().plain.drain();
        },
        [] {
            postFixture().ao.hold();
            postFixture().plain.hold();
        },
        [] {
            postFixture().ao.release();
            postFixture().plain.release();
        }});
}

}  // namespace zel_bench
