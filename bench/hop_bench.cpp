// The completion hop: post on one thread, execute on another. The ao
// stand-in against a Boost.Asio io_context run by one thread and a plain
// mutex/condition-variable queue: latency from post to execute while the
// worker sleeps, the posting thread's share of it, and burst throughput.

#include <sched.h>

#include <algorithm>
#include <atomic>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <chrono>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "Bench.h"
#include "Queues.h"
#include "vorn/iface/ao/IAction.h"
#include "vorn/iface/ao/IActiveObject.h"
#include "vorn/iface/ao/IObjectFactory.h"
#include "vorn/iface/ao/IService.h"

namespace zel_bench {

namespace {

using Clock = std::chrono::steady_clock;
using vorn::iface::ao::IAction;

std::int64_t nowNs() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now().time_since_epoch())
        .count();
}

// Records when it ran and counts itself done.
struct StampAction final : IAction {
    StampAction(std::atomic<std::int64_t>* stamp_, std::atomic<std::uint64_t>* done_)
        : stamp(stamp_), done(done_) {}
    void execute() override {
        stamp->store(nowNs(), std::memory_order_relaxed);
        done->fetch_add(1, std::memory_order_release);
    }
    std::atomic<std::int64_t>* stamp;
    std::atomic<std::uint64_t>* done;
};

struct AsioQueue final : Queue {
    boost::asio::io_context context{1};
    boost::asio::executor_work_guard<boost::asio::io_context::executor_type> work =
        boost::asio::make_work_guard(context);
    std::thread worker{[this] { context.run(); }};

    ~AsioQueue() override {
        work.reset();
        worker.join();
    }
    void post(std::shared_ptr<IAction> action) override {
        boost::asio::post(context, [action = std::move(action)] { action->execute(); });
    }
};

// Long enough for a worker to have gone to sleep: the controller posts one
// completion per transition, far apart.
void pause() {
    const auto until = Clock::now() + std::chrono::microseconds(50);
    while (Clock::now() < until) {
    }
}

// Long enough for the worker's processor to have gone idle as well, so that
// the hop includes waking the processor, not only the thread.
void idle() { std::this_thread::sleep_for(std::chrono::milliseconds(2)); }

double percentile(std::vector<double> values, double fraction) {
    std::sort(values.begin(), values.end());
    const auto index = static_cast<std::size_t>(fraction * static_cast<double>(values.size() - 1));
    return values[index];
}

struct HopFigures {
    double latencyMedian;
    double latencyP99;
    double latencyP999;
    double latencyMax;
    double idleMedian;  // after 2 ms idle
    double idleP99;
    double postMedian;  // the posting thread's time in post() with a sleeping worker
    double burstPerSecond;
    double burstPostNs;  // per post, the worker awake and busy
    double burstItemNs;  // per item, from the first post to the last item run
    double allocationsPerPost;
};

// One queue under test, with what its samples gathered so far.
struct Probe {
    static constexpr int kBurst = 1000;

    explicit Probe(Queue& queue_) : queue(queue_) {}

    void waitDone() {
        waitFor([this] { return done.load(std::memory_order_acquire) == posted; },
                "the posted actions to run");
    }

    // One post to a sleeping worker; `longIdle`: after 2 ms, not 50 us.
    void sampleLatency(bool longIdle = false) {
        auto action = std::make_shared<StampAction>(&stamp, &done);
        if (longIdle) {
            idle();
        } else {
            pause();
        }
        const std::int64_t start = nowNs();
        queue.post(std::move(action));
        const std::int64_t returned = nowNs();
        ++posted;
        waitDone();
        const auto hop = static_cast<double>(stamp.load(std::memory_order_relaxed) - start);
        if (longIdle) {
            idleLatency.push_back(hop);
            return;
        }
        latency.push_back(hop);
        postCost.push_back(static_cast<double>(returned - start));
    }

