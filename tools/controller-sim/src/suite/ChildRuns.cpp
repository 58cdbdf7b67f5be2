#include "suite/ChildRuns.h"

#include <fcntl.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <optional>
#include <system_error>

#include "process/Supervision.h"
#include "process/Termination.h"

extern char** environ;  // NOLINT(readability-redundant-declaration): posix_spawn takes it

namespace controller_sim {
namespace {

// What a pipe holds by default: one read takes all that a child wrote.
constexpr std::size_t kPipeCapacity = 65536;

// The children alive, shared with the thread that takes a termination
// signal. Never destroyed, so that a signal during exit still finds it.
struct Alive {
    std::mutex mutex;
    std::vector<pid_t> pids;
};

Alive& alive() {
    static Alive* const instance = new Alive;  // NOLINT(cppcoreguidelines-owning-memory)
    return *instance;
}

// "1 run", "2 runs".
std::string counted(std::size_t count, const std::string& noun) {
    return std::to_string(count) + " " + noun + (count == 1 ? "" : "s");
}

// How much of a run's text and messages a suite keeps: the first and the
// last this many bytes; its events, which end with its result, more.
constexpr std::size_t kKeptOutput = 1U << 20U;
constexpr std::size_t kKeptEvents = 64U << 20U;

// Waits for every one of `pids` told to stop, a while at most: each has the
// grace its own supervisor gives, and a little more, then it is killed.
void waitForStopped(const std::vector<pid_t>& pids) {
    const auto killAt = std::chrono::steady_clock::now() + kStopGrace + std::chrono::seconds(2);
    std::vector<pid_t> left = pids;
    bool killed = false;
    while (!left.empty()) {
        left.erase(std::remove_if(left.begin(), left.end(),
                                  [](pid_t pid) {
                                      int status = 0;
                                      const pid_t got = ::waitpid(pid, &status, WNOHANG);
                                      return got == pid || (got < 0 && errno == ECHILD);
                                  }),
                   left.end());
        if (left.empty()) {
            return;
        }
        if (!killed && std::chrono::steady_clock::now() >= killAt) {
            for (const pid_t pid : left) {
                ::kill(pid, SIGKILL);
            }
            killed = true;
        }
        ::usleep(2000);
    }
}

// On the signal's thread: every child gets the signal and is waited for. The
// lock is held until the process ends, so no child starts after this.
void stopChildren(int signal) {
    Alive& all = alive();
    all.mutex.lock();
    for (const pid_t pid : all.pids) {
        ::kill(pid, signal);
    }
    waitForStopped(all.pids);
}

// What a child wrote on one pipe: all of it up to a bound, then its head and
// its tail, and how much between them was dropped.
class Captured {
public:
    explicit Captured(std::size_t keep) : mKeep(keep) {}
    void append(const char* data, std::size_t size) {
        const std::size_t head = std::min(size, mKeep - std::min(mKeep, mHead.size()));
        mHead.append(data, head);
        if (head == size) {
            return;
        }
        mTail.append(data + head, size - head);
        if (mTail.size() > 2 * mKeep) {
            const std::size_t cut = mTail.size() - mKeep;
            mDropped += cut;
            mTail.erase(0, cut);
        }
    }
    std::string take() {
        if (mTail.size() > mKeep) {
            mDropped += mTail.size() - mKeep;
            mTail.erase(0, mTail.size() - mKeep);
        }
        std::string all = std::move(mHead);
        if (mDropped != 0) {
            all += "\n[controller-sim: " + std::to_string(mDropped) +
                   " bytes dropped here; the first and the last " + std::to_string(mKeep) +
                   " are kept]\n";
        }
        all += mTail;
        return all;
    }

private:
    std::size_t mKeep;
    std::string mHead;
    std::string mTail;
    std::size_t mDropped = 0;
};

struct Pipe {
    int read = -1;
    int write = -1;
};

void closeEnds(const Pipe& pipe) {
    for (const int fd : {pipe.read, pipe.write}) {
        if (fd >= 0) {
            ::close(fd);
        }
    }
}

Pipe makePipe() {
    std::array<int, 2> fds{};
    if (::pipe2(fds.data(), O_CLOEXEC) != 0) {
        throw std::system_error(errno, std::generic_category(),
                                "cannot make a pipe for a scenario's run");
    }
    return {fds[0], fds[1]};
}

// A child's three pipes (out, err, events), or none.
std::array<Pipe, 3> makePipes() {
    std::array<Pipe, 3> pipes{};
    try {
        for (Pipe& pipe : pipes) {
            pipe = makePipe();
        }
    } catch (const std::system_error&) {
        for (const Pipe& pipe : pipes) {
            closeEnds(pipe);
        }
        throw;
    }
    return pipes;
}

// A child being run: its process, what it wrote so far and which of its
// pipes are still open (out, err, events; -1 once closed). It has ended when
// its process has, whatever holds its pipes (a process it left behind).
struct Running {
    pid_t pid = -1;
    int pidfd = -1;  // readable once the process has ended (-1: not available)
    ChildOutput output;
    std::array<Captured, 3> sinks{Captured(kKeptOutput), Captured(kKeptOutput),
                                  Captured(kKeptEvents)};
    std::array<int, 3> fds{-1, -1, -1};
    std::chrono::steady_clock::time_point start;
    std::optional<int> status;  // once the process has been waited for

