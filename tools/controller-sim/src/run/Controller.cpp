/*
 * Prepares a run's temporary files, records what the simulated controller does and drives the
 * scenario's steps against the newest registered client. The Workspace has to exist first and
 * outlive the Simulation, which keeps a reference to it. Calls arrive at Simulation through its
 * observer methods, which log them, offer them to the expectations and fill in the report set by
 * setCurrentStep. StepRunner asks the client for an answer, starts the action if that is not zero
 * and waits for a completion that may come from another thread, even after the wait has ended, so
 * the completion's state is shared and locked.
 */
#include "run/Controller.h"

#include <cxxabi.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <boost/core/demangle.hpp>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <filesystem>
#include <fstream>
#include <new>
#include <stdexcept>
#include <thread>
#include <typeinfo>
#include <utility>

#include <boost/crc.hpp>

#include "run/Termination.h"
#include "simulated_controller/FileCheck.h"
#include "simulated_controller/Package.h"
#include "standin/lang/Control.h"
#include "vorn/quorl/zel/Exceptions.h"

namespace controller_sim {

namespace zel = vorn::quorl::zel;

namespace {

// The analyzer loses track of the std::function that owns the thrower and
// reports its target as leaked when the aggregate is returned.
ForcedFault forced(const FaultSpec& fault, std::string origin) {
    return ForcedFault{throwerOf(fault), faultKindName(fault.kind), describeFault(fault),
                       std::move(origin), false};
}  // NOLINT(clang-analyzer-cplusplus.NewDeleteLeaks)

void writeFile(const std::string& path, const std::vector<unsigned char>& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()),  // bytes as chars for ostream
              static_cast<std::streamsize>(bytes.size()));
    // The flush pushes buffered bytes out while an error can still be raised; left to the
    // destructor, a full disk would go unnoticed.
    if (!out.flush()) {
        throw std::runtime_error("controller-sim: cannot write '" + path +
                                 "': " + std::strerror(errno) +
                                 "; set TMPDIR to a writable directory with room for the package");
    }
}

constexpr std::size_t kCopyChunkBytes = std::size_t{64} * 1024U;

// One decimal place, so 1572864 bytes become "1.5 MiB".
std::string mebibytes(std::uint64_t bytes) {
    char text[32];
    std::snprintf(text, sizeof text, "%.1f MiB", static_cast<double>(bytes) / (1024.0 * 1024.0));
    return text;
}

}  // namespace

std::string demangledTypeName(const std::type_info& type) {
    return boost::core::demangle(type.name());
}

// Call it only from inside a handler: with no exception being handled, the bare throw ends the
// process through std::terminate. Rethrowing lets the catch clauses sort the exception by type,
// the special case before the general ones, so BootUDException is reported with its code. The type
// name is read beforehand because the last clauses have no object to ask for it.
std::string describeCurrentException() {
    const std::type_info* type = abi::__cxa_current_exception_type();
    const std::string typeName = type != nullptr ? demangledTypeName(*type) : "<unknown type>";
    try {
        throw;
    } catch (const zel::BootUDException& exception) {
        return "vorn::quorl::zel::BootUDException(errorCode " +
               std::to_string(exception.errorCode()) + ")";
    } catch (const std::exception& exception) {
        return typeName + ": " + exception.what();
    } catch (const ForeignFailure& fault) {
        return typeName + " (not derived from std::exception): " + fault.text;
    } catch (...) {
        return typeName + " (not derived from std::exception)";
    }
}

// ---------------------------------------------------------------------------

