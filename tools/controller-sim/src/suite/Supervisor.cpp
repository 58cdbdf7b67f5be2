#include "suite/Supervisor.h"

#include <cstdio>
#include <cstring>
#include <string>
#include <system_error>

#include "output/EventLog.h"
#include "process/Supervision.h"
#include "process/Termination.h"
#include "text/Escape.h"

namespace controller_sim {
namespace {

// Where the worker was when it ended: "in step 2", "in callback startModule".
std::string where(const WorkerEnd& end) {
    if (end.step > 0) {
        return " in step " + std::to_string(end.step);
    }
    if (!end.callback.empty()) {
        return " in callback " + end.callback;
    }
    return "";
}

std::string signalText(int signal) {
    const char* name = sigabbrev_np(signal);
    return "signal " + std::to_string(signal) + (name != nullptr ? std::string(" SIG") + name : "");
}

struct Judged {
    Verdict verdict;
    std::string error;  // empty: the run's own result stands
};

Judged judge(const WorkerEnd& end) {
    const std::string at = where(end);
    if (end.tampered) {
        return {Verdict::noVerdict,
                "the run ended without a verdict: its channel to the "
                "supervisor carried what the run does not write" +
                    at};
    }
    if (end.alarmed) {
        if (end.exitCode == exitCodeOf(Verdict::timedOut) && end.settledExit == end.exitCode) {
            return {Verdict::timedOut, ""};
        }
        return {Verdict::timedOut,
                "the run timed out after " + std::to_string(end.limit.count() / 1000) + " s" + at +
                    (end.killed ? " and did not stop within " + std::to_string(kStopGrace.count()) +
                                      " s, so it was killed"
                                : "")};
    }
    if (end.signal != 0) {
        if (end.signal == end.stoppedBy || end.signal == end.forwarded ||
            (end.forwarded != 0 && end.killed)) {
            return {Verdict::stopped, ""};
        }
        return {Verdict::crashed, "the run crashed: its process ended by " +
                                      signalText(end.signal) + at +
                                      (end.settledExit ? " after its result" : "")};
    }
    if (end.settledExit && *end.settledExit == end.exitCode) {
        return {Verdict::passed, ""};  // the run's own verdict, which its exit code gives
    }
    if (end.forwarded != 0 && end.exitCode == stoppedExitCode(end.forwarded)) {
        return {Verdict::stopped, ""};
    }
    // Before its run began nothing of the plug-in ran: the process could not
    // set itself up (no thread to be had under ulimit -u, for one).
    if (!end.began && end.exitCode == exitCodeOf(Verdict::environmentFailed)) {
        return {Verdict::environmentFailed,
                "the run's process could not begin the run: it exited with " +
                    std::to_string(end.exitCode) + " before it; its messages say why"};
    }
    return {Verdict::noVerdict,
            "the run ended without a verdict: its process exited with " +
                std::to_string(end.exitCode) + at +
                (end.settledExit ? ", but its result gives exit " + std::to_string(*end.settledExit)
                                 : " before its result was written (the plug-in called exit?)")};
}

// Says why the run has no verdict of its own: on stdout, on the events'
// descriptor and on stderr, the error and the result it comes to.
int reportUnjudged(const RunOptions& options, Verdict verdict, const std::string& error) {
    std::FILE* const events = options.eventsFd >= 0 ? ::fdopen(options.eventsFd, "w") : nullptr;
    {
        EventLog log(options.format, stdout, {}, options.verbosity, events);
        log.emit(ErrorEvent{error});
        emitResult(log, verdict, std::string(verdictName(verdict)) + ", not judged");
        log.finish();
    }
    if (events != nullptr) {
        std::fclose(events);
    }
    std::fprintf(stderr, "controller-sim: %s\n", escapedControls(error).c_str());
    return exitCodeOf(verdict);
}

}  // namespace

std::optional<int> superviseSingleRun(RunOptions& options) {
    // Out of the plug-in's way, so that nothing it writes or starts reaches it.
    if (options.eventsFd >= 0) {
        options.eventsFd = moveOutOfTheWay(options.eventsFd);
    }
    if (traced()) {
        return std::nullopt;  // a debugger wants the run in the process it traces
    }
    std::optional<WorkerEnd> end;
    try {
        end = superviseFromHere(
            std::chrono::seconds(options.timeoutSeconds.value_or(kDefaultTimeoutSeconds)));
    } catch (const std::system_error& error) {
        // No process for the run (the process limit, ulimit -u): nothing ran.
        return reportUnjudged(options, Verdict::environmentFailed, error.what());
    }
    if (!end) {
        return std::nullopt;
    }
    const Judged judged = judge(*end);
    if (judged.error.empty()) {
        if (judged.verdict == Verdict::stopped && end->signal != 0) {
            endBySignal(end->forwarded != 0 ? end->forwarded : end->signal);
        }
        return end->signal != 0 ? stoppedExitCode(end->signal) : end->exitCode;
    }
    return reportUnjudged(options, judged.verdict, judged.error);
}

}  // namespace controller_sim
