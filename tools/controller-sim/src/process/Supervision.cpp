#include "process/Supervision.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/signalfd.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <system_error>

#include "process/Termination.h"

namespace controller_sim {
namespace {

using Clock = std::chrono::steady_clock;

// Far above the descriptors a plug-in opens, so that it does not write on
// the channel by mistake (a closed descriptor 3 reused, a loop over 0..N).
constexpr int kFarDescriptor = 512;

// The worker's end of the channel (-1: no supervisor) and the supervisor's pid.
std::atomic<int> gChannel{-1};
std::atomic<pid_t> gSupervisor{0};
std::atomic<int> gSettled{-1};

// The kinds of record, each a letter, its text and a NUL.
// The value the time limit's SIGALRM carries.
constexpr int kTimeLimitValue = 0x7431;

constexpr char kMade = 'd';
constexpr char kRemoved = 'r';
constexpr char kStep = 's';
constexpr char kCallback = 'c';
constexpr char kLimit = 't';
constexpr char kExit = 'x';
constexpr char kStopped = 'p';

void tell(char kind, const std::string& text) {
    const int fd = gChannel.load();
    if (fd < 0) {
        return;
    }
    std::string record(1, kind);
    record += text;
    record += '\0';
    // Each record is far below PIPE_BUF, so it is written whole or not at all.
    while (::write(fd, record.data(), record.size()) < 0 && errno == EINTR) {
    }
}

}  // namespace

int moveOutOfTheWay(int fd) {
    for (const int lowest : {kFarDescriptor, 10}) {
        const int moved = ::fcntl(fd, F_DUPFD_CLOEXEC, lowest);
        if (moved >= 0) {
            ::close(fd);
            return moved;
        }
    }
    ::fcntl(fd, F_SETFD, FD_CLOEXEC);
    return fd;
}

namespace {

// The signals the supervisor takes: the stop signals not ignored at the
// start, and SIGCHLD.
sigset_t supervisedSignals() {
    sigset_t set;
    ::sigemptyset(&set);
    for (const StopSignal& signal : stopSignals()) {
        struct sigaction current {};
        ::sigaction(signal.number, nullptr, &current);
        if ((current.sa_flags & SA_SIGINFO) != 0 || current.sa_handler != SIG_IGN) {
            ::sigaddset(&set, signal.number);
        }
    }
    return set;
}

std::string temporaryBase() {
    const char* base = std::getenv("TMPDIR");
    return base != nullptr && *base != '\0' ? base : P_tmpdir;
}

// Removes what the worker made and left, only where a run's directory may
// be: a directory of this user, named as the run names them, in TMPDIR.
// What the channel says is not trusted further than that.
void removeLeftovers(const std::vector<std::string>& directories) {
    namespace fs = std::filesystem;
    const fs::path base = fs::path(temporaryBase()).lexically_normal();
    for (const std::string& directory : directories) {
        const fs::path path = fs::path(directory).lexically_normal();
        struct stat info {};
        if (path.parent_path() != base ||
            path.filename().string().rfind(kRunDirectoryPrefix, 0) != 0 ||
            ::lstat(path.c_str(), &info) != 0 || !S_ISDIR(info.st_mode) ||
            info.st_uid != ::geteuid()) {
            continue;
        }
        std::string ignored;
        removeTemporaryDirectory(path.string(), ignored);
    }
}

// What the supervisor keeps of the records.
class Records {
public:
    void take(const char* data, std::size_t size, WorkerEnd& end) {
        mPartial.append(data, size);
        std::size_t at = 0;
        for (std::size_t nul = mPartial.find('\0'); nul != std::string::npos;
             nul = mPartial.find('\0', at)) {
            apply(mPartial.substr(at, nul - at), end);
            at = nul + 1;
        }
        mPartial.erase(0, at);
        if (mPartial.size() > 4096) {  // no record is this long
            end.tampered = true;
            mPartial.clear();
        }
    }
    std::vector<std::string>& directories() { return mDirectories; }
    std::optional<std::chrono::milliseconds> limit;

private:
    static std::optional<long long> number(const std::string& text) {
        if (text.empty() || text.size() > 18 ||
            !std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; })) {
            return std::nullopt;
        }
        return std::stoll(text);
    }
    void apply(const std::string& record, WorkerEnd& end) {
        const char kind = record.empty() ? '\0' : record.front();
        const std::string text = record.empty() ? std::string() : record.substr(1);
        const std::optional<long long> value = number(text);
        switch (kind) {
            case kMade:
                mDirectories.push_back(text);
                return;
            case kRemoved:
                mDirectories.erase(std::remove(mDirectories.begin(), mDirectories.end(), text),
                                   mDirectories.end());
                return;
            case kCallback:
                end.callback = text;
                return;
            case kStep:
                if (value) {
                    end.step = static_cast<int>(*value);
                    return;
                }
                break;
            case kLimit:
                if (value) {
                    end.began = true;
                    limit = std::chrono::milliseconds(*value);
                    return;
                }
                break;
            case kExit:
                if (value && *value < 256) {
                    end.settledExit = static_cast<int>(*value);
                    end.stoppedBy = 0;
                    return;
                }
                break;
            case kStopped:
                if (value && *value < 128) {
                    end.stoppedBy = static_cast<int>(*value);
                    end.settledExit.reset();
                    return;
                }
                break;
            default:
                break;
        }
        end.tampered = true;
    }

