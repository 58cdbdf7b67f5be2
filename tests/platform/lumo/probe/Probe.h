#pragma once

// Event log that the test plug-ins write and the loader tests read. It lives
// in its own shared library so that the test and every plug-in it loads share
// one copy.

#include <string>
#include <vector>

#define LUMO_PROBE_API __attribute__((visibility("default")))

namespace lumo_test {

LUMO_PROBE_API void record(const std::string& event);
/// Every event recorded since the last call, oldest first; the log is empty afterwards.
LUMO_PROBE_API std::vector<std::string> takeEvents();

}  // namespace lumo_test