    // kBurst posts in a row, the actions made beforehand.
    void sampleBurst() {
        std::vector<std::shared_ptr<IAction>> actions;
        actions.reserve(kBurst);
        for (int i = 0; i < kBurst; ++i) {
            actions.push_back(std::make_shared<StampAction>(&stamp, &done));
        }
        pause();
        const std::uint64_t allocationsBefore = processAllocations();
        const std::int64_t start = nowNs();
        for (auto& action : actions) {
            queue.post(std::move(action));
        }
        const std::int64_t allPosted = nowNs();
        posted += kBurst;
        waitDone();
        const std::int64_t end = stamp.load(std::memory_order_relaxed);
        allocations += processAllocations() - allocationsBefore;
        burstSeconds.push_back(static_cast<double>(end - start) * 1e-9);
        burstPost.push_back(static_cast<double>(allPosted - start) / kBurst);
    }

    HopFigures figures() const {
        return HopFigures{
            percentile(latency, 0.5),
            percentile(latency, 0.99),
            percentile(latency, 0.999),
            percentile(latency, 1.0),
            percentile(idleLatency, 0.5),
            percentile(idleLatency, 0.99),
            percentile(postCost, 0.5),
            kBurst / percentile(burstSeconds, 0.5),
            percentile(burstPost, 0.5),
            percentile(burstSeconds, 0.5) * 1e9 / kBurst,
            static_cast<double>(allocations) / (kBurst * static_cast<double>(burstSeconds.size()))};
    }

    Queue& queue;
    std::atomic<std::int64_t> stamp{0};
    std::atomic<std::uint64_t> done{0};
    std::uint64_t posted = 0;
    std::vector<double> latency;
    std::vector<double> idleLatency;
    std::vector<double> postCost;
    std::vector<double> burstSeconds;
    std::vector<double> burstPost;
    std::uint64_t allocations = 0;
};

// executeAction with a worker that sleeps, as on the controller: the
// posting thread pays the wake-up inside the call.
double sleepingWorkerCall(const MeasuredOperation& operation, bool floor) {
    constexpr int kSamples = 2000;
    const auto& call = floor ? operation.floor : operation.subject;
    operation.prepare();
    std::vector<double> cost;
    for (int i = 0; i < kSamples; ++i) {
        operation.drain();
        pause();
        const std::int64_t start = nowNs();
        call();
        cost.push_back(static_cast<double>(nowNs() - start));
    }
    operation.drain();
    return percentile(cost, 0.5);
}

}  // namespace

