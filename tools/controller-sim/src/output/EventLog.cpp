#include "output/EventLog.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <utility>

#include "output/EventText.h"
#include "output/JsonOutput.h"
#include "output/PlantUmlOutput.h"
#include "process/Termination.h"
#include "simulated_controller/Files.h"
#include "text/Escape.h"

namespace controller_sim {

using simulated_controller::writeAll;

namespace {

// "+S.SSSSs", the seconds rounded to a tenth of a millisecond, as "%.4f"
// writes them; made by hand, as every line of the text output starts so.
void appendStamp(std::string& line, double seconds) {
    constexpr double kTicksPerSecond = 10'000.0;
    const auto ticks = static_cast<unsigned long long>(std::llround(seconds * kTicksPerSecond));
    char digits[32];
    const char* const end = std::to_chars(digits, digits + sizeof digits, ticks / 10'000ULL).ptr;
    line += '+';
    line.append(digits, static_cast<std::size_t>(end - digits));
    line += '.';
    unsigned long long fraction = ticks % 10'000ULL;
    char four[4];
    for (int i = 3; i >= 0; --i) {
        four[i] = static_cast<char>('0' + fraction % 10U);
        fraction /= 10U;
    }
    line.append(four, sizeof four);
    line += 's';
}

// Appends `text` as the terminal is to show it: printable ASCII but the
// backslash, which most lines are, as it is; anything else through
// escapedControls.
void appendShown(std::string& line, const std::string& text) {
    // Every character looked at, without an early end, so that the loop
    // runs on whole vectors.
    bool plain = true;
    for (const char c : text) {
        plain &= c >= 0x20 && c < 0x7F && c != '\\';
    }
    if (plain) {
        line += text;
    } else {
        line += escapedControls(text);
    }
}

// Appends an event's text and its end of line. The coverage report, whose
// names come from the program's own list, is one line a behaviour, each
// under the first; every other text is one line, its controls escaped.
void appendText(std::string& line, const Event& event) {
    const std::string text = eventText(event.data);
    if (!std::holds_alternative<CoverageEvent>(event.data)) {
        appendShown(line, text);
        line += '\n';
        return;
    }
    const std::string indent(line.size(), ' ');
    std::size_t begin = 0;
    while (begin <= text.size()) {
        const std::size_t end = std::min(text.find('\n', begin), text.size());
        if (begin != 0) {
            line += indent;
        }
        appendShown(line, text.substr(begin, end - begin));
        line += '\n';
        begin = end + 1;
    }
}

}  // namespace

EventLog::EventLog(OutputFormat format, std::FILE* out, ProgressTerminal progress,
                   Verbosity verbosity, std::FILE* events)
    : mFormat(format),
      mOut(out),
      mEvents(events),
      mFlushEachLine(out != nullptr && ::isatty(::fileno(out)) == 1),
      mProgress(progress),
      mVerbosity(verbosity),
      mStart(std::chrono::steady_clock::now()),
      mMainThread(std::this_thread::get_id()) {
    if (mFormat == OutputFormat::plantuml) {
        mDiagram = std::make_unique<PlantUmlOutput>();
        writeLocked(PlantUmlOutput::begin());
    }
}

EventLog::~EventLog() = default;

double EventLog::now() const {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - mStart).count();
}

bool EventLog::shownAsText(const Event& event) const {
    const EventType type = event.type();
    if (type == EventType::start) {
        return false;  // the stream's header, for tools
    }
    const auto* expectation = std::get_if<ExpectationEvent>(&event.data);
    const bool held = expectation != nullptr && expectation->state == ExpectationEvent::State::held;
    const bool failure =
        type == EventType::result || (expectation != nullptr && !held &&
                                      expectation->state != ExpectationEvent::State::notCheckable);
    switch (mVerbosity) {
        case Verbosity::quiet:
            return failure || type == EventType::coverage;  // asked for by --coverage
        case Verbosity::normal:
            return !held;
        case Verbosity::verbose:
            return true;
    }
    return true;
}

void EventLog::nameThreadLocked(Event& event) {
    if (event.onMain) {
        event.thread = "main";
        return;
    }
    if (onStopThread()) {
        event.thread = "signal";  // the stop's last event
        return;
    }
    // Every other thread of the simulator is an active object's worker.
    const auto found =
        mWorkers.emplace(std::this_thread::get_id(), static_cast<int>(mWorkers.size()) + 1).first;
    event.worker = found->second;
    event.thread = "ao-" + std::to_string(event.worker);
}

void EventLog::clearProgressLocked() {
    if (mProgressShown > 0) {
        writeProgressLocked(mProgress.dumb ? "\r" + std::string(mProgressShown, ' ') + "\r"
                                           : "\r\033[K");
        mProgressShown = 0;
    }
}

// The progress line is a view, not output: a terminal that takes no more of
// it loses the line, not the run.
void EventLog::writeProgressLocked(const std::string& text) const {
    writeAll(mProgress.fd, text.data(), text.size());
}

void EventLog::writeLocked(const std::string& text) {
    if (mWriteError != 0) {
        return;
    }
    errno = 0;
    if (std::fwrite(text.data(), 1, text.size(), mOut) != text.size() || std::ferror(mOut) != 0) {
        failedLocked();
        return;
    }
    if (mFlushEachLine) {
        flushLocked();
    }
}

void EventLog::flushLocked() {
    if (mWriteError != 0) {
        return;
    }
    errno = 0;
    if (std::fflush(mOut) != 0 || std::ferror(mOut) != 0) {
        failedLocked();
    }
}

void EventLog::failedLocked() {
    const int error = errno != 0 ? errno : EIO;
    if (error == EPIPE && stoppingSignal() == 0) {
        endOnClosedPipe();
    }
    mWriteError = error;
}

void EventLog::setStep(int step) {
    mStep.store(step);
    const std::unique_lock<std::mutex> lock = lockForOutput();
    flushLocked();
}

void EventLog::flush() {
    const std::unique_lock<std::mutex> lock = lockForOutput();
    flushLocked();
}

// Once a stop is under way, the run's threads write nothing more: the stop's
// own last event ends the output.
std::unique_lock<std::mutex> EventLog::lockForOutput() const {
    std::unique_lock<std::mutex> lock(mMutex);
    if (stoppingSignal() != 0) {
        lock.unlock();
        holdIfStopped();
        lock.lock();
    }
    return lock;
}

int EventLog::finish() {
    const std::unique_lock<std::mutex> lock = lockForOutput();
    clearProgressLocked();
    if (mDiagram) {
        writeLocked(mDiagram->end());
        mDiagram.reset();
    }
    flushLocked();
    return mWriteError;
}

int EventLog::writeError() const {
    const std::lock_guard<std::mutex> lock(mMutex);
    return mWriteError;
}

int EventLog::eventsWriteError() const {
    const std::lock_guard<std::mutex> lock(mMutex);
    return mEventsError;
}

bool EventLog::resultWritten() const {
    const std::lock_guard<std::mutex> lock(mMutex);
    return mResultWritten;
}

void EventLog::emit(EventData data) {
    // A worker's events happen inside the step that posted to it.
    constexpr int kWorkerDepth = 1;
    const bool onMain = std::this_thread::get_id() == mMainThread;
    Event event;
    event.onMain = onMain;
    event.depth = onMain ? mDepth.load() : kWorkerDepth;
    event.step = mStep.load();
    event.data = std::move(data);
    const EventType type = event.type();

    const std::unique_lock<std::mutex> lock = lockForOutput();
    // Taken under the lock, so that the times of the kept events only grow.
    event.seconds = now();
    nameThreadLocked(event);
    mResultWritten = mResultWritten || type == EventType::result;
    if (mWatcher) {
        mWatcher(event);
    }
    if (mFormat == OutputFormat::text && shownAsText(event)) {
        clearProgressLocked();
        mLine.clear();
        appendStamp(mLine, event.seconds);
        mLine += ' ';
        mLine += event.thread;
        mLine.append(event.thread.size() < 5 ? 6 - event.thread.size() : 1, ' ');
        mLine.append(static_cast<std::size_t>(event.depth) * 2U, ' ');
        appendText(mLine, event);
        writeLocked(mLine);
    } else if (mDiagram) {
        writeLocked(mDiagram->lines(event));
    } else if (mFormat == OutputFormat::json) {
        writeLocked(jsonLine(event));
    }
    // A reader sees at once what a long wait or a crash would hold back: the
    // plug-in about to be loaded, an install's progress.
    if (type == EventType::load || type == EventType::progress) {
        flushLocked();
    }
    if (mEvents != nullptr) {
        // The reader is the suite; it reads to the end, so a failed write
        // means it is gone, and the run's own output goes on.
        const std::string line = jsonLine(event);
        errno = 0;
        if (std::fputs(line.c_str(), mEvents) < 0 || std::fflush(mEvents) != 0) {
            std::clearerr(mEvents);
            if (mEventsError == 0) {
                mEventsError = errno != 0 ? errno : EIO;
            }
        }
    }
}

void EventLog::watch(std::function<void(const Event&)> watcher) {
    const std::lock_guard<std::mutex> lock(mMutex);
    mWatcher = std::move(watcher);
}

void EventLog::print(const std::string& line) {
    const std::unique_lock<std::mutex> lock = lockForOutput();
    clearProgressLocked();
    if (mFormat == OutputFormat::text && mVerbosity != Verbosity::quiet) {
        mLine.clear();
        appendShown(mLine, line);
        mLine += '\n';
        writeLocked(mLine);
    }
}

void EventLog::progress(const std::string& file, std::uint64_t done, std::uint64_t total) {
    if (mFormat == OutputFormat::json) {
        emit(ProgressEvent{file, done, total});
    }
    if (!drawsProgress()) {
        return;
    }
    const std::unique_lock<std::mutex> lock = lockForOutput();
    const auto now = std::chrono::steady_clock::now();
    if (!mProgressRunning) {
        mProgressRunning = true;
        mProgressStart = now;
    }
    const double seconds = std::chrono::duration<double>(now - mProgressStart).count();
    // Read at every redraw, so that a resized terminal gets lines that fit.
    const std::string line =
        progressLine(escapedControls(file), done, total, seconds, terminalColumns(mProgress.fd));
    if (mProgress.dumb) {
        // No erase sequence: spaces cover what a longer line left.
        const std::size_t cover = mProgressShown > line.size() ? mProgressShown - line.size() : 0;
        writeProgressLocked("\r" + line + std::string(cover, ' '));
    } else {
        writeProgressLocked("\r\033[K" + line);
    }
    mProgressShown = std::max<std::size_t>(line.size(), 1);
}

void EventLog::endProgress() {
    const std::unique_lock<std::mutex> lock = lockForOutput();
    clearProgressLocked();
    mProgressRunning = false;
}

}  // namespace controller_sim
