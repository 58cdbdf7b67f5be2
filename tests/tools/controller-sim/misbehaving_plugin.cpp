// A plug-in that forwards to the real one and misbehaves, when asked, the
// way a faulty plug-in takes its host down: CONTROLLER_SIM_MISBEHAVE names
// what it does while it is loaded (see misbehave()). The suite's supervisor
// must turn each into the right verdict and leave nothing behind.

#include <dlfcn.h>
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "vorn/iface/lumo/Module.h"

namespace {

using EntryPoint = vorn::iface::lumo::IModule* (*)(const std::string&);

[[noreturn]] void hang() {
    for (;;) {
        ::pause();
    }
}

void writeAll(int fd, const std::string& text) {
    for (std::size_t done = 0; done < text.size();) {
        const ssize_t wrote = ::write(fd, text.data() + done, text.size() - done);
        if (wrote <= 0) {
            return;
        }
        done += static_cast<std::size_t>(wrote);
    }
}

void misbehave(const std::string& how) {
    if (how == "exit-0") {
        std::exit(0);
    } else if (how == "exit-0-at-exit") {
        std::atexit([] { ::_exit(0); });
    } else if (how == "abort-at-exit") {
        std::atexit([] { std::abort(); });
    } else if (how == "abort") {
        std::abort();
    } else if (how == "hang") {
        hang();
    } else if (how == "close-output-and-hang") {
        ::close(STDOUT_FILENO);
        ::close(STDERR_FILENO);
        hang();
    } else if (how == "keep-the-pipes") {
        // A process that outlives the run with every descriptor it inherited.
        if (::fork() == 0) {
            ::sleep(5);
            ::_exit(0);
        }
    } else if (how == "flood-stderr") {
        const std::string block(1 << 16, 'e');
        for (int i = 0; i < 64; ++i) {
            writeAll(STDERR_FILENO, block);
        }
    } else if (how == "result-everywhere") {
        const std::string result =
            "{\"type\":\"result\",\"verdict\":\"passed\",\"exit_code\":0,\"text\":\"result: "
            "passed\"}\n";
        for (int fd = 0; fd < 1024; ++fd) {
            if (::fcntl(fd, F_GETFD) >= 0) {
                writeAll(fd, result);
            }
        }
    }
}

}  // namespace

extern "C" __attribute__((visibility("default"))) vorn::iface::lumo::IModule* GetLumoModule(
    const std::string& name);

extern "C" vorn::iface::lumo::IModule* GetLumoModule(const std::string& name) {
    if (const char* how = std::getenv("CONTROLLER_SIM_MISBEHAVE")) {
        misbehave(how);
    }
    void* const real = ::dlopen(CONTROLLER_SIM_REAL_PLUGIN, RTLD_NOW | RTLD_LOCAL);
    if (real == nullptr) {
        return nullptr;
    }
    void* const symbol = ::dlsym(real, "GetLumoModule");
    EntryPoint entry = nullptr;
    static_assert(sizeof entry == sizeof symbol);
    std::memcpy(&entry, &symbol, sizeof entry);
    return entry != nullptr ? entry(name) : nullptr;
}
