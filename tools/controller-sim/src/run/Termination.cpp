#include "run/Termination.h"

#include <pthread.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>

namespace controller_sim {
namespace {

constexpr int kTerminationSignals[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT};

// The directories to remove. Never destroyed, so that a signal that comes
// while the program exits still finds it.
struct Registry {
    std::mutex mutex;
    std::vector<std::string> directories;
};

Registry& registry() {
    static Registry* const instance = new Registry;  // NOLINT(cppcoreguidelines-owning-memory)
    return *instance;
}

// A directory made under umask 0777 has mode 000 and cannot be listed; the
// run owns it, so it gives itself access back before removing it.
bool removeAll(const std::string& directory, std::string& error) {
    ::chmod(directory.c_str(), S_IRWXU);
    std::error_code failure;
    // A worker may create a file in it at the same moment; a second pass
    // removes that as well.
    for (int attempt = 0; attempt < 3; ++attempt) {
        failure.clear();
        std::filesystem::remove_all(directory, failure);
        if (!failure) {
            return true;
        }
    }
    error = failure.message();
    return false;
}

void removeRegisteredLocked(Registry& all) {
    for (const std::string& directory : all.directories) {
        std::string ignored;
        removeAll(directory, ignored);
    }
    all.directories.clear();
}

[[noreturn]] void endBySignal(int signal) {
    struct sigaction action {};
    action.sa_handler = SIG_DFL;
    ::sigemptyset(&action.sa_mask);
    ::sigaction(signal, &action, nullptr);
    if (signal == SIGQUIT) {
        // SIGQUIT's default action dumps core; a stopped run leaves nothing behind.
        const rlimit none{0, 0};
        ::setrlimit(RLIMIT_CORE, &none);
    }
    sigset_t only;
    ::sigemptyset(&only);
    ::sigaddset(&only, signal);
    ::pthread_sigmask(SIG_UNBLOCK, &only, nullptr);
    ::raise(signal);
    ::_exit(128 + signal);  // only if the signal did not end the process
}

sigset_t blockedSignals() {
    sigset_t set;
    ::sigemptyset(&set);
    for (const int signal : kTerminationSignals) {
        ::sigaddset(&set, signal);
    }
    return set;
}

}  // namespace

void watchTerminationSignals() {
    sigset_t blocked = blockedSignals();
    ::sigaddset(&blocked, SIGPIPE);
    ::pthread_sigmask(SIG_BLOCK, &blocked, nullptr);
    std::thread([] {
        const sigset_t waited = blockedSignals();
        for (;;) {
            int signal = 0;
            if (::sigwait(&waited, &signal) != 0) {
                continue;
            }
            Registry& all = registry();
            all.mutex.lock();  // held until the process ends
            removeRegisteredLocked(all);
            endBySignal(signal);
        }
    }).detach();
}

std::string makeTemporaryDirectory(const std::string& pattern) {
    std::vector<char> buffer(pattern.begin(), pattern.end());
    buffer.push_back('\0');
    Registry& all = registry();
    const std::lock_guard<std::mutex> lock(all.mutex);
    if (::mkdtemp(buffer.data()) == nullptr) {
        return {};
    }
    all.directories.emplace_back(buffer.data());
    return all.directories.back();
}

bool removeTemporaryDirectory(const std::string& directory, std::string& error) {
    Registry& all = registry();
    const std::lock_guard<std::mutex> lock(all.mutex);
    all.directories.erase(std::remove(all.directories.begin(), all.directories.end(), directory),
                          all.directories.end());
    return removeAll(directory, error);
}

void endOnClosedPipe() {
    Registry& all = registry();
    all.mutex.lock();  // held until the process ends
    removeRegisteredLocked(all);
    endBySignal(SIGPIPE);
}

}  // namespace controller_sim
