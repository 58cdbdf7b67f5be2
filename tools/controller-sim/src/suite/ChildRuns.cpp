#include "suite/ChildRuns.h"

#include <fcntl.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <chrono>
#include <filesystem>
#include <mutex>
#include <system_error>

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

// Waits for `pid`, whatever signal comes meanwhile.
int waitFor(pid_t pid) {
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    return status;
}

// On the signal's thread: every child gets the signal and is waited for. The
// lock is held until the process ends, so no child starts after this.
void stopChildren(int signal) {
    Alive& all = alive();
    all.mutex.lock();
    for (const pid_t pid : all.pids) {
        ::kill(pid, signal);
    }
    for (const pid_t pid : all.pids) {
        waitFor(pid);
    }
}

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
                                "controller-sim: cannot make a pipe for a scenario's run");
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
// pipes are still open (out, err, events; -1 once closed).
struct Running {
    pid_t pid = -1;
    ChildOutput output;
    std::array<int, 3> fds{-1, -1, -1};
    std::chrono::steady_clock::time_point start;

    bool open() const {
        return std::any_of(fds.begin(), fds.end(), [](int fd) { return fd >= 0; });
    }
    std::string& sink(std::size_t which) {
        return which == 0 ? output.text : which == 1 ? output.errors : output.events;
    }
    void closePipes() {
        for (int& fd : fds) {
            if (fd >= 0) {
                ::close(fd);
                fd = -1;
            }
        }
    }
};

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
    }
    if (failed != 0) {
        running.closePipes();
        throw std::system_error(failed, std::generic_category(),
                                "controller-sim: cannot start the run of " + scenario);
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
                if (child.fds[which] != entry.fd) {
                    continue;
                }
                const ssize_t got = ::read(entry.fd, buffer.data(), buffer.size());
                if (got > 0) {
                    child.sink(which).append(buffer.data(), static_cast<std::size_t>(got));
                } else if (got == 0 || (errno != EINTR && errno != EAGAIN)) {
                    ::close(entry.fd);
                    child.fds[which] = -1;
                }
            }
        }
    }
}

// Waits until a pipe of a child has something to read or has closed.
void waitForOutput(std::vector<Running>& running, std::vector<char>& buffer) {
    std::vector<pollfd> polled;
    for (const Running& child : running) {
        for (const int fd : child.fds) {
            if (fd >= 0) {
                polled.push_back({fd, POLLIN, 0});
            }
        }
    }
    if (::poll(polled.data(), polled.size(), -1) < 0 && errno != EINTR) {
        throw std::system_error(errno, std::generic_category(),
                                "controller-sim: cannot wait for the scenarios' output");
    }
    readReady(running, polled, buffer);
}

// Waits for a child whose pipes have all closed and says how it ended.
ChildOutput reap(Running& child) {
    int status = 0;
    {
        Alive& all = alive();
        const std::lock_guard<std::mutex> lock(all.mutex);
        status = waitFor(child.pid);
        all.pids.erase(std::remove(all.pids.begin(), all.pids.end(), child.pid), all.pids.end());
    }
    ChildOutput output = std::move(child.output);
    output.seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - child.start).count();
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

    /// Takes out the children whose pipes have all closed, in their order.
    std::vector<ChildOutput> reapEnded() {
        std::vector<ChildOutput> ended;
        for (auto child = mChildren.begin(); child != mChildren.end();) {
            if (child->open()) {
                ++child;
                continue;
            }
            ended.push_back(reap(*child));
            child = mChildren.erase(child);
        }
        return ended;
    }

    /// Stops and waits for every child; returns how many there were. A child
    /// that writes once its pipes are closed ends as well.
    std::size_t stop() {
        const std::size_t stopped = mChildren.size();
        Alive& all = alive();
        const std::lock_guard<std::mutex> lock(all.mutex);
        for (Running& child : mChildren) {
            child.closePipes();
            ::kill(child.pid, SIGTERM);
        }
        for (const Running& child : mChildren) {
            waitFor(child.pid);
            all.pids.erase(std::remove(all.pids.begin(), all.pids.end(), child.pid),
                           all.pids.end());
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
                                    "controller-sim: cannot start the run of " + scenarios[next] +
                                        " (stopped " + counted(stopped, "run") + " under way; " +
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
        ended = running.reapEnded();
    }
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
