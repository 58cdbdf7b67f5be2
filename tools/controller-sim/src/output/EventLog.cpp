#include "output/EventLog.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <utility>

#include "output/PlantUmlOutput.h"
#include "run/Termination.h"

namespace controller_sim {

std::string escapedControls(const std::string& text) {
    std::string escaped;
    escaped.reserve(text.size());
    char code[8];
    for (std::size_t at = 0; at < text.size(); ++at) {
        const auto c = static_cast<unsigned char>(text[at]);
        if (c < 0x20U || c == 0x7FU) {
            std::snprintf(code, sizeof code, "\\x%02x", c);
            escaped += code;
        } else if (c == 0xC2U && at + 1 < text.size() &&
                   static_cast<unsigned char>(text[at + 1]) >= 0x80U &&
                   static_cast<unsigned char>(text[at + 1]) <= 0x9FU) {
            std::snprintf(code, sizeof code, "\\u%04x",
                          static_cast<unsigned>(static_cast<unsigned char>(text[++at])));
            escaped += code;
        } else {
            escaped += static_cast<char>(c);
        }
    }
    return escaped;
}

nlohmann::json typedValue(const std::string& written) {
    if (written == "true" || written == "false") {
        return written == "true";
    }
    if (written.size() >= 2 && written.front() == '"' && written.back() == '"') {
        return written.substr(1, written.size() - 2);
    }
    const bool negative = !written.empty() && written.front() == '-';
    const std::string digits = negative ? written.substr(1) : written;
    if (!digits.empty() && digits.size() <= 18 &&
        digits.find_first_not_of("0123456789") == std::string::npos) {
        return std::stoll(written);
    }
    return written;
}

nlohmann::json typedArguments(const std::string& written) {
    nlohmann::json arguments = nlohmann::json::array();
    if (written.empty()) {
        return arguments;
    }
    std::string current;
    bool quoted = false;
    for (std::size_t at = 0; at < written.size(); ++at) {
        const char c = written[at];
        if (c == '"') {
            quoted = !quoted;
        }
        if (!quoted && c == ',' && at + 1 < written.size() && written[at + 1] == ' ') {
            arguments.push_back(typedValue(current));
            current.clear();
            ++at;
            continue;
        }
        current += c;
    }
    arguments.push_back(typedValue(current));
    return arguments;
}

EventLog::EventLog(OutputFormat format, std::FILE* out, ProgressTerminal progress,
                   Verbosity verbosity)
    : mFormat(format),
      mOut(out),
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

namespace {

// The boolean `key` of an event's fields; `otherwise` when it has none.
bool flag(const nlohmann::json& fields, const char* key, bool otherwise) {
    if (!fields.is_object() || !fields.contains(key)) {
        return otherwise;
    }
    return fields.at(key) == nlohmann::json(true);
}

}  // namespace

bool EventLog::shownAsText(const Event& event) const {
    if (event.type == "start") {
        return false;  // the stream's header, for tools
    }
    const bool expectation = event.type == "expectation";
    const bool held = expectation && flag(event.fields, "held", false);
    const bool failure =
        event.type == "result" || (expectation && !held && flag(event.fields, "checkable", true));
    switch (mVerbosity) {
        case Verbosity::quiet:
            return failure;
        case Verbosity::normal:
            return !held;
        case Verbosity::verbose:
            return true;
    }
    return true;
}

std::string EventLog::threadNameLocked(std::thread::id id) {
    if (id == mMainThread) {
        return "main";
    }
    auto found = mThreadNames.find(id);
    if (found == mThreadNames.end()) {
        // Every other thread of the simulator is an active object's worker.
        found = mThreadNames.emplace(id, "ao-" + std::to_string(mThreadNames.size() + 1)).first;
    }
    return found->second;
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
    std::size_t done = 0;
    while (done < text.size()) {
        const ssize_t written = ::write(mProgress.fd, text.data() + done, text.size() - done);
        if (written < 0 && errno == EINTR) {
            continue;
        }
        if (written <= 0) {
            return;
        }
        done += static_cast<std::size_t>(written);
    }
}

void EventLog::writeLocked(const std::string& text) {
    if (mWriteError != 0) {
        return;
    }
    errno = 0;
    if (std::fputs(text.c_str(), mOut) < 0 || std::fflush(mOut) != 0 || std::ferror(mOut) != 0) {
        const int error = errno != 0 ? errno : EIO;
        if (error == EPIPE) {
            endOnClosedPipe();
        }
        mWriteError = error;
    }
}

void EventLog::setObserver(std::function<void(const Event&)> observer) {
    const std::lock_guard<std::mutex> lock(mMutex);
    mObserver = std::move(observer);
}

int EventLog::finish() {
    const std::lock_guard<std::mutex> lock(mMutex);
    clearProgressLocked();
    if (mDiagram) {
        writeLocked(mDiagram->end());
        mDiagram.reset();
    }
    writeLocked("");
    return mWriteError;
}

int EventLog::writeError() const {
    const std::lock_guard<std::mutex> lock(mMutex);
    return mWriteError;
}

void EventLog::emit(const std::string& type, const std::string& text, nlohmann::json fields) {
    // A worker's events happen inside the step that posted to it.
    constexpr int kWorkerDepth = 1;
    const bool onMain = std::this_thread::get_id() == mMainThread;
    Event event;
    event.type = type;
    event.depth = onMain ? mDepth.load() : kWorkerDepth;
    event.step = mStep.load();
    event.text = text;
    event.fields = std::move(fields);

    const std::lock_guard<std::mutex> lock(mMutex);
    // Taken under the lock, so that the times of the kept events only grow.
    event.seconds = now();
    event.thread = threadNameLocked(std::this_thread::get_id());
    if (mFormat == OutputFormat::text && shownAsText(event)) {
        clearProgressLocked();
        char stamp[32];
        std::snprintf(stamp, sizeof stamp, "+%.4fs", event.seconds);
        const std::string line =
            std::string(stamp) + " " + event.thread +
            std::string(event.thread.size() < 5 ? 5 - event.thread.size() : 0, ' ') + " " +
            std::string(static_cast<std::size_t>(event.depth) * 2U, ' ') + escapedControls(text) +
            "\n";
        writeLocked(line);
    } else if (mDiagram) {
        writeLocked(mDiagram->lines(event));
    } else if (mFormat == OutputFormat::json) {
        nlohmann::json object = {{"type", event.type},
                                 {"t", event.seconds},
                                 {"thread", event.thread},
                                 {"depth", event.depth}};
        if (event.step != 0) {
            object["step"] = event.step;
        }
        object["text"] = event.text;
        if (event.fields.is_object()) {
            for (auto& [key, value] : event.fields.items()) {
                object[key] = value;
            }
        }
        const std::string line =
            object.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) + "\n";
        writeLocked(line);
    }
    if (mObserver) {
        mObserver(event);
    }
}

void EventLog::print(const std::string& line) {
    const std::lock_guard<std::mutex> lock(mMutex);
    clearProgressLocked();
    if (mFormat == OutputFormat::text && mVerbosity != Verbosity::quiet) {
        writeLocked(escapedControls(line) + "\n");
    }
}

void EventLog::progress(const std::string& file, std::uint64_t done, std::uint64_t total) {
    if (mFormat == OutputFormat::json) {
        emit("progress",
             file + ": " + std::to_string(done) + " of " + std::to_string(total) + " bytes",
             {{"file", file}, {"done", done}, {"total", total}});
    }
    if (!drawsProgress()) {
        return;
    }
    const std::lock_guard<std::mutex> lock(mMutex);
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
    const std::lock_guard<std::mutex> lock(mMutex);
    clearProgressLocked();
    mProgressRunning = false;
}

}  // namespace controller_sim
