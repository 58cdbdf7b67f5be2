#include "State.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <stdexcept>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "standin/lang/Control.h"

namespace vorn::standin::rilk::detail {
namespace {

constexpr const char* traceLevelVariable = "RILK_TRACE_LEVEL";
constexpr const char* jsonFileVariable = "RILK_JSON_FILE";

// Set while this thread is inside a sink, so that a sink writing a record
// itself is reported instead of deadlocking on the sink lock.
thread_local bool tInSink = false;

int thresholdFromEnvironment() {
    const char* value = std::getenv(traceLevelVariable);
    if (value == nullptr || *value == '\0') {
        return defaultTraceThreshold;
    }
    errno = 0;
    char* end = nullptr;
    const long level = std::strtol(value, &end, 10);
    if (errno != 0 || end == value || *end != '\0' || level < 0 || level > INT_MAX) {
        warn(std::string(traceLevelVariable) + "=\"" + value +
             "\" is not a trace threshold; it takes a whole number, 0 (tracing off) or more. "
             "Keeping the default threshold " +
             std::to_string(defaultTraceThreshold) + ".");
        return defaultTraceThreshold;
    }
    return static_cast<int>(level);
}

// What a file that is not a regular one is, for a message.
const char* fileTypeName(mode_t mode) {
    if (S_ISFIFO(mode)) {
        return "a FIFO";
    }
    if (S_ISCHR(mode)) {
        return "a character device";
    }
    if (S_ISBLK(mode)) {
        return "a block device";
    }
    if (S_ISDIR(mode)) {
        return "a directory";
    }
    if (S_ISSOCK(mode)) {
        return "a socket";
    }
    return "not a regular file";
}

// Opens `path` for appending, creating it, as a regular file only. The open
// does not block, so that a FIFO without a reader is refused instead of
// holding up the process. Empty on success (then `file` is set), else what
// went wrong and what to do.
std::string openRegularForAppending(const std::string& path, std::FILE*& file) {
    const std::string named = "the JSON record file \"" + path + "\"";
    const int fd = ::open(path.c_str(),
                          O_WRONLY | O_APPEND | O_CREAT | O_NONBLOCK | O_NOCTTY | O_CLOEXEC, 0644);
    if (fd < 0) {
        const int error = errno;
        struct stat status {};
        if ((error == ENXIO || error == EISDIR) && ::stat(path.c_str(), &status) == 0) {
            return named + " is " + fileTypeName(status.st_mode) +
                   ", not a regular file; name a regular file or a path that does not exist yet";
        }
        return "cannot open " + named + " for appending: " + std::strerror(error) +
               "; check that its directory exists and is writable";
    }
    struct stat status {};
    if (::fstat(fd, &status) != 0) {
        const int error = errno;
        ::close(fd);
        return "cannot examine " + named + ": " + std::strerror(error);
    }
    if (!S_ISREG(status.st_mode)) {
        ::close(fd);
        return named + " is " + fileTypeName(status.st_mode) +
               ", not a regular file; name a regular file or a path that does not exist yet";
    }
    // The flag only kept the open from blocking; writes to a regular file never
    // block, so whether it is cleared changes nothing else.
    ::fcntl(fd, F_SETFL, O_APPEND);
    file = ::fdopen(fd, "a");
    if (file == nullptr) {
        const int error = errno;
        ::close(fd);
        return "cannot open " + named + " for appending: " + std::strerror(error);
    }
    return {};
}

}  // namespace

// A warning shows values from the environment; their control characters
// never reach the terminal.
void warn(const std::string& text) {
    const std::string line = "rilk: " + vorn::standin::lang::printable(text) + "\n";
    std::fwrite(line.data(), 1, line.size(), stderr);
}

State& State::instance() {
    // Never destroyed: records may still be written from static destructors.
    static State* const state = new State;
    return *state;
}

State::State() : mTraceThreshold(thresholdFromEnvironment()) {
    const char* jsonPath = std::getenv(jsonFileVariable);
    if (jsonPath != nullptr && *jsonPath != '\0') {
        const std::string failure = openJsonFileLocked(jsonPath);
        if (!failure.empty()) {
            warn(failure + " (named by " + jsonFileVariable +
                 "); records go to stderr (and to the sinks a host adds) only.");
        }
    }
}

void State::setTraceThreshold(int level) {
    if (level < 0) {
        throw std::invalid_argument("rilk: setTraceThreshold(" + std::to_string(level) +
                                    "): the threshold is 0 (tracing off) or more");
    }
    mTraceThreshold.store(level, std::memory_order_relaxed);
}

void State::noteRefused(int level) noexcept {
    if (level < 1) {
        return;  // level 0 and below are never enabled, whatever the threshold
    }
    int lowest = mLowestRefused.load(std::memory_order_relaxed);
    while ((lowest == 0 || level < lowest) &&
           !mLowestRefused.compare_exchange_weak(lowest, level, std::memory_order_relaxed)) {
    }
}

rilk_message State::store(PendingMessage message) {
    std::string dropWarning;
    rilk_message handle = 0;
    {
        std::lock_guard<std::mutex> lock(mPendingMutex);
        // 0 is never a handle; after a wrap, skip handles that are still pending.
        do {
            handle = mNextHandle++;
        } while (handle == 0 || mPending.count(handle) != 0);

        if (mPending.size() >= maxPendingMessages) {
            // Only a caller that forgets its _log calls gets here, so a scan
            // for the oldest is cheap enough.
            const auto oldest = std::min_element(
                mPending.begin(), mPending.end(),
                [](const auto& a, const auto& b) { return a.second.serial < b.second.serial; });
            ++mDropped;
            // Once per overflow, so that a runaway caller cannot flood stderr.
            if (!mOverflowReported) {
                mOverflowReported = true;
                dropWarning = std::to_string(maxPendingMessages) +
                              " messages are waiting for their _log call; dropped the oldest, "
                              "handle " +
                              std::to_string(oldest->first) + " (\"" + oldest->second.message.text +
                              "\"), " + std::to_string(mDropped) +
                              " dropped so far, and not reporting further drops until one is "
                              "logged. Every rilk_*_msg/_event needs its _log call.";
            }
            mPending.erase(oldest);
        }
        mPending.emplace(handle, PendingEntry{std::move(message), mNextSerial++});
    }
    if (!dropWarning.empty()) {
        warn(dropWarning);
    }
    return handle;
}

std::optional<PendingMessage> State::take(rilk_message handle) {
    std::lock_guard<std::mutex> lock(mPendingMutex);
    const auto found = mPending.find(handle);
    if (found == mPending.end()) {
        return std::nullopt;
    }
    PendingMessage message = std::move(found->second.message);
    mPending.erase(found);
    mOverflowReported = false;
    return message;
}

void State::write(const Record& record) {
    if (tInSink) {
        warn("a sink wrote a record itself, which sinks must not do; dropped: " +
             formatLine(record));
        return;
    }
    std::lock_guard<std::mutex> lock(mSinkMutex);
    tInSink = true;
    struct LeaveSink {
        ~LeaveSink() { tInSink = false; }
    } leaveSink;

    if (mStderrSink) {
        const std::string line = formatLine(record) + "\n";
        std::fwrite(line.data(), 1, line.size(), stderr);
    }
    writeJsonLocked(record);
    for (const auto& [id, sink] : mSinks) {
        // Records come through C calls, which no exception may leave; a failing
        // sink is reported and the record still reaches the others.
        try {
            sink(record);
        } catch (const std::exception& error) {
            warn("sink " + std::to_string(id) + " failed on a record: " + error.what());
        } catch (...) {
            warn("sink " + std::to_string(id) + " failed on a record with an unknown exception");
        }
    }
}

SinkId State::addSink(Sink sink) {
    if (!sink) {
        throw std::invalid_argument("rilk: addSink was given an empty sink");
    }
    std::lock_guard<std::mutex> lock(mSinkMutex);
    const SinkId id = mNextSinkId++;
    mSinks.emplace_back(id, std::move(sink));
    updateReadersLocked();
    return id;
}

void State::removeSink(SinkId id) {
    std::lock_guard<std::mutex> lock(mSinkMutex);
    for (auto it = mSinks.begin(); it != mSinks.end(); ++it) {
        if (it->first == id) {
            mSinks.erase(it);
            updateReadersLocked();
            return;
        }
    }
    throw std::invalid_argument("rilk: removeSink(" + std::to_string(id) +
                                "): no such sink; it was never added or is already removed");
}

void State::setStderrSink(bool enabled) {
    std::lock_guard<std::mutex> lock(mSinkMutex);
    mStderrSink = enabled;
    updateReadersLocked();
}

void State::updateReadersLocked() {
    mHasReaders.store(mStderrSink || mJsonFile != nullptr || !mSinks.empty(),
                      std::memory_order_release);
}

void State::openJsonFile(const std::string& path) {
    std::lock_guard<std::mutex> lock(mSinkMutex);
    const std::string failure = openJsonFileLocked(path);
    if (!failure.empty()) {
        throw std::runtime_error("rilk: " + failure);
    }
}

void State::closeJsonFile() {
    std::lock_guard<std::mutex> lock(mSinkMutex);
    closeJsonFileLocked();
}

std::string State::openJsonFileLocked(const std::string& path) {
    std::FILE* file = nullptr;
    std::string failure = openRegularForAppending(path, file);
    if (!failure.empty()) {
        return failure;
    }
    closeJsonFileLocked();
    mJsonFile = file;
    mJsonPath = path;
    mJsonFailed = false;
    updateReadersLocked();
    return {};
}

void State::closeJsonFileLocked() {
    if (mJsonFile == nullptr) {
        return;
    }
    if (std::fclose(mJsonFile) != 0) {
        const int error = errno;
        warn("closing the JSON record file \"" + mJsonPath + "\" failed: " + std::strerror(error) +
             "; its last records may be missing");
    }
    mJsonFile = nullptr;
    mJsonPath.clear();
    updateReadersLocked();
}

void State::writeJsonLocked(const Record& record) {
    if (mJsonFile == nullptr) {
        return;
    }
    const std::string line = toJson(record) + "\n";
    // Flushed per record, so that the file is complete whenever the process ends.
    if (std::fwrite(line.data(), 1, line.size(), mJsonFile) != line.size() ||
        std::fflush(mJsonFile) != 0) {
        const int error = errno;
        if (!mJsonFailed) {
            warn("writing to the JSON record file \"" + mJsonPath + "\" failed: " +
                 std::strerror(error) + "; records are missing from it from now on");
        }
        mJsonFailed = true;
    }
}

}  // namespace vorn::standin::rilk::detail
