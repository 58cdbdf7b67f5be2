// The rilk C interface. No exception leaves these functions: a failure inside
// the library is reported on stderr and the caller carries on.

#include "rilk/rilk.h"

#include <cstdarg>
#include <cstdio>
#include <exception>
#include <optional>
#include <string>
#include <thread>
#include <utility>

#include "State.h"

namespace {

using vorn::standin::rilk::kindName;
using vorn::standin::rilk::Record;
using vorn::standin::rilk::RecordKind;
using vorn::standin::rilk::detail::PendingMessage;
using vorn::standin::rilk::detail::State;
using vorn::standin::rilk::detail::warn;

// The C interface does not pass the level again when the message is made, so
// the level of this thread's last trace_enabled() call stands in for it.
thread_local int tLastTraceLevel = 0;

template <typename Result, typename Body>
Result guarded(const char* function, Result fallback, Body&& body) noexcept {
    try {
        return std::forward<Body>(body)();
    } catch (const std::exception& error) {
        warn(std::string(function) + " failed: " + error.what());
    } catch (...) {
        warn(std::string(function) + " failed with an unknown exception");
    }
    return fallback;
}

__attribute__((format(printf, 1, 0))) std::string formatText(const char* format, va_list args) {
    if (format == nullptr) {
        return "<rilk_trc_msg was given no format>";
    }
    // Measured first, so that a text of any length is kept whole.
    va_list measuring;
    va_copy(measuring, args);
    const int length = std::vsnprintf(nullptr, 0, format, measuring);
    va_end(measuring);
    if (length < 0) {
        return std::string("<rilk_trc_msg cannot format \"") + format + "\">";
    }
    std::string text(static_cast<std::size_t>(length), '\0');
    // The terminating NUL goes into the string's own terminator.
    std::vsnprintf(text.data(), text.size() + 1, format, args);
    return text;
}

rilk_message storeMessage(const char* function, PendingMessage message) {
    return guarded(function, rilk_message{0},
                   [&] { return State::instance().store(std::move(message)); });
}

std::string orEmpty(const char* text) { return text == nullptr ? std::string() : text; }

void logMessage(bool asTrace, const char* logFunction, const char* file, int line,
                const char* function, const char* component, rilk_message message) {
    guarded(logFunction, 0, [&] {
        State& state = State::instance();
        std::optional<PendingMessage> pending = state.take(message);
        // A record that no sink would see is not built: its strings would
        // cost allocations on every record. The handle is spent all the same.
        if (!state.hasReaders()) {
            return 0;
        }
        Record record;
        record.time = std::chrono::system_clock::now();
        record.thread = std::this_thread::get_id();
        record.file = orEmpty(file);
        record.line = line;
        record.function = orEmpty(function);
        record.component = orEmpty(component);

        if (pending) {
            record.kind = pending->kind;
            record.levelOrNumber = pending->levelOrNumber;
            record.text = std::move(pending->text);
            if ((pending->kind == RecordKind::trace) != asTrace) {
                record.text = std::string("<") + kindName(pending->kind) + " message logged with " +
                              logFunction + "> " + record.text;
            }
        } else {
            record.kind = asTrace ? RecordKind::trace : RecordKind::serviceMessage;
            record.text = "<unknown rilk message " + std::to_string(message) + ">";
        }
        state.write(record);
        return 0;
    });
}

}  // namespace

int trace_enabled(int level) {
    tLastTraceLevel = level;
    return guarded("trace_enabled", 0, [&] {
        State& state = State::instance();
        if (level >= 1 && level <= state.traceThreshold()) {
            return 1;
        }
        state.noteRefused(level);
        return 0;
    });
}

rilk_message rilk_trc_msg(const char* format, ...) {
    va_list args;
    va_start(args, format);
    const rilk_message message = guarded("rilk_trc_msg", rilk_message{0}, [&] {
        return State::instance().store(
            {RecordKind::trace, tLastTraceLevel, formatText(format, args)});
    });
    va_end(args);
    return message;
}

void rilk_trc_log(const char* file, int line, const char* function, const char* component,
                  rilk_message message) {
    logMessage(true, "rilk_trc_log", file, line, function, component, message);
}

rilk_message rilk_sds_msg(int messageNumber, const char* text) {
    return storeMessage("rilk_sds_msg", {RecordKind::serviceMessage, messageNumber, orEmpty(text)});
}

rilk_message rilk_sds_event(int eventNumber, const char* text) {
    return storeMessage("rilk_sds_event", {RecordKind::serviceEvent, eventNumber, orEmpty(text)});
}

void rilk_sds_log(const char* file, int line, const char* function, const char* component,
                  rilk_message message) {
    logMessage(false, "rilk_sds_log", file, line, function, component, message);
}
