#include "Probe.h"

#include <mutex>
#include <utility>

namespace lumo_test {
namespace {

struct Log {
    std::mutex mutex;
    std::vector<std::string> events;
};

// Never destroyed: plug-ins unloaded at exit may still write to it.
Log& log() {
    static Log* const instance = new Log();
    return *instance;
}

}  // namespace

void record(const std::string& event) {
    Log& sink = log();
    const std::lock_guard<std::mutex> lock(sink.mutex);
    sink.events.push_back(event);
}

std::vector<std::string> takeEvents() {
    Log& sink = log();
    const std::lock_guard<std::mutex> lock(sink.mutex);
    return std::exchange(sink.events, {});
}

}  // namespace lumo_test