namespace {

// The umask as it stands; reading it means setting it, so it is set back.
mode_t currentUmask() {
    const mode_t mask = ::umask(0);
    ::umask(mask);
    return mask;
}

// Empty when the owner keeps all three permissions, otherwise the end of an error message. The
// mask 0022 shares no bit with 0700 and gives the empty text; 0277 shares 0200 and gives the hint.
std::string umaskHint() {
    const mode_t mask = currentUmask();
    if ((mask & S_IRWXU) == 0) {
        return "";
    }
    char text[160];
    std::snprintf(text, sizeof text,
                  ": the umask %04o takes the owner's own permissions from the run's files; set "
                  "one such as 0022",
                  static_cast<unsigned>(mask));
    return text;
}

// Copies the package file a scenario names into the run's directory, as a
// stream; what is not a regular file of at most a package's size is refused.
void copyPackageFile(const PackageSource& package, const std::string& namedIn,
                     const std::string& target) {
    const std::string& source = package.file;
    const std::string named = "the package file '" + source + "' named in " + namedIn;
    // The payload limit is widened to 64 bits before the sum, so adding the header size cannot
    // wrap.
    OpenedFile in = openRegularFile(source, kPackageHeaderSize + std::uint64_t{kMaxPayloadBytes});
    if (!in.problem.empty()) {
        throw std::runtime_error("controller-sim: " + named + " " + in.problem +
                                 "; name a package file there");
    }
    // O_EXCL makes this fail if the name is already taken, which is why placePackage removes a
    // leftover first.
    const UniqueFd out(::open(target.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600));
    if (out.get() < 0) {
        throw std::runtime_error("controller-sim: cannot make '" + target +
                                 "': " + std::strerror(errno));
    }
    std::vector<unsigned char> chunk(kCopyChunkBytes);
    for (;;) {
        const ssize_t got = ::read(in.fd.get(), chunk.data(), chunk.size());
        // A signal arrived before any data was read; nothing is lost by asking again.
        if (got < 0 && errno == EINTR) {
            continue;
        }
        if (got < 0) {
            throw std::runtime_error("controller-sim: cannot read " + named + ": " +
                                     std::strerror(errno));
        }
        if (got == 0) {
            break;
        }
        std::size_t done = 0;
        // A write may take fewer bytes than it was offered. If 65536 bytes were read and the first
        // write takes 40000, the next one starts at offset 40000 with the remaining 25536.
        while (done < static_cast<std::size_t>(got)) {
            const ssize_t written =
                ::write(out.get(), chunk.data() + done, static_cast<std::size_t>(got) - done);
            if (written < 0 && errno == EINTR) {
                continue;
            }
            if (written <= 0) {
                std::string message = "controller-sim: cannot copy " + named;
                message += " to '" + target + "': ";
                message += std::strerror(errno);
                message += "; set TMPDIR to a directory with room for it";
                throw std::runtime_error(message);
            }
            done += static_cast<std::size_t>(written);
        }
    }
}

void makeGeneratedPackage(const PackageSource& package, const std::string& target) {
    const UniqueFd out(::open(target.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600));
    if (out.get() < 0) {
        throw std::runtime_error("controller-sim: cannot make '" + target +
                                 "': " + std::strerror(errno));
    }
    if (!writePackage(out.get(), package.payloadSize, package.kind == PackageKind::corrupt)) {
        throw std::runtime_error("controller-sim: cannot write the package '" + target + "' (" +
                                 mebibytes(kPackageHeaderSize + package.payloadSize) +
                                 "): " + std::strerror(errno) +
                                 "; set TMPDIR to a writable directory with room for the package");
    }
}

}  // namespace

Workspace::Workspace(const Scenario& scenario) {
    // Under a umask that takes the owner's permissions the run could not read
    // its own files (and root could, so the run would depend on who runs it).
    const std::string umask = umaskHint();
    if (!umask.empty()) {
        throw std::runtime_error("controller-sim: cannot prepare the run's files" + umask);
    }
    const char* base = std::getenv("TMPDIR");
    // An empty TMPDIR counts as unset; otherwise the pattern would begin at the file system's
    // root.
    const std::string pattern =
        std::string(base != nullptr && *base != '\0' ? base : P_tmpdir) + "/controller-sim.XXXXXX";
    mRoot = makeTemporaryDirectory(pattern);
    if (mRoot.empty()) {
        throw std::runtime_error("controller-sim: cannot make a temporary directory from '" +
                                 pattern + "': " + std::strerror(errno) +
                                 "; set TMPDIR to a writable directory");
    }
    mSwdlDirectory = mRoot + "/swdl";
    mSlotDirectory = mRoot + "/esw-slot";
    // The destructor does not run for an object whose constructor throws, so each handler below
    // removes the directory itself before it passes the failure on.
    try {
        std::filesystem::create_directory(mSlotDirectory);
        const PackageSource& package = scenario.package;
        if (package.kind == PackageKind::noDirectory) {
            // The path is set but the directory is never made, so whoever looks for the package
            // there finds no directory at all rather than an empty one.
            mSwdlDirectory = mRoot + "/swdl-missing";
        } else {
            std::filesystem::create_directory(mSwdlDirectory);
        }
        if (package.kind != PackageKind::noDirectory) {
            placePackage(package, scenario.source);
        }
        if (scenario.controller.eswInstalled) {
            writeFile(slotImage(), std::vector<unsigned char>(4096, 0xE5));
        }
    } catch (const std::filesystem::filesystem_error& error) {
        removeRoot();
        throw std::runtime_error(std::string("controller-sim: cannot prepare the run's files: ") +
                                 error.what() + "; set TMPDIR to a writable directory");
    } catch (const std::bad_alloc&) {
        removeRoot();
        throw std::runtime_error(
            "controller-sim: not enough memory to prepare the run's files; free some memory or "
            "lower payload_size");
    } catch (...) {
        removeRoot();
        throw;
    }
}