    bool open() const {
        return std::any_of(fds.begin(), fds.end(), [](int fd) { return fd >= 0; });
    }
    void closePipes() {
        for (int& fd : fds) {
            if (fd >= 0) {
                ::close(fd);
                fd = -1;
            }
        }
    }
    void closeAll() {
        closePipes();
        if (pidfd >= 0) {
            ::close(pidfd);
            pidfd = -1;
        }
    }
};

// Reads what `fd` holds now, without waiting; false once it has closed.
bool drain(int fd, Captured& sink, std::vector<char>& buffer) {
    for (;;) {
        const ssize_t got = ::read(fd, buffer.data(), buffer.size());
        if (got > 0) {
            sink.append(buffer.data(), static_cast<std::size_t>(got));
            continue;
        }
        if (got < 0 && errno == EINTR) {
            continue;
        }
        return got < 0 && errno == EAGAIN;
    }
}

// Whether the child's process has ended; waits for it then, never before.
bool ended(Running& child) {
    if (child.status) {
        return true;
    }
    int status = 0;
    const pid_t got = ::waitpid(child.pid, &status, WNOHANG);
    if (got != child.pid) {
        return false;
    }
    child.status = status;
    Alive& all = alive();
    const std::lock_guard<std::mutex> lock(all.mutex);
    all.pids.erase(std::remove(all.pids.begin(), all.pids.end(), child.pid), all.pids.end());
    return true;
}

Running spawn(const std::vector<std::string>& options, const std::string& scenario) {
    std::vector<std::string> arguments{ChildRuns::program()};
    arguments.insert(arguments.end(), options.begin(), options.end());
    arguments.insert(arguments.end(), {"--scenario", scenario});
    std::vector<char*> argv;
    argv.reserve(arguments.size() + 1);
    for (std::string& argument : arguments) {
        argv.push_back(argument.data());
    }
    argv.push_back(nullptr);

    const std::array<Pipe, 3> pipes = makePipes();
    posix_spawn_file_actions_t actions;
    ::posix_spawn_file_actions_init(&actions);
    ::posix_spawn_file_actions_adddup2(&actions, pipes[0].write, STDOUT_FILENO);
    ::posix_spawn_file_actions_adddup2(&actions, pipes[1].write, STDERR_FILENO);
    ::posix_spawn_file_actions_adddup2(&actions, pipes[2].write, kChildEventsFd);
    Running running;
    running.output.scenario = scenario;
    running.start = std::chrono::steady_clock::now();
    int failed = 0;
    {
        Alive& all = alive();
        const std::lock_guard<std::mutex> lock(all.mutex);
        failed = ::posix_spawn(&running.pid, argv.front(), &actions, nullptr, argv.data(), environ);
        if (failed == 0) {
            all.pids.push_back(running.pid);
        }
    }
    ::posix_spawn_file_actions_destroy(&actions);
    for (std::size_t i = 0; i < pipes.size(); ++i) {
        ::close(pipes[i].write);
        running.fds[i] = pipes[i].read;
        ::fcntl(pipes[i].read, F_SETFL, O_NONBLOCK);
    }
    if (failed == 0) {
        running.pidfd = static_cast<int>(::syscall(SYS_pidfd_open, running.pid, 0));
    }
    if (failed != 0) {
        running.closePipes();
        throw std::system_error(failed, std::generic_category(),
                                "cannot start the run of " + scenario);
    }
    return running;
}

// Reads what is there on the pipes that `polled` says are ready, through
// `buffer`, which is reused rather than cleared for each read.
void readReady(std::vector<Running>& running, const std::vector<pollfd>& polled,
               std::vector<char>& buffer) {
    for (const pollfd& entry : polled) {
        if (entry.revents == 0) {
            continue;
        }
        for (Running& child : running) {
            for (std::size_t which = 0; which < child.fds.size(); ++which) {
                if (child.fds[which] == entry.fd && !drain(entry.fd, child.sinks[which], buffer)) {
                    ::close(entry.fd);
                    child.fds[which] = -1;
                }
            }
        }
    }
}

// Waits until a pipe of a child has something to read or has closed, or a
// child's process has ended.
void waitForOutput(std::vector<Running>& running, std::vector<char>& buffer) {
    std::vector<pollfd> polled;
    bool everyExitSeen = true;  // each child's end wakes the poll
    for (const Running& child : running) {
        for (const int fd : child.fds) {
            if (fd >= 0) {
                polled.push_back({fd, POLLIN, 0});
            }
        }
        if (child.pidfd >= 0) {
            polled.push_back({child.pidfd, POLLIN, 0});
        } else {
            everyExitSeen = false;
        }
    }
    if (::poll(polled.data(), polled.size(), everyExitSeen ? -1 : 50) < 0 && errno != EINTR) {
        throw std::system_error(errno, std::generic_category(),
                                "cannot wait for the scenarios' output");
    }
    readReady(running, polled, buffer);
}

// The output of a child whose process has ended: what its pipes hold now
// (what a process it left behind writes later is not the run's), and how it
// ended.
ChildOutput reap(Running& child, std::vector<char>& buffer) {
    for (std::size_t which = 0; which < child.fds.size(); ++which) {
        if (child.fds[which] >= 0) {
            drain(child.fds[which], child.sinks[which], buffer);
        }
    }
    child.closeAll();
    ChildOutput output = std::move(child.output);
    output.text = child.sinks[0].take();
    output.errors = child.sinks[1].take();
    output.events = child.sinks[2].take();
    output.seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - child.start).count();
    const int status = *child.status;
    if (WIFSIGNALED(status)) {
        output.signal = WTERMSIG(status);
    } else {
        output.exitCode = WEXITSTATUS(status);
    }
    return output;
}

// The children being run. Those left when it goes, as a child could not be
// started or the caller failed, are stopped as a termination signal stops
// them and waited for, so that each removes its own files first.
class RunningChildren {
public:
    RunningChildren() = default;
    ~RunningChildren() { stop(); }
    RunningChildren(const RunningChildren&) = delete;
    RunningChildren& operator=(const RunningChildren&) = delete;
    RunningChildren(RunningChildren&&) = delete;
    RunningChildren& operator=(RunningChildren&&) = delete;

