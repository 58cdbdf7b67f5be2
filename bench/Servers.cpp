/*
 * Keeps one simulated controller with its connected servers for the whole process, plus helpers
 * the measurements share. The wanted install flag is held twice, in an observer and in the
 * controller's state, so that the observer can write it back after a call changes it. The
 * operation table, the polling wait and the formatter do not touch that state.
 */
#include <atomic>
#include <chrono>
#include <cstdarg>
#include <cstdio>
#include <stdexcept>
#include <string>
#include <thread>

#include "Bench.h"
#include "simulated_controller/ConnectedServers.h"
#include "standin/rilk/Control.h"

namespace zel_bench {

namespace {

using simulated_controller::ServerState;

// Pins installRequired: the plug-in's setEswInstallRequired is undone as it
// returns, so every iteration of a measurement takes the path it was set to.
class PinnedAnswers final : public simulated_controller::Observer {
public:
    void returned(simulated_controller::Operation operation,
                  const simulated_controller::Arguments& /*arguments*/,
                  const simulated_controller::CallResult& /*result*/) override {
        if (operation == simulated_controller::Operation::setEswInstallRequired) {
            const bool pinned = installRequired.load(std::memory_order_relaxed);
            controller->change([pinned](ServerState& state) { state.installRequired = pinned; });
        }
    }

    // Null until Installed's constructor body runs; returned() dereferences it unchecked.
    simulated_controller::SimulatedController* controller = nullptr;
    std::atomic<bool> installRequired{false};
};

struct Installed {
    // Declaration order matters: the controller is built on answers and the servers on the
    // controller, and destruction runs in reverse.
    PinnedAnswers answers;
    simulated_controller::SimulatedController controller{answers};
    simulated_controller::ConnectedServers servers{
        controller, simulated_controller::ConnectedServers::ServersOnly{}};

    Installed() { answers.controller = &controller; }
};

Installed& installed() {
    static Installed instance;
    return instance;
}

}  // namespace

void setServerAnswers(bool applicationStarted, bool installRequired) {
    Installed& servers = installed();
    // The pin goes first: a setter returning between the two steps then restores the new value,
    // not the old one.
    servers.answers.installRequired.store(installRequired, std::memory_order_relaxed);
    servers.controller.change([=](ServerState& state) {
        state.applicationStarted = applicationStarted;
        state.installRequired = installRequired;
    });
}

void installServers() { static_cast<void>(installed()); }

void setTrace(bool on) {
    vorn::standin::rilk::setStderrSink(false);
    vorn::standin::rilk::setTraceThreshold(on ? 2 : 0);
}

void waitFor(const std::function<bool()>& done, const char* what) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    // The condition is tested before the deadline, so one that already holds returns without
    // yielding.
    while (!done()) {
        if (std::chrono::steady_clock::now() > deadline) {
            throw std::runtime_error(std::string("zel-bench: timed out after 10 s waiting for ") +
                                     what);
        }
        std::this_thread::yield();
    }
}

std::vector<MeasuredOperation>& operations() {
    // Benchmarks keep pointers to the elements, so add every operation before registering them;
    // growth may move them.
    static std::vector<MeasuredOperation> table;
    return table;
}

std::string format(const char* pattern, ...) {
    char buffer[512];
    va_list arguments;
    va_start(arguments, pattern);
    // Longer output is cut: 600 characters come back as the first 511.
    std::vsnprintf(buffer, sizeof buffer, pattern, arguments);
    va_end(arguments);
    return buffer;
}

}  // namespace zel_bench