    std::string mPartial;
    std::vector<std::string> mDirectories;
};

void readRecords(int fd, Records& records, WorkerEnd& end) {
    std::array<char, 4096> buffer{};
    for (;;) {
        const ssize_t got = ::read(fd, buffer.data(), buffer.size());
        if (got > 0) {
            records.take(buffer.data(), static_cast<std::size_t>(got), end);
            continue;
        }
        if (got < 0 && errno == EINTR) {
            continue;
        }
        return;  // nothing more now (EAGAIN), or the end
    }
}

int millisecondsUntil(Clock::time_point when) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(when - Clock::now());
    return static_cast<int>(std::clamp<long long>(left.count() + 1, 0, 60'000));
}

// Waits for the worker to end, passing the stop signals on and stopping it
// at its time limit; reads its records meanwhile.
void superviseWorker(pid_t worker, int channel, int signals, std::chrono::milliseconds limit,
                     WorkerEnd& end) {
    Records records;
    const Clock::time_point start = Clock::now();
    constexpr Clock::time_point kNever = Clock::time_point::max();
    Clock::time_point killAt = kNever;  // when the worker is killed
    bool channelOpen = true;
    for (;;) {
        int status = 0;
        const pid_t ended = ::waitpid(worker, &status, WNOHANG);
        if (ended == worker) {
            if (WIFSIGNALED(status)) {
                end.signal = WTERMSIG(status);
            } else {
                end.exitCode = WEXITSTATUS(status);
            }
            break;
        }
        if (records.limit) {
            limit = *records.limit;
            records.limit.reset();
        }
        end.limit = limit;
        const Clock::time_point alarmAt = start + limit;
        const Clock::time_point now = Clock::now();
        if (limit.count() > 0 && !end.alarmed && now >= alarmAt) {
            sigval value{};
            value.sival_int = kTimeLimitValue;
            ::sigqueue(worker, SIGALRM, value);
            end.alarmed = true;
            killAt = now + kStopGrace;
        }
        if (now >= killAt) {
            ::kill(worker, SIGKILL);
            end.killed = true;
            killAt = kNever;
        }
        int wait = 60'000;
        if (limit.count() > 0 && !end.alarmed) {
            wait = millisecondsUntil(alarmAt);
        }
        if (killAt != kNever) {
            wait = std::min(wait, millisecondsUntil(killAt));
        }
        std::array<pollfd, 2> polled{
            {{signals, POLLIN, 0}, {channelOpen ? channel : -1, POLLIN, 0}}};
        if (::poll(polled.data(), polled.size(), wait) < 0 && errno != EINTR) {
            throw std::system_error(errno, std::generic_category(), "cannot wait for the run");
        }
        if ((polled[1].revents & (POLLIN | POLLHUP | POLLERR)) != 0) {
            readRecords(channel, records, end);
            if ((polled[1].revents & POLLIN) == 0) {
                channelOpen = false;  // the worker closed it, and no other writer holds it
            }
        }
        signalfd_siginfo info{};
        while (::read(signals, &info, sizeof info) == static_cast<ssize_t>(sizeof info)) {
            const int number = static_cast<int>(info.ssi_signo);
            if (number == SIGCHLD) {
                continue;
            }
            // Passed on once; a second stop signal hurries the worker.
            ::kill(worker, number);
            if (end.forwarded == 0) {
                end.forwarded = number;
                if (killAt == kNever) {
                    killAt = Clock::now() + kStopGrace + std::chrono::seconds(1);
                }
            }
        }
    }
    readRecords(channel, records, end);
    removeLeftovers(records.directories());
}

}  // namespace

