#pragma once

// The simulator's one ordered log: every server call, record, lifecycle step
// and completion, stamped with the time since the run started and the thread
// it happened on. Printed as it happens (readable text, JSON lines or a
// diagram) and shown to one observer, which keeps what the expectations
// need; the events themselves are not kept, so a long run takes no more
// memory than a short one.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "event/Event.h"
#include "output/Format.h"
#include "output/ProgressLine.h"

namespace controller_sim {

class PlantUmlOutput;

class EventLog {
public:
    /// `out` receives the lines; the progress line of a long install is
    /// drawn on `progress` (none: not drawn), whatever the format, unless the
    /// verbosity is quiet; JSON lines carry it as `progress` events.
    /// `events`, when given, receives every event as a JSON line as well,
    /// whatever the format (a suite reads a run's events from there).
    EventLog(OutputFormat format, std::FILE* out, ProgressTerminal progress = {},
             Verbosity verbosity = Verbosity::normal, std::FILE* events = nullptr);
    ~EventLog();
    EventLog(const EventLog&) = delete;
    EventLog& operator=(const EventLog&) = delete;
    EventLog(EventLog&&) = delete;
    EventLog& operator=(EventLog&&) = delete;

    /// Logs an event. Events of the thread that made the log are indented by
    /// its current depth; other threads' (the active objects' workers) by one.
    /// Each sink renders it itself: the text output its text, escaped there.
    void emit(EventData data);

    /// Shows every event from now on, in the log's order, to `watcher` (the
    /// run's coverage); it runs under the log's lock and must not emit.
    void watch(std::function<void(const Event&)> watcher);

    /// Prints a line of text output that is not an event (the summary
    /// table); in JSON and PlantUML it is left out, as the same facts come
    /// as events.
    void print(const std::string& line);

    /// Draws the progress line again, or for the first time since
    /// endProgress(): `done` of `total` bytes of `file`; in JSON, also writes
    /// it as a `progress` event.
    void progress(const std::string& file, std::uint64_t done, std::uint64_t total);
    void endProgress();
    bool showsProgress() const { return drawsProgress() || mFormat == OutputFormat::json; }

    OutputFormat format() const { return mFormat; }

    /// Flushes the output; returns the errno of the first write that failed
    /// (0: every line was written). After a failed write nothing more is
    /// written. A write into a closed pipe does not come back: the run ends
    /// quietly by endOnClosedPipe(). Once a signal's stop is under way, every
    /// thread but the one writing the stop's last event is held here and in
    /// the other writers (holdIfStopped()).
    int finish();
    int writeError() const;
    /// The errno of the first write to `events` that failed (0: none).
    int eventsWriteError() const;
    /// Whether a `result` event was logged: the run's verdict is out.
    bool resultWritten() const;

    /// The step that the main thread's events belong to (0: none). The
    /// output is flushed here, once a step, or after every line on a
    /// terminal, where a reader watches it.
    void setStep(int step);
    /// Writes out what is buffered, before the run waits on something that
    /// may take long (an install), so that a reader sees what
    /// led up to it.
    void flush();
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
    std::unique_lock<std::mutex> lockForOutput() const;
    bool shownAsText(const Event& event) const;
    void nameThreadLocked(Event& event);
    void clearProgressLocked();
    void writeLocked(const std::string& text);
    void flushLocked();
    void failedLocked();
    void writeProgressLocked(const std::string& text) const;

    const OutputFormat mFormat;
    std::FILE* const mOut;
    std::FILE* const mEvents;
    const bool mFlushEachLine;
    bool drawsProgress() const { return mProgress.fd >= 0 && mVerbosity != Verbosity::quiet; }

    const ProgressTerminal mProgress;
    const Verbosity mVerbosity;
    const std::chrono::steady_clock::time_point mStart;
    const std::thread::id mMainThread;
    std::atomic<int> mDepth{0};
    std::atomic<int> mStep{0};

    mutable std::mutex mMutex;
    std::unique_ptr<PlantUmlOutput> mDiagram;  // OutputFormat::plantuml
    std::function<void(const Event&)> mWatcher;
    int mWriteError = 0;
    int mEventsError = 0;
    bool mResultWritten = false;
    std::map<std::thread::id, int> mWorkers;  // each worker's number, from 1
    std::string mLine;                        // the text line being made, kept for its capacity
    std::size_t mProgressShown = 0;           // the length of the line drawn (0: none)
    std::chrono::steady_clock::time_point mProgressStart;
    bool mProgressRunning = false;  // between the first progress() and endProgress()
};

}  // namespace controller_sim