    std::vector<Running>& all() { return mChildren; }

    /// Takes out the children whose processes have ended, in their order.
    std::vector<ChildOutput> reapEnded(std::vector<char>& buffer) {
        std::vector<ChildOutput> done;
        for (auto child = mChildren.begin(); child != mChildren.end();) {
            if (!ended(*child)) {
                ++child;
                continue;
            }
            done.push_back(reap(*child, buffer));
            child = mChildren.erase(child);
        }
        return done;
    }

    /// Stops and waits for every child; returns how many there were. A child
    /// that writes once its pipes are closed ends as well.
    std::size_t stop() {
        const std::size_t stopped = mChildren.size();
        Alive& all = alive();
        const std::lock_guard<std::mutex> lock(all.mutex);
        std::vector<pid_t> pids;
        for (Running& child : mChildren) {
            child.closeAll();
            if (!child.status) {
                ::kill(child.pid, SIGTERM);
                pids.push_back(child.pid);
            }
        }
        waitForStopped(pids);
        for (const pid_t pid : pids) {
            all.pids.erase(std::remove(all.pids.begin(), all.pids.end(), pid), all.pids.end());
        }
        mChildren.clear();
        return stopped;
    }

private:
    std::vector<Running> mChildren;
};

}  // namespace

ChildRuns::ChildRuns(std::vector<std::string> options, int jobs)
    : mOptions(std::move(options)), mJobs(std::max(jobs, 1)) {
    beforeTermination(stopChildren);
}