void Workspace::placePackage(const PackageSource& package, const std::string& namedIn) const {
    const std::string target = packageFile();
    if (package.kind == PackageKind::absent || package.kind == PackageKind::noDirectory) {
        // Removing a file that is not there is no error, so this serves both the first placement
        // and a later step that takes the package away.
        std::filesystem::remove(target);
        return;
    }
    // Made beside it and renamed into place, so that a worker still reading
    // the package it replaces reads the whole of that one.
    const std::string fresh = target + ".new";
    // A file left under this name would make the exclusive open in the two makers fail.
    std::filesystem::remove(fresh);
    try {
        if (package.kind == PackageKind::file) {
            copyPackageFile(package, namedIn, fresh);
        } else {
            makeGeneratedPackage(package, fresh);
        }
        // This comes last, so a copy that fails halfway leaves the previous package untouched
        // under its own name.
        std::filesystem::rename(fresh, target);
    } catch (...) {
        // The overload with an error code does not throw, so a failed cleanup cannot take the
        // place of the exception being passed on.
        std::error_code ignored;
        std::filesystem::remove(fresh, ignored);
        throw;
    }
}

// Runs from the destructor and from the constructor's handlers, where a second exception would end
// the process or hide the first. A failure is therefore printed to stderr and goes no further.
void Workspace::removeRoot() noexcept {
    std::string error;
    if (!removeTemporaryDirectory(mRoot, error)) {
        std::fprintf(stderr, "controller-sim: could not remove '%s': %s\n", mRoot.c_str(),
                     error.c_str());
    }
}

Workspace::~Workspace() { removeRoot(); }

// ---------------------------------------------------------------------------

namespace {

ServerState initialState(const Scenario& scenario, const Workspace& workspace) {
    ServerState state;
    state.installRequired = scenario.controller.installRequired;
    state.applicationStarted = scenario.controller.applicationStarted;
    state.installArgument = scenario.controller.installArgument;
    // A directory named by the scenario wins over the workspace's. The package is still made in
    // the workspace's directory, so the controller then looks somewhere else.
    state.swdlDirectory = scenario.controller.swdlDirectory.value_or(workspace.swdlDirectory());
    return state;
}

// callMatches compares text exactly, so the expectations are brought to one spelling before any
// call is held against them.
std::vector<std::string> canonicalCalls(const std::vector<std::string>& calls) {
    std::vector<std::string> canonical;
    canonical.reserve(calls.size());
    for (const std::string& call : calls) {
        canonical.push_back(canonicalCall(call));
    }
    return canonical;
}

}  // namespace

// An expectation with a parenthesis must equal the whole call. Without one it must be the complete
// operation name: "resetAction" matches "resetAction(3)", while "reset" does not, because the
// opening parenthesis is part of the comparison.
bool callMatches(const std::string& call, const std::string& expected) {
    if (expected.find('(') != std::string::npos) {
        return call == expected;
    }
    return call.compare(0, expected.size() + 1, expected + "(") == 0;
}

// mController is handed this object as its observer while the mutex and the expectations, declared
// after it, are not yet built. No observer method may therefore run until the members are
// complete, and moving the declarations in the header changes what is ready when.
Simulation::Simulation(EventLog& log, const Scenario& scenario, const Workspace& workspace)
    : mLog(log),
      mWorkspace(workspace),
      mController(*this, initialState(scenario, workspace),
                  EswSlot{workspace.slotImage(), scenario.controller.installBytesPerSecond}),
      mExpectedCalls(canonicalCalls(scenario.expect.calls), &callMatches),
      mAbsentCalls(canonicalCalls(scenario.expect.absentCalls)),
      mAbsentCallsMade(scenario.expect.absentCalls.size()) {
    for (const Fault& fault : scenario.faults) {
        const std::optional<Operation> operation = operationFromName(fault.operation);
        if (!operation) {
            throw std::logic_error("controller-sim: a fault names no operation: " +
                                   fault.operation);
        }
        mController.failAt(
            *operation, fault.call,
            forced(fault.raises, "forced by the scenario, call " + std::to_string(fault.call)));
    }
}

