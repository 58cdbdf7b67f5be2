/*
 * Forks a child, gives it the descriptors, environment, signal state and limits that the setup
 * asks for, and executes the program in it. The parent then polls both output pipes in one loop,
 * which lets it collect text, send a signal at a moment or on a text, and kill the child at the
 * deadline without a second thread. The loop ends when both pipes are closed or the time is up,
 * and only then is the child reaped. Strings and pointer arrays are prepared before the fork,
 * because the child should not allocate between fork and exec.
 */
#include "controller_sim_test/ProgramRun.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <stdexcept>

extern char** environ;  // NOLINT(readability-redundant-declaration): POSIX names it only here

namespace controller_sim_test {
namespace {

std::vector<std::string> childEnvironment(const std::vector<std::string>& overrides) {
    std::vector<std::string> result;
    for (char** entry = environ; *entry != nullptr; ++entry) {
        const std::string text = *entry;
        // The '=' stays part of the name, so an override of PATH= replaces PATH=/bin but leaves
        // PATHEXT=x alone.
        const std::string name = text.substr(0, text.find('=') + 1);
        bool replaced = false;
        for (const std::string& value : overrides) {
            replaced = replaced || value.compare(0, name.size(), name) == 0;
        }
        if (!replaced) {
            result.push_back(text);
        }
    }
    result.insert(result.end(), overrides.begin(), overrides.end());
    return result;
}

// The result points into `texts`, which must stay alive and unchanged until exec; execve needs the
// null at the end.
std::vector<char*> pointers(std::vector<std::string>& texts) {
    std::vector<char*> result;
    result.reserve(texts.size() + 1);
    for (std::string& text : texts) {
        result.push_back(text.data());
    }
    result.push_back(nullptr);
    return result;
}

// In the child, between fork and exec: only async-signal-safe calls.
[[noreturn]] void becomeChild(const ProgramSetup& setup, int outWrite, int errWrite, char** argv,
                              char** envp) {
    if (setup.umask) {
        ::umask(*setup.umask);
    }
    if (!setup.workingDirectory.empty() && ::chdir(setup.workingDirectory.c_str()) != 0) {
        ::_exit(126);
    }
    const int in = ::open("/dev/null", O_RDONLY);
    ::dup2(in, STDIN_FILENO);
    // dup2 gives a copy without the close-on-exec flag, so descriptors 1 and 2 survive exec while
    // the pipe ends they were made from do not.
    switch (setup.out) {
        case Stdout::captured:
        case Stdout::pipeClosedEarly:
            ::dup2(outWrite, STDOUT_FILENO);
            break;
        case Stdout::fullDevice:
            ::dup2(::open("/dev/full", O_WRONLY), STDOUT_FILENO);
            break;
        case Stdout::closed:
            ::close(STDOUT_FILENO);
            break;
    }
    ::dup2(errWrite, STDERR_FILENO);
    // A child starts with the default actions and nothing blocked, whatever
    // gtest or the shell that runs the tests left, except what the case ignores.
    sigset_t none;
    ::sigemptyset(&none);
    ::sigprocmask(SIG_SETMASK, &none, nullptr);
    // Ignored signals stay ignored across exec, unlike handlers, hence the explicit reset. SIGKILL
    // and SIGSTOP are in the range too; sigaction refuses them and the result is not looked at.
    for (int signal = 1; signal < NSIG; ++signal) {
        struct sigaction action {};
        action.sa_handler = SIG_DFL;
        for (const int ignored : setup.ignoredSignals) {
            action.sa_handler = ignored == signal ? SIG_IGN : action.sa_handler;
        }
        ::sigaction(signal, &action, nullptr);
    }
    if (setup.fileSizeLimit) {
        const rlimit limit{*setup.fileSizeLimit, *setup.fileSizeLimit};
        ::setrlimit(RLIMIT_FSIZE, &limit);
    }
    ::execve(argv[0], argv, envp);
    ::_exit(127);
}

}  // namespace

std::string emulator() {
    const char* value = std::getenv("ZEL_TEST_EMULATOR");
    return value != nullptr ? value : "";
}

ProgramRun runProgram(const ProgramSetup& setup) {
    std::array<int, 2> outPipe{};
    std::array<int, 2> errPipe{};
    // Close-on-exec keeps the read ends out of the program; with a reader left in the child
    // itself, closing the parent's end early would not break the pipe.
    if (::pipe2(outPipe.data(), O_CLOEXEC) != 0 || ::pipe2(errPipe.data(), O_CLOEXEC) != 0) {
        throw std::runtime_error(std::string("pipe2: ") + std::strerror(errno));
    }
    std::vector<std::string> args = setup.args;
    std::vector<std::string> environment = childEnvironment(setup.environment);
    std::vector<char*> argv = pointers(args);
    std::vector<char*> envp = pointers(environment);

    const pid_t pid = ::fork();
    if (pid < 0) {
        throw std::runtime_error(std::string("fork: ") + std::strerror(errno));
    }
    if (pid == 0) {
        becomeChild(setup, outPipe[1], errPipe[1], argv.data(), envp.data());
    }
    ::close(outPipe[1]);
    ::close(errPipe[1]);

    ProgramRun run;
    const auto started = std::chrono::steady_clock::now();
    const auto deadline = started + setup.limit;
    std::array<pollfd, 2> fds = {pollfd{outPipe[0], POLLIN, 0}, pollfd{errPipe[0], POLLIN, 0}};
    std::array<std::string*, 2> sinks = {&run.out, &run.err};
    std::array<char, 65536> buffer{};
    bool signalSent = false;
    int open = 2;
    while (open > 0) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) {
            run.timedOut = true;
            ::kill(pid, SIGKILL);
            break;
        }
        auto wait = left;
        if (setup.signalAfter && !signalSent) {
            const auto now = std::chrono::steady_clock::now();
            if (now - started >= *setup.signalAfter) {
                ::kill(pid, setup.signal);
                signalSent = true;
            } else {
                // Rounded up, because 300 microseconds cut down to 0 milliseconds would make poll
                // return at once and the loop spin until the moment came.
                wait = std::min(wait, std::chrono::ceil<std::chrono::milliseconds>(
                                          started + *setup.signalAfter - now));
            }
        }
        const int ready = ::poll(fds.data(), fds.size(), static_cast<int>(wait.count()));
        if (ready < 0 && errno == EINTR) {
            continue;
        }
        for (std::size_t i = 0; i < fds.size(); ++i) {
            // A finished pipe is marked by -1, which poll skips while setting its revents to 0.
            if (fds[i].fd < 0 || fds[i].revents == 0) {
                continue;
            }
            // A hang-up also lands here: read first hands out what is still buffered and returns 0
            // only after that, so the last output before an exit is collected.
            const ssize_t got = ::read(fds[i].fd, buffer.data(), buffer.size());
            if (got > 0) {
                sinks[i]->append(buffer.data(), static_cast<std::size_t>(got));
            } else if (got == 0 || errno != EINTR) {
                ::close(fds[i].fd);
                fds[i].fd = -1;
                --open;
            }
        }
        // What came in the same read as the newline is kept; a later write by the child gets
        // SIGPIPE, or EPIPE where that signal is ignored.
        if (setup.out == Stdout::pipeClosedEarly && fds[0].fd >= 0 &&
            run.out.find('\n') != std::string::npos) {
            ::close(fds[0].fd);
            fds[0].fd = -1;
            --open;
        }
        // The search covers the output so far, not just the last read, so a text split over two
        // reads is found.
        if (setup.signal != 0 && !setup.signalAfter && !signalSent &&
            run.out.find(setup.signalWhen) != std::string::npos) {
            ::kill(pid, setup.signal);
            signalSent = true;
        }
    }
    for (const pollfd& fd : fds) {
        if (fd.fd >= 0) {
            ::close(fd.fd);
        }
    }
    int status = 0;
    rusage usage{};
    // wait4 reports the usage of this child alone, and ru_maxrss is in KiB on Linux.
    while (::wait4(pid, &status, 0, &usage) < 0 && errno == EINTR) {
    }
    run.maxResidentKiB = usage.ru_maxrss;
    if (WIFSIGNALED(status)) {
        run.signal = WTERMSIG(status);
    } else if (WIFEXITED(status)) {
        run.exitCode = WEXITSTATUS(status);
    }
    return run;
}

ProgramRun runProgram(const std::vector<std::string>& args, std::chrono::seconds limit) {
    ProgramSetup setup;
    setup.args = args;
    setup.limit = limit;
    return runProgram(setup);
}

}  // namespace controller_sim_test