ChildRuns::~ChildRuns() { beforeTermination(nullptr); }

std::string ChildRuns::program() {
    std::error_code error;
    const std::filesystem::path exe = std::filesystem::read_symlink("/proc/self/exe", error);
    return error ? std::string("/proc/self/exe") : exe.string();
}

void ChildRuns::run(const std::vector<std::string>& scenarios, const Changed& changed,
                    const Done& done) {
    RunningChildren running;
    std::vector<char> buffer(kPipeCapacity);
    std::vector<ChildOutput> ended;
    std::size_t next = 0;
    for (;;) {
        // The next runs start before the ended ones are taken in, so that
        // taking them in overlaps those starts.
        const std::size_t before = next;
        try {
            while (running.all().size() < static_cast<std::size_t>(mJobs) &&
                   next < scenarios.size()) {
                running.all().push_back(spawn(mOptions, scenarios[next]));
                ++next;
            }
        } catch (const std::system_error& error) {
            for (ChildOutput& output : ended) {
                done(std::move(output));
            }
            const std::size_t stopped = running.stop();
            throw std::system_error(error.code(),
                                    "cannot start the run of " + scenarios[next] + " (stopped " +
                                        counted(stopped, "run") + " under way; " +
                                        counted(scenarios.size() - next, "scenario") + " not run)");
        }
        for (ChildOutput& output : ended) {
            done(std::move(output));
        }
        if (next != before || !ended.empty()) {
            std::vector<std::string> names;
            names.reserve(running.all().size());
            for (const Running& child : running.all()) {
                names.push_back(child.output.scenario);
            }
            changed(names);
        }
        if (running.all().empty()) {
            return;
        }
        waitForOutput(running.all(), buffer);
        ended = running.reapEnded(buffer);
    }
}

namespace {

// How many runs at once the descriptor limit (ulimit -n) allows.
std::optional<rlim_t> runsWithinDescriptors(std::string& limit) {
    rlimit files{};
    if (::getrlimit(RLIMIT_NOFILE, &files) != 0 || files.rlim_cur == RLIM_INFINITY) {
        return std::nullopt;
    }
    std::error_code failure;
    std::size_t open = 0;
    for (std::filesystem::directory_iterator entry("/proc/self/fd", failure), end;
         !failure && entry != end; entry.increment(failure)) {
        ++open;
    }
    // A run holds its three pipes' read ends and the descriptor of its
    // process; it is started with both ends of the pipes open. A few are
    // kept for the report and the output.
    constexpr rlim_t kHeld = 4;
    constexpr rlim_t kStarting = 3;
    constexpr rlim_t kSpare = 8;
    const rlim_t used = static_cast<rlim_t>(open) + kStarting + kSpare;
    limit = "the descriptor limit (ulimit -n " + std::to_string(files.rlim_cur) + ")";
    return files.rlim_cur > used ? (files.rlim_cur - used) / kHeld : 0;
}

// The text of a small file of /proc ("" when it cannot be read).
std::string procFile(const std::string& path) {
    std::string text;
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        return text;
    }
    std::array<char, 4096> buffer{};
    for (;;) {
        const ssize_t got = ::read(fd, buffer.data(), buffer.size());
        if (got > 0) {
            text.append(buffer.data(), static_cast<std::size_t>(got));
        } else if (got == 0 || errno != EINTR) {
            break;
        }
    }
    ::close(fd);
    return text;
}

