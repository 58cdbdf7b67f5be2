#pragma once

// The simulator's one ordered log: every server call, record, lifecycle step
// and completion, stamped with the time since the run started and the thread
// it happened on. Printed as it happens (readable text or JSON lines) and
// shown to one observer, which keeps what the expectations need; the events
// themselves are not kept, so a long run takes no more memory than a short one.

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>
#include "output/ProgressLine.h"

namespace controller_sim {

class PlantUmlOutput;

/// `text` with control characters (U+0000..U+001F, U+007F..U+009F) written
/// as \xHH or \u00HH, so that a scenario's text cannot steer the terminal.
std::string escapedControls(const std::string& text);

enum class OutputFormat { text, json, plantuml };

/// How much of the run the text output shows; JSON lines always carry every
/// event. The verdict never depends on it.
enum class Verbosity {
    quiet,   // the result and what failed
    normal,  // every event but the expectations that hold
    verbose  // every event, every expectation
};

/// The version of the JSON event stream's schema, in its first line.
inline constexpr int kEventSchemaVersion = 1;

/// A call's argument or result as written ("\"swdl.kpg\"", "7", "true") as a
/// typed JSON value: a string without its quotes, a number, a boolean; any
/// other text stays a string.
nlohmann::json typedValue(const std::string& written);
/// A call's argument list as written ("\"a, b\", 7, true") as a JSON array
/// of typed values.
nlohmann::json typedArguments(const std::string& written);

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

/// Follows a stream of texts for expected ones that must come in order, an
/// entry that never comes not stopping the ones after it: each entry holds
/// when it comes after the last entry before it that held. Keeps only which
/// entries each matching text matched.
class Sequence {
public:
    using Match = bool (*)(const std::string& text, const std::string& expected);
    Sequence(std::vector<std::string> expected, Match match)
        : mExpected(std::move(expected)), mMatch(match) {}

    void offer(const std::string& text) {
        std::vector<std::size_t> matched;
        for (std::size_t i = 0; i < mExpected.size(); ++i) {
            if (mMatch(text, mExpected[i])) {
                matched.push_back(i);
            }
        }
        if (!matched.empty()) {
            mMatches.push_back(std::move(matched));
        }
    }
    /// For each expected entry, whether it came in order.
    std::vector<bool> held() const {
        std::vector<bool> held(mExpected.size(), false);
        std::size_t from = 0;
        for (std::size_t i = 0; i < mExpected.size(); ++i) {
            for (std::size_t at = from; at < mMatches.size(); ++at) {
                const auto& matched = mMatches[at];
                if (std::find(matched.begin(), matched.end(), i) != matched.end()) {
                    held[i] = true;
                    from = at + 1;
                    break;
                }
            }
        }
        return held;
    }
    const std::vector<std::string>& expected() const { return mExpected; }

private:
    std::vector<std::string> mExpected;
    Match mMatch;
    std::vector<std::vector<std::size_t>> mMatches;
};

/// Follows a stream of texts for ones that must not come; keeps the first
/// text that matched each.
class Absence {
public:
    using Match = bool (*)(const std::string& text, const std::string& expected);
    Absence(std::vector<std::string> absent, Match match)
        : mAbsent(std::move(absent)), mMatch(match), mFirst(mAbsent.size()) {}

    void offer(const std::string& text) {
        for (std::size_t i = 0; i < mAbsent.size(); ++i) {
            if (!mFirst[i] && mMatch(text, mAbsent[i])) {
                mFirst[i] = text;
            }
        }
    }
    const std::vector<std::string>& absent() const { return mAbsent; }
    /// For each entry, the first text that matched it, if one did.
    const std::vector<std::optional<std::string>>& first() const { return mFirst; }

private:
    std::vector<std::string> mAbsent;
    Match mMatch;
    std::vector<std::optional<std::string>> mFirst;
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
    /// drawn on `progress` (none: not drawn), whatever the format, unless the
    /// verbosity is quiet; JSON lines carry it as `progress` events.
    EventLog(OutputFormat format, std::FILE* out, ProgressTerminal progress = {},
             Verbosity verbosity = Verbosity::normal);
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
    /// endProgress(): `done` of `total` bytes of `file`; in JSON, also writes
    /// it as a `progress` event.
    void progress(const std::string& file, std::uint64_t done, std::uint64_t total);
    void endProgress();
    bool showsProgress() const { return drawsProgress() || mFormat == OutputFormat::json; }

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
    bool shownAsText(const Event& event) const;
    std::string threadNameLocked(std::thread::id id);
    void clearProgressLocked();
    void writeLocked(const std::string& text);
    void writeProgressLocked(const std::string& text) const;

    const OutputFormat mFormat;
    std::FILE* const mOut;
    bool drawsProgress() const { return mProgress.fd >= 0 && mVerbosity != Verbosity::quiet; }

    const ProgressTerminal mProgress;
    const Verbosity mVerbosity;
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
