// The control side, for hosts and tests: threshold, sinks and the in-memory capture.

#include <sstream>

#include "State.h"
#include "standin/rilk/Control.h"

namespace vorn::standin::rilk {

void setTraceThreshold(int level) { detail::State::instance().setTraceThreshold(level); }

int traceThreshold() { return detail::State::instance().traceThreshold(); }

int lowestRefusedTraceLevel() { return detail::State::instance().lowestRefusedLevel(); }

void clearRefusedTraceLevels() { detail::State::instance().clearRefused(); }

// An empty function raises std::invalid_argument.
SinkId addSink(Sink sink) { return detail::State::instance().addSink(std::move(sink)); }

void removeSink(SinkId id) { detail::State::instance().removeSink(id); }

void setStderrSink(bool enabled) { detail::State::instance().setStderrSink(enabled); }

// The new file is opened before the current one is closed, so a path that fails leaves the current
// file in use.
void openJsonFile(const std::string& path) { detail::State::instance().openJsonFile(path); }

void closeJsonFile() { detail::State::instance().closeJsonFile(); }

// mSink is declared after mMutex and mRecords, so both already exist if another thread's record
// arrives during construction.
Capture::Capture()
    : mSink(addSink([this](const Record& record) {
          std::lock_guard<std::mutex> lock(mMutex);
          mRecords.push_back(record);
      })) {}

// State::write holds the sink lock while calling sinks, so this waits for a running call before
// the members go; for that reason, never destroy a Capture inside a sink.
Capture::~Capture() { removeSink(mSink); }

std::vector<Record> Capture::records() const {
    std::lock_guard<std::mutex> lock(mMutex);
    return mRecords;
}

void Capture::clear() {
    std::lock_guard<std::mutex> lock(mMutex);
    mRecords.clear();
}

std::string Capture::dump() const {
    std::ostringstream lines;
    // Loops over a copy, so mMutex is free during formatting and emitting threads are not held up.
    for (const Record& record : records()) {
        lines << formatLine(record) << '\n';
    }
    return lines.str();
}

}  // namespace vorn::standin::rilk