void Simulation::failNthCall(int call, const FaultSpec& fault) {
    mController.failNthCall(call,
                            forced(fault, "forced by --fail-nth-call " + std::to_string(call)));
}

std::size_t Simulation::expectedCallsMade() const {
    // entered may be advancing the sequence on another thread while the count is read.
    const std::lock_guard<std::mutex> lock(mMutex);
    return mExpectedCalls.found();
}

std::vector<std::optional<std::string>> Simulation::absentCallsMade() const {
    const std::lock_guard<std::mutex> lock(mMutex);
    return mAbsentCallsMade;
}

std::optional<std::string> Simulation::nthCallFaulted() const {
    const std::lock_guard<std::mutex> lock(mMutex);
    return mNthCallFaulted;
}

void Simulation::entered(Operation operation, const std::string& arguments, bool /*counted*/) {
    // Only switching the download on marks an upgrade; the call with "false" leaves the step's
    // procedure as it is.
    if (operation == Operation::setSwDownloadActive && arguments == "true") {
        noteProcedure("firmware upgrade");
    } else if (operation == Operation::startApplication) {
        noteProcedure("start application");
    }
    const std::string call = callText(operation, arguments);
    // Taken after the noteProcedure calls, which lock the same mutex themselves. It is not
    // recursive, so locking it any earlier would block this thread on itself.
    const std::lock_guard<std::mutex> lock(mMutex);
    mExpectedCalls.offer(call);
    // setCurrentStep fills calls and absentCalls together, so testing the first covers the second.
    // Calls made between steps still count for the whole run above.
    if (mCurrentStep != nullptr && mCurrentStep->calls) {
        mCurrentStep->calls->offer(call);
        mCurrentStep->absentCalls->offer(call);
    }
    // Both vectors have one entry for each absent call, at the same index. An entry already filled
    // is skipped, so the first offending call is the one kept.
    for (std::size_t i = 0; i < mAbsentCalls.size(); ++i) {
        if (!mAbsentCallsMade[i] && callMatches(call, mAbsentCalls[i])) {
            mAbsentCallsMade[i] = call;
        }
    }
}

void Simulation::faulted(Operation operation, const std::string& arguments,
                         const ForcedFault& fault) {
    const std::string call = callText(operation, arguments);
    if (fault.anyOperation) {
        // The inner block gives the lock back before the event is written and before noteOutcome,
        // which locks the same mutex.
        const std::lock_guard<std::mutex> lock(mMutex);
        mNthCallFaulted = call;
    }
    mLog.emit("call", call + " raises " + fault.description + " [" + fault.origin + "]",
              {{"operation", operationName(operation)},
               {"arguments", typedArguments(arguments)},
               {"raises", fault.description},
               {"forced", true}});
    noteOutcome(std::string(operationName(operation)) + " raised " + fault.kind + " (forced)");
}

void Simulation::returned(Operation operation, const std::string& arguments,
                          const std::string& result) {
    mLog.emit("call", callText(operation, arguments) + (result.empty() ? "" : " -> " + result),
              {{"operation", operationName(operation)},
               {"arguments", typedArguments(arguments)},
               {"result", result.empty() ? nlohmann::json() : typedValue(result)}});
    if (operation == Operation::startApplication) {
        noteOutcome("application started");
    } else if (operation == Operation::installFile) {
        // Drops a trailing duration: "done in 3 ms" becomes "done". Without " in " find returns
        // npos and the whole result is kept.
        noteOutcome(result.substr(0, result.find(" in ")));
    }
}