bool traced() {
    std::ifstream status("/proc/self/status");
    for (std::string line; std::getline(status, line);) {
        if (line.rfind("TracerPid:", 0) == 0) {
            return std::atoi(line.c_str() + 10) != 0;
        }
    }
    return false;
}

std::optional<WorkerEnd> superviseFromHere(std::chrono::milliseconds limit) {
    // A write beyond the file size limit is the worker's error to report, and
    // a signal for it must not end the supervisor.
    struct sigaction ignored {};
    ignored.sa_handler = SIG_IGN;
    ::sigemptyset(&ignored.sa_mask);
    ::sigaction(SIGXFSZ, &ignored, nullptr);
    sigset_t taken = supervisedSignals();
    sigset_t blocked = taken;
    ::sigaddset(&blocked, SIGCHLD);
    ::sigaddset(&blocked, SIGPIPE);
    sigset_t before;
    ::pthread_sigmask(SIG_BLOCK, &blocked, &before);
    ::sigaddset(&taken, SIGCHLD);

    std::array<int, 2> channel{};
    if (::pipe2(channel.data(), O_CLOEXEC) != 0) {
        throw std::system_error(errno, std::generic_category(), "cannot make the run's channel");
    }
    const pid_t supervisor = ::getpid();
    std::fflush(nullptr);
    const pid_t worker = ::fork();
    if (worker < 0) {
        const int error = errno;
        ::close(channel[0]);
        ::close(channel[1]);
        throw std::system_error(error, std::generic_category(), "cannot start the run's process");
    }
    if (worker == 0) {
        ::close(channel[0]);
        // A supervisor that is gone can clean up nothing: the worker stops itself.
        ::prctl(PR_SET_PDEATHSIG, SIGTERM);
        if (::getppid() != supervisor) {
            ::raise(SIGTERM);
        }
        sigset_t child;
        ::sigemptyset(&child);
        ::sigaddset(&child, SIGCHLD);
        if (::sigismember(&before, SIGCHLD) == 0) {
            ::pthread_sigmask(SIG_UNBLOCK, &child, nullptr);
        }
        gSupervisor.store(supervisor);
        gChannel.store(moveOutOfTheWay(channel[1]));
        return std::nullopt;
    }
    ::close(channel[1]);
    ::fcntl(channel[0], F_SETFL, O_NONBLOCK);
    const int signals = ::signalfd(-1, &taken, SFD_CLOEXEC | SFD_NONBLOCK);
    if (signals < 0) {
        const int error = errno;
        ::kill(worker, SIGKILL);
        ::waitpid(worker, nullptr, 0);
        throw std::system_error(error, std::generic_category(), "cannot watch the run's signals");
    }
    WorkerEnd end;
    superviseWorker(worker, channel[0], signals, limit, end);
    ::close(signals);
    ::close(channel[0]);
    return end;
}

void tellStep(int step) { tell(kStep, std::to_string(step)); }
void tellCallback(const std::string& name) { tell(kCallback, name); }
void tellTimeLimit(std::chrono::milliseconds limit) { tell(kLimit, std::to_string(limit.count())); }
namespace {
// Orders a settled exit code and a stop's, here and on the channel.
std::mutex gSettleMutex;
}  // namespace

void settleExit(int exitCode) {
    std::unique_lock<std::mutex> lock(gSettleMutex);
    // Once a stop is under way it decides how the process ends; a verdict
    // that comes later must not take the exit status from the stop's result.
    if (stoppingSignal() != 0 && !onStopThread()) {
        lock.unlock();
        holdIfStopped();
    }
    gSettled.store(exitCode);
    tell(kExit, std::to_string(exitCode));
}
void tellStopped(int signal) {
    const std::lock_guard<std::mutex> lock(gSettleMutex);
    gSettled.store(-1);
    tell(kStopped, std::to_string(signal));
}
int settledExit() { return gSettled.load(); }
bool timeLimitSignal(const siginfo_t& info) {
    return info.si_signo == SIGALRM && info.si_code == SI_QUEUE &&
           info.si_value.sival_int == kTimeLimitValue && gSupervisor.load() != 0 &&
           info.si_pid == gSupervisor.load();
}
bool supervised() { return gChannel.load() >= 0; }
void tellDirectory(const std::string& directory, bool made) {
    tell(made ? kMade : kRemoved, directory);
}

}  // namespace controller_sim
