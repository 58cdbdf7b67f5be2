#pragma once

// The simulator's one ordered log: every server call, record, lifecycle step
// and completion, stamped with the time since the run started and the thread
// it happened on. Printed as it happens (readable text or JSON lines) and
// kept, so that expectations can be checked against it afterwards.

#include <atomic>
#include <chrono>
#include <cstdio>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

namespace controller_sim {

enum class OutputFormat { text, json };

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
    /// `out` receives the lines; progress lines are drawn only when
    /// `progressAllowed` (a terminal) and the format is text.
    EventLog(OutputFormat format, std::FILE* out, bool progressAllowed);

    /// Logs an event. Events of the thread that made the log are indented by
    /// its current depth; other threads' (the active objects' workers) by one.
    void emit(const std::string& type, const std::string& text, nlohmann::json fields = {});

    /// Prints a line of text output that is not an event (the summary
    /// table); in JSON it is left out, as the same facts come as events.
    void print(const std::string& line);

    /// Replaces the progress line on a terminal; does nothing elsewhere.
    void progress(const std::string& line);
    void endProgress();
    bool showsProgress() const { return mProgressAllowed; }

    std::vector<Event> events() const;
    OutputFormat format() const { return mFormat; }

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

    const OutputFormat mFormat;
    std::FILE* const mOut;
    const bool mProgressAllowed;
    const std::chrono::steady_clock::time_point mStart;
    const std::thread::id mMainThread;
    std::atomic<int> mDepth{0};
    std::atomic<int> mStep{0};

    mutable std::mutex mMutex;
    std::vector<Event> mEvents;
    std::map<std::thread::id, std::string> mThreadNames;
    bool mProgressShown = false;
};

}  // namespace controller_sim