void Simulation::refused(Operation operation, const std::string& arguments,
                         const std::string& exception, const std::string& reason) {
    mLog.emit("call", callText(operation, arguments) + " raises " + exception + ": " + reason,
              {{"operation", operationName(operation)},
               {"arguments", typedArguments(arguments)},
               {"raises", exception},
               {"reason", reason}});
    if (exception == "NoEswInstalledException") {
        noteOutcome("no ESW installed");
    } else if (exception == "EswInstallationFailedException") {
        noteOutcome("package rejected: " + reason);
    } else {
        noteOutcome(exception + ": " + reason);
    }
}

// Makes `report` the one that calls are credited to; null means no step is running. The pointer is
// kept, so the report must stay in place until another one or null is set. Its call trackers are
// built under the same lock and before the pointer changes, so a call from another thread never
// meets a half-prepared report.
void Simulation::setCurrentStep(StepReport* report) {
    const std::lock_guard<std::mutex> lock(mMutex);
    if (report != nullptr && report->step != nullptr) {
        report->calls.emplace(canonicalCalls(report->step->calls), &callMatches);
        report->absentCalls.emplace(canonicalCalls(report->step->absentCalls), &callMatches);
    }
    mCurrentStep = report;
}

void Simulation::noteProcedure(const std::string& procedure) {
    const std::lock_guard<std::mutex> lock(mMutex);
    // "-" is the report's starting value, so the first procedure noted in a step stays and later
    // ones are ignored.
    if (mCurrentStep != nullptr && mCurrentStep->procedure == "-") {
        mCurrentStep->procedure = procedure;
    }
}

void Simulation::noteOutcome(const std::string& outcome) {
    const std::lock_guard<std::mutex> lock(mMutex);
    // The first outcome noted wins: after a forced fault, a later success in the same step does
    // not cover it up. StepRunner assigns the field directly and so can still replace what was
    // noted here.
    if (mCurrentStep != nullptr && mCurrentStep->outcome.empty()) {
        mCurrentStep->outcome = outcome;
    }
}

// ---------------------------------------------------------------------------

// Holds completion handlers that keep the active object's worker busy, until
// their time is up or the run lets them go.
struct StepRunner::Gate {
    std::mutex mutex;
    std::condition_variable changed;
    // Never set back to false, so once the gate is released, a handler that arrives later is not
    // held at all.
    bool released = false;

    /// Whether the run let it go before its time was up.
    bool holdFor(int milliseconds) {
        std::unique_lock<std::mutex> lock(mutex);
        // Returns the predicate's value, so a spurious wakeup does not end the wait. holdFor(500)
        // with a release after 120 ms returns true at about 120 ms; without a release it returns
        // false after about 500 ms.
        return changed.wait_for(lock, std::chrono::milliseconds(milliseconds),
                                [this] { return released; });
    }
    void release() {
        {
            // Changing the flag under the mutex keeps it from slipping in between a waiter's check
            // and its sleep, where the notification would be missed.
            const std::lock_guard<std::mutex> lock(mutex);
            released = true;
        }
        changed.notify_all();
    }
};

// One posted completion, shared by the waiting server and the callback.
struct StepRunner::Completion {
    std::mutex mutex;
    std::condition_variable called;
    bool reported = false;
    // Set by the waiting side when it gives up. Both flags change under the mutex, so either the
    // wait sees `reported` or the callback sees this one and calls itself late; a completion
    // cannot fall between the two.
    bool timedOut = false;
};

StepRunner::StepRunner(Simulation& simulation, TransitionActionServer& server, int defaultTimeoutMs)
    : mSimulation(simulation),
      mServer(server),
      mDefaultTimeoutMs(defaultTimeoutMs),
      mGate(std::make_shared<Gate>()) {}

// Does not wait for handlers still running. They hold their own shares of the gate and of their
// completion, so both outlive the runner.
StepRunner::~StepRunner() { releaseWorkers(); }

void StepRunner::releaseWorkers() { mGate->release(); }

// Late completions count too, so the number can be higher than that of the steps that got theirs
// in time. The runner's mutex is taken before a completion's; code that needs both must keep this
// order.
std::size_t StepRunner::completionsReported() const {
    const std::lock_guard<std::mutex> lock(mMutex);
    std::size_t count = 0;
    for (const auto& completion : mCompletions) {
        const std::lock_guard<std::mutex> completionLock(completion->mutex);
        count += completion->reported ? 1U : 0U;
    }
    return count;
}

