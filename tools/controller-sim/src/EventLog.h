#pragma once

// The simulator's one ordered log: every server call, record, lifecycle step
// and completion, stamped with the time since the run started and the thread
// it happened on. Printed as it happens (readable text or JSON lines) and
// shown to one observer, which keeps what the expectations need; the events
// themselves are not kept, so a long run takes no more memory than a short one.

#include <atomic>
#include <chrono>
#include <cstdio>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <string>

#include <thread>
#include <utility>
#include <vector>
#include "ProgressLine.h"

namespace controller_sim {

class PlantUmlOutput;

/// `text` with control characters (U+0000..U+001F, U+007F..U+009F) written
/// as \xHH or \u00HH, so that a scenario's text cannot steer the terminal.
std::string escapedControls(const std::string& text);

enum class OutputFormat { text, json, plantuml };

/// Follows a stream of texts for a list of expected ones that must come in
/// this order, each after the one before; keeps only how far it got.
class InOrder {
public:
    using Match = bool (*)(const std::string& text, const std::string& expected);
    InOrder(std::vector<std::string> expected, Match match)
        : mExpected(std::move(expected)), mMatch(match) {}

    void offer(const std::string& text) {
        if (mFound < mExpected.size() && mMatch(text, mExpected[mFound])) {
            ++mFound;
        }
    }
    /// How many of the expected texts came, in order.
    std::size_t found() const { return mFound; }

private:
    std::vector<std::string> mExpected;
    Match mMatch;
    std::size_t mFound = 0;
};

// NOLINTNEXTLINE(bugprone-exception-escape): only nlohmann::json invariant checks could throw here
struct Event {
    double seconds = 0;
    std::string thread;  // "main", "ao-1", ...
    std::string type;    // "call", "record", "framework", "step", "completion", ...
    int depth = 0;
    int step = 0;  // 0: outside any step
    std::string text;
    nlohmann::json fields;  // the type's own data, for JSON output
};

class EventLog {
public:
    /// `out` receives the lines; the progress line of a long install is
    /// drawn on `progress` (none: not drawn), whatever the format.
    EventLog(OutputFormat format, std::FILE* out, ProgressTerminal progress = {});
    ~EventLog();
    EventLog(const EventLog&) = delete;
    EventLog& operator=(const EventLog&) = delete;
    EventLog(EventLog&&) = delete;
    EventLog& operator=(EventLog&&) = delete;

    /// Logs an event. Events of the thread that made the log are indented by
    /// its current depth; other threads' (the active objects' workers) by one.
    void emit(const std::string& type, const std::string& text, nlohmann::json fields = {});

    /// Prints a line of text output that is not an event (the summary
    /// table); in JSON and PlantUML it is left out, as the same facts come
    /// as events.
    void print(const std::string& line);

    /// Draws the progress line again, or for the first time since
    /// endProgress(): `done` of `total` bytes of `file`.
    void progress(const std::string& file, std::uint64_t done, std::uint64_t total);
    void endProgress();
    bool showsProgress() const { return mProgress.fd >= 0; }

    /// Sees every event after it is printed, under the log's lock, in order.
    void setObserver(std::function<void(const Event&)> observer);
    OutputFormat format() const { return mFormat; }

    /// Flushes the output; returns the errno of the first write that failed
    /// (0: every line was written). After a failed write nothing more is
    /// written. A write into a closed pipe does not come back: the run ends
    /// quietly by endOnClosedPipe().
    int finish();
    int writeError() const;

    /// The step that the main thread's events belong to (0: none).
    void setStep(int step) { mStep.store(step); }
    int step() const { return mStep.load(); }

    /// Raises the main thread's indentation while it exists.
    class Nested {
    public:
        explicit Nested(EventLog& log) : mLog(log) { ++mLog.mDepth; }
        ~Nested() { --mLog.mDepth; }
        Nested(const Nested&) = delete;
        Nested& operator=(const Nested&) = delete;
        Nested(Nested&&) = delete;
        Nested& operator=(Nested&&) = delete;

    private:
        EventLog& mLog;
    };

    /// Seconds since the log was made.
    double now() const;

private:
    std::string threadNameLocked(std::thread::id id);
    void clearProgressLocked();
    void writeLocked(const std::string& text);
    void writeProgressLocked(const std::string& text) const;

    const OutputFormat mFormat;
    std::FILE* const mOut;
    const ProgressTerminal mProgress;
    const std::chrono::steady_clock::time_point mStart;
    const std::thread::id mMainThread;
    std::atomic<int> mDepth{0};
    std::atomic<int> mStep{0};

    mutable std::mutex mMutex;
    std::function<void(const Event&)> mObserver;
    std::unique_ptr<PlantUmlOutput> mDiagram;  // OutputFormat::plantuml
    int mWriteError = 0;
    std::map<std::thread::id, std::string> mThreadNames;
    std::size_t mProgressShown = 0;  // the length of the line drawn (0: none)
    std::chrono::steady_clock::time_point mProgressStart;
    bool mProgressRunning = false;  // between the first progress() and endProgress()
};

}  // namespace controller_sim