// The value of the status line `key` ("Uid:", "Threads:") of /proc/PID/status.
std::optional<unsigned long> statusField(const std::string& status, const char* key) {
    const std::size_t at = status.find(key);
    if (at == std::string::npos || (at != 0 && status[at - 1] != '\n')) {
        return std::nullopt;
    }
    char* end = nullptr;
    const unsigned long value = std::strtoul(status.c_str() + at + std::strlen(key), &end, 10);
    return end != status.c_str() + at + std::strlen(key) ? std::optional(value) : std::nullopt;
}

// The processes and threads of this process's real user now: what the
// kernel counts against the process limit.
rlim_t tasksOfUser() {
    const unsigned long uid = ::getuid();
    rlim_t tasks = 0;
    std::error_code failure;
    for (std::filesystem::directory_iterator entry("/proc", failure), end; !failure && entry != end;
         entry.increment(failure)) {
        const std::string name = entry->path().filename().string();
        if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos) {
            continue;
        }
        const std::string status = procFile("/proc/" + name + "/status");
        if (statusField(status, "Uid:") == uid) {
            tasks += statusField(status, "Threads:").value_or(1);
        }
    }
    return tasks;
}

// Whether the kernel holds this process to its process limit: it does not
// hold root of the first user namespace, nor a process with CAP_SYS_ADMIN or
// CAP_SYS_RESOURCE there.
bool heldToProcessLimit() {
    // The first namespace maps every user id to itself.
    unsigned long inside = 1;
    unsigned long outside = 1;
    unsigned long count = 0;
    const bool firstNamespace = std::sscanf(procFile("/proc/self/uid_map").c_str(), "%lu %lu %lu",
                                            &inside, &outside, &count) == 3 &&
                                inside == 0 && outside == 0 && count == 4294967295UL;
    if (!firstNamespace) {
        return true;
    }
    const std::string status = procFile("/proc/self/status");
    const std::size_t at = status.find("\nCapEff:");
    const unsigned long long effective =
        at == std::string::npos ? 0 : std::strtoull(status.c_str() + at + 8, nullptr, 16);
    constexpr unsigned kSysAdmin = 21;
    constexpr unsigned kSysResource = 24;
    const bool exempt = ::getuid() == 0 || ((effective >> kSysAdmin) & 1U) != 0 ||
                        ((effective >> kSysResource) & 1U) != 0;
    return !exempt;
}

// How many runs at once the process limit (ulimit -u) allows: on Linux it
// counts every thread of every process of the user.
std::optional<rlim_t> runsWithinProcesses(std::string& limit) {
    rlimit processes{};
    if (::getrlimit(RLIMIT_NPROC, &processes) != 0 || processes.rlim_cur == RLIM_INFINITY ||
        !heldToProcessLimit()) {
        return std::nullopt;
    }
    const rlim_t used = tasksOfUser();
    // A run is two processes: its supervisor (one thread) and its worker
    // (the main thread, the signal thread, the active object's worker, the
    // install's checksum thread and a stop's last words). The suite keeps a
    // few for its own stop.
    constexpr rlim_t kPerRun = 6;
    constexpr rlim_t kSpare = 2;
    limit = "the process limit (ulimit -u " + std::to_string(processes.rlim_cur) + ", " +
            std::to_string(used) + " processes and threads of this user running)";
    return processes.rlim_cur > used + kSpare ? (processes.rlim_cur - used - kSpare) / kPerRun : 0;
}

}  // namespace

int jobsWithinLimits(int jobs, std::string& note) {
    int lowered = jobs;
    for (const auto runsWithin : {runsWithinDescriptors, runsWithinProcesses}) {
        std::string limit;
        const std::optional<rlim_t> fit = runsWithin(limit);
        if (!fit || static_cast<rlim_t>(lowered) <= *fit) {
            continue;
        }
        const int to = static_cast<int>(std::max<rlim_t>(*fit, 1));
        note += (note.empty() ? "" : "\n") + std::string("controller-sim: note: -j ") +
                std::to_string(lowered) + " is lowered to " + std::to_string(to) + ": " + limit +
                " allows that many runs at once";
        lowered = to;
    }
    return lowered;
}

int usableCpus() {
    cpu_set_t set;
    CPU_ZERO(&set);
    if (::sched_getaffinity(0, sizeof set, &set) != 0) {
        return 1;
    }
    return std::max(CPU_COUNT(&set), 1);
}

}  // namespace controller_sim
