// controller-sim: runs the software-download plug-in the way the device
// controller does, against simulated controller servers, following a
// scenario, and prints every server call, record and completion in time
// order. This file is the program's table of modes; the work is in the
// simulator's library, which returns typed results that the modes print.

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <exception>
#include <optional>

#include "cli/CommandLine.h"
#include "cli/Modes.h"
#include "event/Verdict.h"
#include "process/Supervision.h"
#include "process/Termination.h"
#include "suite/Supervisor.h"

namespace {

using controller_sim::Mode;
using controller_sim::Request;

struct ModeRow {
    Mode mode;
    int (*function)(const Request& request);
};

constexpr ModeRow kModes[] = {
    {Mode::run, controller_sim::runMode},
    {Mode::suite, controller_sim::suiteMode},
    {Mode::strength, controller_sim::strengthMode},
    {Mode::mergeCoverage, controller_sim::mergeCoverageMode},
    {Mode::version, controller_sim::versionMode},
    {Mode::list, controller_sim::listMode},
    {Mode::printScenario, controller_sim::printScenarioMode},
    {Mode::vocabulary, controller_sim::vocabularyMode},
};

// A closed standard descriptor would be taken by the next file opened, and
// the output would go into that file (a package, the ESW image).
bool standardDescriptorsOpen() {
    for (const int fd : {STDIN_FILENO, STDERR_FILENO}) {
        if (::fcntl(fd, F_GETFD) < 0) {
            ::open("/dev/null", fd == STDIN_FILENO ? O_RDONLY : O_WRONLY);
        }
    }
    if (::fcntl(STDOUT_FILENO, F_GETFD) < 0) {
        std::fputs(
            "controller-sim: stdout is closed, so nothing can be written; run it with its "
            "output on a terminal, a file or a pipe\n",
            stderr);
        return false;
    }
    return true;
}

int run(const Request& request) {
    for (const ModeRow& row : kModes) {
        if (row.mode == request.mode) {
            return controller_sim::finishOutput(row.function(request));
        }
    }
    return controller_sim::exitCodeOf(controller_sim::Verdict::environmentFailed);
}

}  // namespace

int main(int argc, char** argv) {
    if (!standardDescriptorsOpen()) {
        return controller_sim::exitCodeOf(controller_sim::Verdict::outputFailed);
    }
    try {
        controller_sim::ParsedCommandLine parsed = controller_sim::parseCommandLine(argc, argv);
        if (!parsed.request) {
            return controller_sim::finishOutput(parsed.exitCode);
        }
        Request& request = *parsed.request;
        // A run goes in a process of its own, which this one outlives and judges.
        if (request.mode == Mode::run) {
            if (const std::optional<int> ended =
                    controller_sim::superviseSingleRun(request.options)) {
                return *ended;
            }
        }
        controller_sim::watchTerminationSignals();
        const int exitCode = run(request);
        // The exit code stands from here, whatever signal comes.
        controller_sim::settleExit(exitCode);
        // A signal taken before ends the process by that signal, not with this code.
        controller_sim::holdIfStopped();
        return exitCode;
    } catch (const std::exception& error) {
        std::fprintf(stderr, "controller-sim: the simulator failed: %s\n", error.what());
    } catch (...) {
        std::fputs("controller-sim: the simulator failed with an unknown exception\n", stderr);
    }
    return controller_sim::exitCodeOf(controller_sim::Verdict::environmentFailed);
}
