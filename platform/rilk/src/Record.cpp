// How a record reads: one line for people, one JSON object for tools.

#include <cstdio>
#include <ctime>
#include <nlohmann/json.hpp>
#include <sstream>

#include "standin/rilk/Control.h"

namespace vorn::standin::rilk {
namespace {

// ISO-8601 in UTC with milliseconds, e.g. "2026-12-22T18:58:07.123Z".
std::string isoTime(std::chrono::system_clock::time_point time) {
    using namespace std::chrono;
    const auto seconds = floor<std::chrono::seconds>(time);
    const auto milliseconds = duration_cast<std::chrono::milliseconds>(time - seconds).count();
    const std::time_t calendarTime = system_clock::to_time_t(seconds);
    std::tm utc{};
    if (gmtime_r(&calendarTime, &utc) == nullptr) {
        return "<time out of range>";
    }
    char text[64];
    const std::size_t length = std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%S", &utc);
    std::snprintf(text + length, sizeof text - length, ".%03dZ", static_cast<int>(milliseconds));
    return text;
}

std::string threadName(std::thread::id thread) {
    std::ostringstream name;
    name << thread;
    return name.str();
}

}  // namespace

const char* kindName(RecordKind kind) {
    switch (kind) {
        case RecordKind::trace:
            return "trace";
        case RecordKind::serviceMessage:
            return "sds-msg";
        case RecordKind::serviceEvent:
            return "sds-event";
    }
    return "unknownKind";
}

std::string formatLine(const Record& record) {
    std::ostringstream line;
    line << isoTime(record.time) << " [" << record.thread << "] " << kindName(record.kind) << '/'
         << record.levelOrNumber << ' ' << record.component << ' ' << record.file << ':'
         << record.line << ' ' << record.function << ": " << record.text;
    return line.str();
}

std::string toJson(const Record& record) {
    // Ordered, so that a line reads in the same order as formatLine.
    nlohmann::ordered_json object;
    object["time"] = isoTime(record.time);
    object["thread"] = threadName(record.thread);
    object["kind"] = kindName(record.kind);
    object[record.kind == RecordKind::trace ? "level" : "number"] = record.levelOrNumber;
    object["file"] = record.file;
    object["line"] = record.line;
    object["function"] = record.function;
    object["component"] = record.component;
    object["text"] = record.text;
    // Texts come from C callers and need not be UTF-8; a bad byte must not lose the record.
    return object.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

}  // namespace vorn::standin::rilk