// report.step must not be null.
void StepRunner::run(StepReport& report) {
    const Step& step = *report.step;
    EventLog& log = mSimulation.log();
    // Fetched once and held for the whole step, so the client stays alive even if the server takes
    // on a newer one meanwhile.
    const std::shared_ptr<zel::ITransitionActionClient> registered = mServer.newest();
    const std::string code = std::to_string(step.transition);

    const char* action = stepKindName(step.kind);
    log.emit("step",
             "step " + std::to_string(report.index) + ": " + action +
                 (step.kind == StepKind::transition ? " " + code : ""),
             {{"action", action}, {"transition", step.transition}});
    const EventLog::Nested nested(log);
    // Handled before the check for a client, since replacing a package needs none.
    if (step.kind == StepKind::replacePackage) {
        replacePackage(report);
        return;
    }
    if (!registered) {
        log.emit("note", "no client is registered with the transition-action server; step not run");
        report.outcome = "not run: no client registered";
        return;
    }
    if (step.kind == StepKind::transition) {
        runTransition(registered, report);
        return;
    }
    log.emit(
        "call", "resetAction(" + code + ")",
        {{"operation", "resetAction"}, {"arguments", nlohmann::json::array({step.transition})}});
    {
        const EventLog::Nested inside(log);
        // Unlike in runTransition, an exception is not turned into an outcome here; it goes on to
        // the caller of run.
        registered->resetAction(step.transition);
    }
    report.outcome = "flags cleared";
    // A restart goes through resetAction first like a plain reset, and the state changes only once
    // that has returned.
    if (step.kind == StepKind::restart) {
        // After a restart the ESW boots from its slot; its application is not running.
        mSimulation.change([](ServerState& state) { state.applicationStarted = false; });
        log.emit("note", "controller restarted: the ESW application is not started");
        report.outcome = "flags cleared, controller restarted";
    }
}

void StepRunner::replacePackage(StepReport& report) {
    const PackageSource& package = report.step->package;
    const std::string size = std::to_string(package.payloadSize) + "-byte payload";
    std::string what;
    switch (package.kind) {
        case PackageKind::valid:
            what = "a valid package, " + size;
            break;
        case PackageKind::corrupt:
            what = "a corrupt package (its checksum does not match), " + size;
            break;
        case PackageKind::file:
            what = "a copy of " + package.file;
            break;
        case PackageKind::absent:
        case PackageKind::noDirectory:
            what = "nothing: the package is removed";
            break;
    }
    EventLog& log = mSimulation.log();
    try {
        mSimulation.workspace().placePackage(package, "step " + std::to_string(report.index));
    } catch (const std::exception& error) {
        log.emit("error", std::string("the package cannot be replaced: ") + error.what());
        report.outcome = "package not replaced";
        // The outcome is set before this throw, so the report is complete. The thrown type does
        // not derive from std::exception, so a handler for that class will not catch it.
        throw PackageNotReplaced{error.what()};
    }
    log.emit("note", "swdl.kpg is now " + what);
    report.outcome = package.kind == PackageKind::absent ? "package removed" : "package replaced";
}

