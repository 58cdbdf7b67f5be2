#include "process/Termination.h"

#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <future>
#include <memory>
#include <mutex>
#include <system_error>
#include <thread>
#include <utility>

#include "process/Supervision.h"

namespace controller_sim {
namespace {

// How long a stop waits for the run's last event before it cleans up anyway.
constexpr auto kLastWordsLimit = std::chrono::seconds(1);

// What the signal's thread does first (none: nothing).
std::atomic<void (*)(int)>& stopHook() {
    static std::atomic<void (*)(int)> hook{nullptr};
    return hook;
}

// The directories to remove. Never destroyed, so that a signal that comes
// while the program exits still finds it.
struct Registry {
    std::mutex mutex;
    std::vector<std::string> directories;
    std::vector<std::string> files;
};

Registry& registry() {
    static Registry* const instance = new Registry;  // NOLINT(cppcoreguidelines-owning-memory)
    return *instance;
}

// What a stop writes before it cleans up; the lock is held while it is said,
// so that its owner does not go meanwhile.
struct LastWords {
    std::mutex mutex;
    std::function<void(int)> say;
};

LastWords& lastWords() {
    static LastWords* const instance = new LastWords;  // NOLINT(cppcoreguidelines-owning-memory)
    return *instance;
}

std::atomic<int>& stopping() {
    static std::atomic<int> signal{0};
    return signal;
}

// Whether the stop under way is the supervisor's time limit.
std::atomic<bool> gTimeLimit{false};

// The thread that writes the last event goes on writing while the others are held.
thread_local bool tLetThrough = false;

[[noreturn]] void holdForever() {
    std::mutex mutex;
    std::condition_variable never;
    std::unique_lock<std::mutex> lock(mutex);
    for (;;) {
        never.wait(lock);
    }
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
    for (const std::string& file : all.files) {
        ::unlink(file.c_str());
    }
    all.files.clear();
}

}  // namespace

void endBySignal(int signal) {
    struct sigaction action {};
    action.sa_handler = SIG_DFL;
    ::sigemptyset(&action.sa_mask);
    ::sigaction(signal, &action, nullptr);
    if (signal == SIGQUIT || signal == SIGXCPU) {
        // Their default action dumps core; a stopped run leaves nothing behind.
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

namespace {

bool ignoredAtStart(int signal) {
    struct sigaction current {};
    ::sigaction(signal, nullptr, &current);
    return (current.sa_flags & SA_SIGINFO) == 0 && current.sa_handler == SIG_IGN;
}

void ignore(int signal) {
    struct sigaction action {};
    action.sa_handler = SIG_IGN;
    ::sigemptyset(&action.sa_mask);
    ::sigaction(signal, &action, nullptr);
}

// Has the run's last event written on a thread of its own, and waits for it
// kLastWordsLimit at most.
void sayLastWords(int signal) {
    auto said = std::make_shared<std::promise<void>>();
    std::future<void> done = said->get_future();
    try {
        std::thread([signal, said] {
            tLetThrough = true;
            {
                LastWords& words = lastWords();
                const std::lock_guard<std::mutex> lock(words.mutex);
                try {
                    if (words.say) {
                        words.say(signal);
                    }
                } catch (const std::exception&) {
                    // Without its last event the run still cleans up and ends by the signal.
                }
            }
            said->set_value();
        }).detach();
    } catch (const std::system_error&) {
        return;
    }
    done.wait_for(kLastWordsLimit);
}

[[noreturn]] void stop(int signal, const siginfo_t& info) {
    // Marked first, so that no thread writes a verdict after the signal came.
    gTimeLimit.store(timeLimitSignal(info));
    stopping().store(signal);
    if (void (*const first)(int) = stopHook().load()) {
        first(signal);
    }
    sayLastWords(signal);
    Registry& all = registry();
    all.mutex.lock();  // held until the process ends
    removeRegisteredLocked(all);
    // A verdict written before the signal stands: the exit status says it too.
    if (const int settled = settledExit(); settled >= 0) {
        ::_exit(settled);
    }
    endBySignal(signal);
}

}  // namespace

const std::vector<StopSignal>& stopSignals() {
    // clang-format off
    static const std::vector<StopSignal> all = {
        {SIGHUP,    "SIGHUP"},
        {SIGINT,    "SIGINT"},
        {SIGQUIT,   "SIGQUIT"},
        {SIGUSR1,   "SIGUSR1"},
        {SIGUSR2,   "SIGUSR2"},
        {SIGALRM,   "SIGALRM"},
        {SIGTERM,   "SIGTERM"},
        {SIGXCPU,   "SIGXCPU"},
        {SIGVTALRM, "SIGVTALRM"},
        {SIGPROF,   "SIGPROF"},
    };
    // clang-format on
    return all;
}

std::string stopSignalName(int number) {
    for (const StopSignal& signal : stopSignals()) {
        if (signal.number == number) {
            return signal.name;
        }
    }
    return "signal " + std::to_string(number);
}

void watchTerminationSignals() {
    ignore(SIGXFSZ);
    sigset_t waited;
    ::sigemptyset(&waited);
    for (const StopSignal& signal : stopSignals()) {
        // Blocked, an ignored signal would be kept for sigwait instead of discarded.
        if (!ignoredAtStart(signal.number)) {
            ::sigaddset(&waited, signal.number);
        }
    }
    sigset_t blocked = waited;
    ::sigaddset(&blocked, SIGPIPE);
    ::pthread_sigmask(SIG_BLOCK, &blocked, nullptr);
    std::thread([waited] {
        for (;;) {
            siginfo_t info{};
            const int signal = ::sigwaitinfo(&waited, &info);
            if (signal > 0) {
                stop(signal, info);
            }
        }
    }).detach();
}

int stoppingSignal() { return stopping().load(); }

bool onStopThread() { return tLetThrough; }

bool stoppedByTimeLimit() { return gTimeLimit.load(); }

void holdIfStopped() {
    if (stopping().load() != 0 && !tLetThrough) {
        holdForever();
    }
}

StopReport::StopReport(std::function<void(int signal)> writeLastEvent) {
    LastWords& words = lastWords();
    const std::lock_guard<std::mutex> lock(words.mutex);
    words.say = std::move(writeLastEvent);
}

StopReport::~StopReport() {
    {
        LastWords& words = lastWords();
        const std::lock_guard<std::mutex> lock(words.mutex);
        words.say = nullptr;
    }
    holdIfStopped();
}

void beforeTermination(void (*stop)(int signal)) { stopHook().store(stop); }

std::string makeTemporaryDirectory(const std::string& pattern) {
    std::vector<char> buffer(pattern.begin(), pattern.end());
    buffer.push_back('\0');
    Registry& all = registry();
    const std::lock_guard<std::mutex> lock(all.mutex);
    if (::mkdtemp(buffer.data()) == nullptr) {
        return {};
    }
    all.directories.emplace_back(buffer.data());
    tellDirectory(all.directories.back(), true);
    return all.directories.back();
}

bool removeTemporaryDirectory(const std::string& directory, std::string& error) {
    Registry& all = registry();
    const std::lock_guard<std::mutex> lock(all.mutex);
    all.directories.erase(std::remove(all.directories.begin(), all.directories.end(), directory),
                          all.directories.end());
    const bool removed = removeAll(directory, error);
    if (removed) {
        tellDirectory(directory, false);
    }
    return removed;
}

int makeTemporaryFile(std::string& pattern) {
    Registry& all = registry();
    const std::lock_guard<std::mutex> lock(all.mutex);
    const int fd = ::mkostemp(pattern.data(), O_CLOEXEC);
    if (fd >= 0) {
        all.files.push_back(pattern);
    }
    return fd;
}

void forgetTemporaryFile(const std::string& file) {
    Registry& all = registry();
    const std::lock_guard<std::mutex> lock(all.mutex);
    all.files.erase(std::remove(all.files.begin(), all.files.end(), file), all.files.end());
}

void endOnClosedPipe() {
    holdIfStopped();
    // A suite's runs have no one to report to any more: they are stopped,
    // and each removes its files.
    if (void (*const first)(int) = stopHook().load()) {
        first(SIGTERM);
    }
    Registry& all = registry();
    all.mutex.lock();  // held until the process ends
    removeRegisteredLocked(all);
    endBySignal(SIGPIPE);
}

}  // namespace controller_sim
