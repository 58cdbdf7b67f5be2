#pragma once

// Control side of the diagnostics stand-in, for hosts and tests.
//
// Trace levels 1 up to a threshold are enabled. The threshold comes from the
// environment variable RILK_TRACE_LEVEL when the library is first used (default
// 2; 0 turns tracing off) and from setTraceThreshold at any time. Records go
// to readable lines on stderr (on by default), to JSON lines in the file
// named by RILK_JSON_FILE or openJsonFile, and to any sink added here.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "vorn/iface/Visibility.h"

namespace vorn::standin::rilk {

enum class RecordKind { trace, serviceMessage, serviceEvent };

/// "trace", "sds-msg", "sds-event": the names a record's kind has in the
/// readable line, in JSON and in the simulator's scenarios.
VORN_PLATFORM_API const char* kindName(RecordKind kind);

/// One written record. For a trace record `levelOrNumber` is the level of the
/// caller's last trace_enabled() call on that thread (the C interface does not
/// pass it again); for a service-diagnostic record it is the message or event
/// number.
struct VORN_PLATFORM_API Record {
    std::chrono::system_clock::time_point time;
    std::thread::id thread;
    RecordKind kind = RecordKind::trace;
    int levelOrNumber = 0;
    std::string file;
    int line = 0;
    std::string function;
    std::string component;
    std::string text;
};

/// "2026-12-22T18:58:07.123Z [thread] trace/2 ZEL file:line function: text"
VORN_PLATFORM_API std::string formatLine(const Record& record);
/// One JSON object on one line, without a newline.
VORN_PLATFORM_API std::string toJson(const Record& record);

/// Messages made but not yet logged that the library keeps; beyond that it
/// drops the oldest, with a warning on stderr.
inline constexpr std::size_t maxPendingMessages = 4096;

/// The threshold without RILK_TRACE_LEVEL or setTraceThreshold.
inline constexpr int defaultTraceThreshold = 2;

/// Raises std::invalid_argument for a negative level.
VORN_PLATFORM_API void setTraceThreshold(int level);
VORN_PLATFORM_API int traceThreshold();

/// The lowest level (1 or more) that a trace_enabled() query asked for and
/// the threshold refused since the last clear (0: none), so that a host can
/// tell a record that was never written from one the threshold kept out.
VORN_PLATFORM_API int lowestRefusedTraceLevel();
VORN_PLATFORM_API void clearRefusedTraceLevels();

/// A sink is called for every record, on the emitting thread, one record at a
/// time (records are serialised). A sink must not write records itself.
using Sink = std::function<void(const Record& record)>;
using SinkId = std::uint64_t;

/// A sink that raises is reported on stderr; the record still reaches the
/// others. Removing an unknown id raises std::invalid_argument. Once
/// removeSink has returned, the sink is not running and is not called again.
VORN_PLATFORM_API SinkId addSink(Sink sink);
VORN_PLATFORM_API void removeSink(SinkId id);

VORN_PLATFORM_API void setStderrSink(bool enabled);
/// Appends JSON lines to `path`; raises std::runtime_error naming the path
/// and the reason when it cannot be opened.
VORN_PLATFORM_API void openJsonFile(const std::string& path);
VORN_PLATFORM_API void closeJsonFile();

/// In-memory capture of every record written while it exists.
class VORN_PLATFORM_API Capture {
public:
    Capture();
    ~Capture();
    Capture(const Capture&) = delete;
    Capture& operator=(const Capture&) = delete;
    Capture(Capture&&) = delete;
    Capture& operator=(Capture&&) = delete;

    std::vector<Record> records() const;
    void clear();
    /// Every captured record as readable lines, for test failure output.
    std::string dump() const;

private:
    mutable std::mutex mMutex;
    std::vector<Record> mRecords;
    SinkId mSink;
};

}  // namespace vorn::standin::rilk
