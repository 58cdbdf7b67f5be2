// The subject/floor pairs: evaluateState on the decision table's common rows,
// executeAction on both procedures, and one trace record.

#include <atomic>
#include <cstdint>
#include <memory>

#include "Bench.h"
#include "Floor.h"
#include "WorkerGate.h"
#include "diagnostics/Diagnostics.h"
#include "src/swdownload_action.h"

namespace zel_bench {

namespace {

using vorn::quorl::zel::ITransitionActionClient;
using vorn::quorl::zel::SwDownloadActionClient;

// The completion callback: one pointer, so it fits Boost.Function's small
// buffer and copying it allocates nothing.
struct CountCompletion {
    std::atomic<std::uint64_t>* completed;
    // Relaxed order is enough because drain compares only the number and reads no other data
    // through it.
    void operator()() const { completed->fetch_add(1, std::memory_order_relaxed); }
};

// A completion that occupies its worker at the gate until the gate is released.
struct WaitAtGate {
    WorkerGate* gate;
    std::atomic<std::uint64_t>* completed;
    void operator()() const {
        // The count rises only after the gate lets the worker go, so release must come before
        // drain; otherwise drain waits for a completion that cannot happen.
        gate->pass();
        completed->fetch_add(1, std::memory_order_relaxed);
    }
};

// Shared by all the operations. The two callbacks hold the addresses of completed and gate, so the
// object must stay where it was built, which the static in fixture() ensures.
struct Fixture {
    Fixture() {
        installServers();
        client = std::make_shared<SwDownloadActionClient>();
        client->connect();
        floor = std::make_unique<FloorClient>();
    }

    std::shared_ptr<SwDownloadActionClient> client;
    std::unique_ptr<FloorClient> floor;
    std::atomic<std::uint64_t> completed{0};
    // Counts the completions asked for, those of hold included. Whoever passes a callback to
    // executeAction must raise it by one, or drain never sees the two counts agree.
    std::uint64_t posted = 0;  // on the benchmark thread only
    const boost::function<void()> onDone = CountCompletion{&completed};
    WorkerGate gate;
    const boost::function<void()> waitAtGate = WaitAtGate{&gate, &completed};
};

Fixture& fixture() {
    static Fixture instance;
    return instance;
}

// The controller calls through the interface; so does the benchmark.
ITransitionActionClient& subject() { return *fixture().client; }

struct Row {
    const char* id;
    const char* description;
    int transition;
    bool applicationStarted;
    bool installRequired;
};

// The number after each arrow is label text; nothing here compares it with what evaluateState
// returns.
constexpr Row kRows[] = {
    {"t0_fresh", "transition 0, fresh -> 1", 0, false, false},
    {"t2_install", "transition 2, install required -> 2", 2, true, true},
    {"t3", "transition 3 -> 0", 3, true, false},
};

void hold() {
    Fixture& f = fixture();
    f.gate.close();
    f.posted += 2;
    f.client->executeAction(0, f.waitAtGate);
    f.client->resetAction(0);
    f.floor->executeAction(f.waitAtGate);
    // Both workers have to be inside, not merely woken.
    waitFor([&f] { return f.gate.inside() == 2; }, "both workers to reach the gate");
}

void release() { fixture().gate.release(); }

// Needs the gate open. It tests for equality, which works because posted does not change while the
// benchmark thread waits here.
void drain() {
    Fixture& f = fixture();
    waitFor([&f] { return f.completed.load(std::memory_order_relaxed) == f.posted; },
            "the posted completions to run");
}

}  // namespace

void addEvaluateOperations() {
    for (const bool traceOn : {false, true}) {
        for (const Row& row : kRows) {
            const int transition = row.transition;
            operations().push_back(MeasuredOperation{
                std::string("evaluate.") + row.id + (traceOn ? ".trace_on" : ".trace_off"),
                std::string("evaluateState ") + row.description +
                    (traceOn ? ", trace on" : ", trace off"),
                [row, traceOn] {
                    static_cast<void>(fixture());
                    setServerAnswers(row.applicationStarted, row.installRequired);
                    subject().resetAction(0);
                    setTrace(traceOn);
                },
                [transition] { static_cast<void>(subject().evaluateState(transition)); },
                [transition] { static_cast<void>(fixture().floor->evaluateState(transition)); },
                {},
                {},
                {},
                1,
                1,
                0,
                false});
        }
    }
}

void addExecuteOperations() {
    // The plug-in's handles beyond the floor's one, its locks (executeAction
    // and resetAction) and its guards (two preconditions, a postcondition).
    struct Path {
        const char* id;
        const char* description;
        bool installRequired;
        int extraHandles;
    };
    for (const Path& path : {Path{"start_app", "start application", false, 0},
                             Path{"firmware", "firmware upgrade", true, 4}}) {
        operations().push_back(MeasuredOperation{
            std::string("execute.") + path.id,
            std::string("executeAction + resetAction, ") + path.description + ", trace off",
            [path] {
                static_cast<void>(fixture());
                setServerAnswers(false, path.installRequired);
                setTrace(false);
            },
            [] {
                Fixture& f = fixture();
                ++f.posted;
                f.client->executeAction(0, f.onDone);
                f.client->resetAction(0);
            },
            [] {
                Fixture& f = fixture();
                ++f.posted;
                f.floor->executeAction(f.onDone);
            },
            drain, hold, release, path.extraHandles, 2, 3, true});
    }
}

void addTraceOperations() {
    operations().push_back(MeasuredOperation{
        "trace.record",
        "one trace record with one text argument",
        [] { setTrace(true); },
        [] {
            ZEL_TRACE(2, "vorn::quorl::zel::SwDownloadActionClient::evaluateState",
                      "SwDownloadActionClient has %s", "SOMETHING_TO_DO");
        },
        [] {
            if (trace_enabled(2) != 0) {
                floorTrace("vorn::quorl::zel::SwDownloadActionClient::evaluateState",
                           "SwDownloadActionClient has %s", "SOMETHING_TO_DO");
            }
        },
        {},
        {},
        {},
        0,
        0,
        0,
        false});
}

}  // namespace zel_bench
