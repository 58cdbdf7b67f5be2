#include <chrono>
#include <cstdarg>
#include <cstdio>
#include <stdexcept>
#include <string>
#include <thread>

#include "Bench.h"
#include "standin/morv/Control.h"
#include "standin/rilk/Control.h"
#include "standin/zel/Control.h"

namespace zel_bench {

namespace {

struct Installed {
    std::shared_ptr<ConfigServer> config = std::make_shared<ConfigServer>();
    std::shared_ptr<BootAndUDServer> bootAndUD = std::make_shared<BootAndUDServer>();
    std::shared_ptr<SwdlServer> swdl = std::make_shared<SwdlServer>();
    std::shared_ptr<TransitionActionServer> transitionAction =
        std::make_shared<TransitionActionServer>();

    Installed() {
        vorn::standin::zel::installConfigServer(config);
        vorn::standin::zel::installBootAndUDServer(bootAndUD);
        vorn::standin::zel::installTransitionActionServer(transitionAction);
        vorn::standin::morv::installSwdlServer(swdl);
    }
};

Installed& installed() {
    static Installed instance;
    return instance;
}

}  // namespace

ConfigServer& configServer() { return *installed().config; }

void installServers() { static_cast<void>(installed()); }

void setTrace(bool on) {
    vorn::standin::rilk::setStderrSink(false);
    vorn::standin::rilk::setTraceThreshold(on ? 2 : 0);
}

void waitFor(const std::function<bool()>& done, const char* what) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!done()) {
        if (std::chrono::steady_clock::now() > deadline) {
            throw std::runtime_error(std::string("zel-bench: timed out after 10 s waiting for ") +
                                     what);
        }
        std::this_thread::yield();
    }
}

std::vector<Operation>& operations() {
    static std::vector<Operation> table;
    return table;
}

std::string format(const char* pattern, ...) {
    char buffer[512];
    va_list arguments;
    va_start(arguments, pattern);
    std::vsnprintf(buffer, sizeof buffer, pattern, arguments);
    va_end(arguments);
    return buffer;
}

}  // namespace zel_bench
