// One post, the worker busy: the ao stand-in's post against the plain
// mutex/condition-variable queue's, the action made beforehand.

#include <atomic>
#include <cstdint>
#include <memory>

#include "Bench.h"
#include "Queues.h"
#include "WorkerGate.h"
#include "vorn/iface/ao/IAction.h"

namespace zel_bench {

namespace {

using vorn::iface::ao::IAction;

struct CountAction final : IAction {
    explicit CountAction(std::atomic<std::uint64_t>* done_) : done(done_) {}
    void execute() override { done->fetch_add(1, std::memory_order_relaxed); }
    std::atomic<std::uint64_t>* done;
};

// Occupies its worker at the gate until the gate is released.
struct GateAction final : IAction {
    void execute() override { gate.pass(); }
    WorkerGate gate;
};

// A queue, the gate that holds its worker, and what was posted to it.
struct Posting {
    explicit Posting(std::unique_ptr<Queue> queue_) : queue(std::move(queue_)) {}

    void hold() {
        gate->gate.close();
        queue->post(gate);
        waitFor([this] { return gate->gate.inside() == 1; }, "the worker to reach the gate");
    }
    void release() { gate->gate.release(); }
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
        },
        0, 0, 0, false});
}

}  // namespace zel_bench