void StepRunner::runTransition(const std::shared_ptr<zel::ITransitionActionClient>& registered,
                               StepReport& report) {
    const Step& step = *report.step;
    EventLog& log = mSimulation.log();
    const std::string code = std::to_string(step.transition);

    int answer = 0;
    log.emit(
        "call", "evaluateState(" + code + ")",
        {{"operation", "evaluateState"}, {"arguments", nlohmann::json::array({step.transition})}});
    try {
        const EventLog::Nested inside(log);
        answer = registered->evaluateState(step.transition);
    } catch (const vorn::standin::lang::ContractViolation&) {
        // Caught ahead of the general handler, which would otherwise record the violation as an
        // ordinary outcome and let the run go on.
        throw;
    } catch (...) {
        const std::string what = describeCurrentException();
        log.emit("error", "evaluateState raised " + what, {{"raised", what}});
        report.outcome = "evaluateState raised " + what;
        // Set for a failure here as well as in executeAction. In this case report.answer stays
        // empty and report.executed false, which tells the two apart.
        report.raised = what;
        return;
    }
    report.answer = answer;
    log.emit("answer",
             "evaluateState(" + code + ") = " + std::to_string(answer) +
                 (answer == 0 ? " (nothing to do)" : " (something to do)"),
             {{"answer", answer}});
    if (answer == 0) {
        report.outcome = "nothing to do";
        return;
    }

    // Shared because the callback may come after the wait has timed out and this method has
    // returned.
    auto completion = std::make_shared<Completion>();
    {
        const std::lock_guard<std::mutex> lock(mMutex);
        // Keeps the completion where completionsReported can find it, whether or not it arrives in
        // time.
        mCompletions.push_back(completion);
    }
    const int index = report.index;
    const int stallMs = step.stallWorkerMs;
    std::shared_ptr<Gate> gate = mGate;
    // A plain pointer, so the log must outlive any worker that may still run the handler, even
    // after the runner is gone.
    EventLog* const events = &log;
    // Taken before executeAction, so the time reported later includes the call itself. From 3.0000
    // s to 3.0125 s is shown as "12.5 ms".
    const double posted = log.now();
    // Every capture is a copy, so the handler can run after this frame has gone.
    const boost::function<void()> onDone = [completion, gate, events, index, stallMs, posted] {
        bool late = false;
        {
            // Held just for the flags. Keeping it through the stall below would stop the waiting
            // step from waking up.
            const std::lock_guard<std::mutex> lock(completion->mutex);
            completion->reported = true;
            late = completion->timedOut;
        }
        char after[48];
        std::snprintf(after, sizeof after, "%.1f ms", (events->now() - posted) * 1000.0);
        events->emit("completion",
                     std::string(late ? "late completion of step " : "completion of step ") +
                         std::to_string(index) + " (" + after + " after executeAction began)",
                     {{"of_step", index}, {"late", late}});
        // Comes before the stall, so the step can end while its worker is still busy and the next
        // step meets an occupied worker.
        completion->called.notify_all();
        if (stallMs > 0) {
            events->emit("note", "the completion handler keeps the worker busy for " +
                                     std::to_string(stallMs) + " ms");
            const double from = events->now();
            // True only for an early release; a stall that lasts its full time adds no second
            // note.
            if (gate->holdFor(stallMs)) {
                char held[48];
                std::snprintf(held, sizeof held, "%.0f ms", (events->now() - from) * 1000.0);
                events->emit("note",
                             "the completion handler's stall of " + std::to_string(stallMs) +
                                 " ms is cut short after " + held + ": the steps have ended",
                             {{"stall_worker_ms", stallMs}, {"cut_short", true}});
            }
        }
    };

    // Set before the call, so an action that raises still counts as executed.
    report.executed = true;
    log.emit("call", "executeAction(" + code + ", onDone)",
             {{"operation", "executeAction"},
              {"arguments", nlohmann::json::array({nlohmann::json(step.transition), "onDone"})}});
    try {
        const EventLog::Nested inside(log);
        registered->executeAction(step.transition, onDone);
    } catch (const vorn::standin::lang::ContractViolation&) {
        throw;
    } catch (...) {
        const std::string what = describeCurrentException();
        log.emit("error", "executeAction raised " + what + "; no completion was posted",
                 {{"raised", what}});
        report.raised = what;
        report.outcome = "executeAction raised " + what;
        // Returning from here skips the wait, which would otherwise run to its full timeout if no
        // callback came.
        report.completion = completionExpectationName(CompletionExpectation::notPosted);
        return;
    }

    // The timeout counts from the return of executeAction, not from its start. With a call of 200
    // ms and a timeout of 1000 ms, a completion 1100 ms after the start is still in time.
    const int timeoutMs = step.timeoutMs.value_or(mDefaultTimeoutMs);
    std::unique_lock<std::mutex> lock(completion->mutex);
    // The predicate is checked before sleeping, so a callback that ran before executeAction
    // returned is not missed.
    if (completion->called.wait_for(lock, std::chrono::milliseconds(timeoutMs),
                                    [&] { return completion->reported; })) {
        report.completionReported = true;
        report.completion = completionExpectationName(CompletionExpectation::reported);
        return;
    }
    // The lock is still held from the wait, so no callback can report between the last check and
    // this line.
    completion->timedOut = true;
    // Released before the error is logged, so a late handler is not held up by the writing.
    lock.unlock();
    report.completionTimedOut = true;
    report.completion = completionExpectationName(CompletionExpectation::timedOut);
    log.emit("error",
             "no completion of step " + std::to_string(index) + " within " +
                 std::to_string(timeoutMs) + " ms after executeAction returned",
             {{"timeout_ms", timeoutMs}});
}

}  // namespace controller_sim
