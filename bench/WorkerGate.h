#pragma once

// Holds the workers that pass it until released, so that the posts queued
// behind them find their worker busy and wake nobody. The benchmark closes
// the gate, posts something that passes it, and waits until every worker it
// posted to is inside.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>

namespace zel_bench {

class WorkerGate {
public:
    void close() {
        const std::lock_guard<std::mutex> lock(mMutex);
        mOpen = false;
    }
    void release() {
        {
            const std::lock_guard<std::mutex> lock(mMutex);
            mOpen = true;
        }
        mOpened.notify_all();
    }
    /// Called on a worker: returns once the gate is open.
    void pass() {
        mInside.fetch_add(1, std::memory_order_release);
        std::unique_lock<std::mutex> lock(mMutex);
        // A benchmark that died without releasing must not hang the worker for ever.
        mOpened.wait_for(lock, std::chrono::seconds(60), [this] { return mOpen; });
        mInside.fetch_sub(1, std::memory_order_release);
    }
    /// The workers waiting in pass() now.
    int inside() const { return mInside.load(std::memory_order_acquire); }

private:
    std::mutex mMutex;
    std::condition_variable mOpened;
    bool mOpen = true;
    std::atomic<int> mInside{0};
};

}  // namespace zel_bench
