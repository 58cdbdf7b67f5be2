/*
 * Turns events from several threads into one ordered stream. emit() fills an Event, then under
 * mMutex stamps it, names its thread, writes it as a text line or a JSON object and appends it to
 * mEvents, which events() copies out. The methods ending in Locked expect the caller to hold
 * mMutex. A drawn progress line has no newline, so the next text output erases it first.
 */
#include "EventLog.h"

#include <utility>

namespace controller_sim {

// Progress is limited to text output, because its escape codes would break a stream of JSON lines.
// The constructing thread is the one later shown as "main".
EventLog::EventLog(OutputFormat format, std::FILE* out, bool progressAllowed)
    : mFormat(format),
      mOut(out),
      mProgressAllowed(progressAllowed && format == OutputFormat::text),
      mStart(std::chrono::steady_clock::now()),
      mMainThread(std::this_thread::get_id()) {}

double EventLog::now() const {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - mStart).count();
}

std::string EventLog::threadNameLocked(std::thread::id id) {
    if (id == mMainThread) {
        return "main";
    }
    // Numbers follow the order of first events: the first other thread becomes "ao-1", the next
    // "ao-2".
    auto found = mThreadNames.find(id);
    if (found == mThreadNames.end()) {
        // Every other thread of the simulator is an active object's worker.
        found = mThreadNames.emplace(id, "ao-" + std::to_string(mThreadNames.size() + 1)).first;
    }
    return found->second;
}

void EventLog::clearProgressLocked() {
    if (mProgressShown) {
        std::fputs("\r\033[K", mOut);
        mProgressShown = false;
    }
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
    if (mFormat == OutputFormat::text) {
        clearProgressLocked();
        char stamp[32];
        std::snprintf(stamp, sizeof stamp, "+%.4fs", event.seconds);
        // Short names are padded to five characters so that the texts line up: "main" gets one
        // space, "ao-10" none. The size is tested first because the unsigned subtraction would
        // wrap.
        const std::string line =
            std::string(stamp) + " " + event.thread +
            std::string(event.thread.size() < 5 ? 5 - event.thread.size() : 0, ' ') + " " +
            std::string(static_cast<std::size_t>(event.depth) * 2U, ' ') + text + "\n";
        std::fputs(line.c_str(), mOut);
    } else {
        nlohmann::json object = {{"type", event.type},
                                 {"t", event.seconds},
                                 {"thread", event.thread},
                                 {"depth", event.depth}};
        if (event.step != 0) {
            object["step"] = event.step;
        }
        object["text"] = event.text;
        if (event.fields.is_object()) {
            // Copied last, so a field named like a common key, such as "text", replaces it.
            for (auto& [key, value] : event.fields.items()) {
                object[key] = value;
            }
        }
        // With the replace handler, invalid UTF-8 in a text becomes U+FFFD instead of making
        // dump() throw.
        const std::string line =
            object.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) + "\n";
        std::fputs(line.c_str(), mOut);
    }
    std::fflush(mOut);
    // Moved only here, after the last use of the event.
    mEvents.push_back(std::move(event));
}

void EventLog::print(const std::string& line) {
    const std::lock_guard<std::mutex> lock(mMutex);
    clearProgressLocked();
    if (mFormat == OutputFormat::text) {
        std::fputs((line + "\n").c_str(), mOut);
        std::fflush(mOut);
    }
}

void EventLog::progress(const std::string& line) {
    if (!mProgressAllowed) {
        return;
    }
    const std::lock_guard<std::mutex> lock(mMutex);
    std::fputs(("\r\033[K" + line).c_str(), mOut);
    std::fflush(mOut);
    mProgressShown = true;
}

void EventLog::endProgress() {
    const std::lock_guard<std::mutex> lock(mMutex);
    clearProgressLocked();
    std::fflush(mOut);
}

std::vector<Event> EventLog::events() const {
    const std::lock_guard<std::mutex> lock(mMutex);
    return mEvents;
}

}  // namespace controller_sim