void runHopMeasurements(std::vector<std::string>& report) {
    struct Named {
        const char* name;
        std::unique_ptr<Queue> queue;
    };
    // Every worker starts on one processor and the posting thread stays on
    // another, so that all three wake-ups cross the same pair of processors
    // (waking an idle processor costs differently from one to the next).
    cpu_set_t allowed;
    CPU_ZERO(&allowed);
    const bool pinned =
        sched_getaffinity(0, sizeof allowed, &allowed) == 0 && CPU_COUNT(&allowed) >= 2;
    int posterCpu = -1;
    int workerCpu = -1;
    if (pinned) {
        for (int cpu = 0; cpu < CPU_SETSIZE && workerCpu < 0; ++cpu) {
            if (CPU_ISSET(static_cast<std::size_t>(cpu), &allowed)) {
                (posterCpu < 0 ? posterCpu : workerCpu) = cpu;
            }
        }
    }
    auto pinTo = [](int cpu) {
        cpu_set_t one;
        CPU_ZERO(&one);
        CPU_SET(static_cast<std::size_t>(cpu), &one);
        sched_setaffinity(0, sizeof one, &one);
    };
    if (pinned) {
        pinTo(workerCpu);  // threads started from here on inherit it
    }
    std::vector<Named> queues;
    queues.push_back({"ao stand-in", std::make_unique<AoQueue>()});
    queues.push_back({"Boost.Asio io_context", std::make_unique<AsioQueue>()});
    queues.push_back({"mutex/condvar queue", std::make_unique<PlainQueue>()});
    if (pinned) {
        pinTo(posterCpu);
    }

    // Sample by sample in turn, so that a slow phase of the machine hits all alike.
    constexpr int kSamples = 4000;
    constexpr int kBursts = 60;
    std::vector<std::unique_ptr<Probe>> probes;
    probes.reserve(queues.size());
    for (const Named& named : queues) {
        probes.push_back(std::make_unique<Probe>(*named.queue));
    }
    for (int i = 0; i < kSamples; ++i) {
        for (auto& probe : probes) {
            probe->sampleLatency();
        }
    }
    for (int i = 0; i < kBursts; ++i) {
        for (auto& probe : probes) {
            probe->sampleBurst();
        }
    }
    constexpr int kIdleSamples = 250;
    for (int i = 0; i < kIdleSamples; ++i) {
        for (auto& probe : probes) {
            probe->sampleLatency(true);
        }
    }
    std::vector<HopFigures> figures;
    figures.reserve(probes.size());
    for (const auto& probe : probes) {
        figures.push_back(probe->figures());
    }
    if (pinned) {
        sched_setaffinity(0, sizeof allowed, &allowed);
    }

    report.push_back(
        "Completion hop, post -> execute on the worker (sleeping worker; samples interleaved;");
    report.push_back(
        pinned ? format("  poster on processor %d, workers on processor %d)", posterCpu, workerCpu)
               : std::string("  not pinned: fewer than two processors allowed)"));
    report.push_back(format("  %-24s %10s %10s %10s %12s %10s %10s %8s", "queue", "median ns",
                            "p99 ns", "post() ns", "burst /s", "vs Asio", "post busy", "allocs"));
    const double asioRate = figures[1].burstPerSecond;
    const double asioMedian = figures[1].latencyMedian;
    for (std::size_t i = 0; i < queues.size(); ++i) {
        const HopFigures& f = figures[i];
        report.push_back(format("  %-24s %10.0f %10.0f %10.0f %12.0f %4.2f/%4.2f %10.1f %8.3f",
                                queues[i].name, f.latencyMedian, f.latencyP99, f.postMedian,
                                f.burstPerSecond, f.latencyMedian / asioMedian,
                                f.burstPerSecond / asioRate, f.burstPostNs, f.allocationsPerPost));
    }
    report.push_back(
        "  (vs Asio: median latency ratio / burst throughput ratio; post busy: ns per post in a "
        "burst;");
    report.push_back(
        "   allocs: operator new calls per post on any thread, the posted action not counted)");
    report.push_back("");

    report.push_back(
        format("  The hop's tail, and after the worker's processor was idle (%d samples "
               "of 2 ms idle)",
               kIdleSamples));
    report.push_back(format("  %-24s %10s %10s %12s %12s %12s", "queue", "p99.9 ns", "max ns",
                            "idle med ns", "idle p99 ns", "burst ns/item"));
    for (std::size_t i = 0; i < queues.size(); ++i) {
        const HopFigures& f = figures[i];
        report.push_back(format("  %-24s %10.0f %10.0f %12.0f %12.0f %12.1f", queues[i].name,
                                f.latencyP999, f.latencyMax, f.idleMedian, f.idleP99,
                                f.burstItemNs));
    }
    report.push_back("");

    report.push_back("executeAction with a sleeping worker: the wake-up's share on the caller");
    report.push_back(format("  %-40s %12s %12s %12s", "path", "plug-in ns", "floor ns", "ratio"));
    for (const MeasuredOperation& operation : operations()) {
        if (!operation.drain) {
            continue;
        }
        const double subject = sleepingWorkerCall(operation, false);
        const double floor = sleepingWorkerCall(operation, true);
        report.push_back(format("  %-40s %12.0f %12.0f %12.3f", operation.id.c_str(), subject,
                                floor, subject / floor));
    }
    report.push_back("");
}

}  // namespace zel_bench
