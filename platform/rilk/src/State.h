#pragma once

// The process-wide state of the diagnostics stand-in: the trace threshold, the
// messages made but not yet logged, and the sinks. It is made on first use and
// never destroyed, so that records written while the process exits still find
// it.

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "rilk/rilk.h"
#include "standin/rilk/Control.h"

namespace vorn::standin::rilk::detail {

/// A message between its `_msg` and its `_log` call.
struct PendingMessage {
    RecordKind kind = RecordKind::trace;
    int levelOrNumber = 0;
    std::string text;
};

/// Writes "rilk: <text>" as one line on stderr, bypassing every sink.
void warn(const std::string& text);

class State {
public:
    static State& instance();

    State(const State&) = delete;
    State& operator=(const State&) = delete;
    State(State&&) = delete;
    State& operator=(State&&) = delete;

    int traceThreshold() const noexcept { return mTraceThreshold.load(std::memory_order_relaxed); }
    void setTraceThreshold(int level);
    /// Notes a trace_enabled() query that the threshold refused.
    void noteRefused(int level) noexcept;
    int lowestRefusedLevel() const noexcept {
        return mLowestRefused.load(std::memory_order_relaxed);
    }
    void clearRefused() noexcept { mLowestRefused.store(0, std::memory_order_relaxed); }

    /// Keeps `message` under a fresh non-zero handle until take() asks for it.
    rilk_message store(PendingMessage message);
    /// The message stored under `handle`, removed from the table; none for a
    /// handle that was never made, already taken or dropped.
    std::optional<PendingMessage> take(rilk_message handle);

    /// Hands `record` to every sink, one record at a time.
    void write(const Record& record);
    /// False while a record has nowhere to go (stderr sink off, no JSON file,
    /// no sink), so that callers can skip building it. Read without a lock.
    bool hasReaders() const noexcept { return mHasReaders.load(std::memory_order_acquire); }

    SinkId addSink(Sink sink);
    void removeSink(SinkId id);
    void setStderrSink(bool enabled);
    void openJsonFile(const std::string& path);
    void closeJsonFile();

private:
    State();
    ~State() = default;

    /// Empty on success, else what went wrong.
    std::string openJsonFileLocked(const std::string& path);
    void closeJsonFileLocked();
    void writeJsonLocked(const Record& record);
    void updateReadersLocked();

    struct PendingEntry {
        PendingMessage message;
        std::uint64_t serial = 0;  // order of storing: the oldest has the lowest
    };

    std::atomic<int> mTraceThreshold;
    std::atomic<int> mLowestRefused{0};  // 0: none refused
    std::atomic<bool> mHasReaders{true};

    // The messages made but not yet logged, under one lock with the handles.
    std::mutex mPendingMutex;
    std::unordered_map<rilk_message, PendingEntry> mPending;
    std::uint64_t mNextSerial = 0;
    std::uint64_t mDropped = 0;
    rilk_message mNextHandle = 1;
    bool mOverflowReported = false;

    // Where records go, under their own lock.
    std::mutex mSinkMutex;
    std::vector<std::pair<SinkId, Sink>> mSinks;
    SinkId mNextSinkId = 1;
    std::FILE* mJsonFile = nullptr;
    std::string mJsonPath;
    bool mStderrSink = true;
    bool mJsonFailed = false;
};

}  // namespace vorn::standin::rilk::detail
