/*
 * Simulates the servers a device controller offers to a plug-in, and drives the plug-in's
 * registered client through a scenario's steps. A server operation first calls Simulation::begin,
 * which counts the call and may raise a forced fault; it then reads or changes the shared state,
 * and ends with one logged call event. Workspace supplies the run's files: the package directory
 * and the ESW slot that an install fills. TransitionActionServer::run takes one step at a time,
 * asks the client whether there is work, starts it and waits for its completion. Notes made by the
 * servers meanwhile land in the current step's report.
 */
#include "Controller.h"

#include <cxxabi.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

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

#include "FileCheck.h"
#include "Package.h"
#include "Termination.h"
#include "standin/lang/Control.h"
#include "vorn/quorl/zel/Exceptions.h"

namespace controller_sim {

namespace zel = vorn::quorl::zel;

namespace {

std::string boolText(bool value) { return value ? "true" : "false"; }

// Falls back to the name as given when it cannot be demangled, so the result is never empty for a
// real type name.
std::string demangled(const char* name) {
    int status = 0;
    char* readable = abi::__cxa_demangle(name, nullptr, nullptr, &status);
    std::string result = status == 0 && readable != nullptr ? readable : name;
    // __cxa_demangle allocates with malloc
    std::free(readable);
    return result;
}

// Turns a fault's kind into the real C++ exception, so the plug-in meets the same types as from a
// real server. A new kind needs a case here, or it ends in the logic_error below.
[[noreturn]] void raise(const Fault& fault) {
    switch (fault.kind) {
        case FaultKind::noEswInstalled:
            throw zel::NoEswInstalledException();
        case FaultKind::bootUD:
            throw zel::BootUDException(fault.errorCode);
        case FaultKind::restartDownload:
            throw zel::RestartDownloadException();
        case FaultKind::installationFailed:
            throw zel::EswInstallationFailedException();
        case FaultKind::runtimeError:
            throw std::runtime_error(fault.message);
        case FaultKind::badAlloc:
            throw std::bad_alloc();
        case FaultKind::foreign:
            throw ForeignFault{"foreign fault forced by the scenario"};
    }
    throw std::logic_error("controller-sim: fault of an unknown kind");
}

// Spells out the kinds that carry a value or are not named by their kind alone; the rest use the
// kind's name. A bootUD fault with error code 7 reads "BootUDException(7)".
std::string faultDescription(const Fault& fault) {
    switch (fault.kind) {
        case FaultKind::bootUD:
            return "BootUDException(" + std::to_string(fault.errorCode) + ")";
        case FaultKind::runtimeError:
            return "std::runtime_error(\"" + fault.message + "\")";
        case FaultKind::badAlloc:
            return "std::bad_alloc";
        case FaultKind::foreign:
            return "controller_sim::ForeignFault (not derived from std::exception)";
        default:
            return faultKindName(fault.kind);
    }
}

void writeFile(const std::string& path, const std::vector<unsigned char>& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()),  // bytes as chars for ostream
              static_cast<std::streamsize>(bytes.size()));
    // The flush is what brings a write error to light, as the stream's destructor could not report
    // it. A failed open is caught here too, because the stream is then already in a failed state.
    if (!out.flush()) {
        throw std::runtime_error("controller-sim: cannot write '" + path +
                                 "': " + std::strerror(errno) +
                                 "; set TMPDIR to a writable directory with room for the package");
    }
}

// Copies go through one buffer of 65536 bytes, so the memory they need does not grow with the
// package.
constexpr std::size_t kCopyChunkBytes = std::size_t{64} * 1024U;

// One decimal place is kept: 1572864 bytes read as "1.5 MiB".
std::string mebibytes(std::uint64_t bytes) {
    char text[32];
    std::snprintf(text, sizeof text, "%.1f MiB", static_cast<double>(bytes) / (1024.0 * 1024.0));
    return text;
}

// Closes a file descriptor and removes a partly written file unless kept.
class PartialFile {
public:
    // Does not throw when the file cannot be opened; the caller has to ask open(), and errno still
    // tells why. O_TRUNC empties a file that is already there under this name.
    explicit PartialFile(std::string path) : mPath(std::move(path)) {
        mFd = ::open(mPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    }
    // Runs on each way out of an install, also when an exception is thrown, so a rejected package
    // leaves no partial file next to the image.
    ~PartialFile() {
        if (mFd >= 0) {
            ::close(mFd);
        }
        if (!mKept) {
            ::unlink(mPath.c_str());
        }
    }
    // The object owns a descriptor and a file name; a second owner would close and unlink them
    // twice.
    PartialFile(const PartialFile&) = delete;
    PartialFile& operator=(const PartialFile&) = delete;
    PartialFile(PartialFile&&) = delete;
    PartialFile& operator=(PartialFile&&) = delete;

    bool open() const { return mFd >= 0; }
    // A write may take fewer bytes than it was offered, so the rest is offered again until nothing
    // is left; an interrupted write is repeated. A return of 0 counts as a failure, since going on
    // could loop without end.
    bool write(const unsigned char* data, std::size_t size) {
        while (size > 0) {
            const ssize_t written = ::write(mFd, data, size);
            if (written < 0 && errno == EINTR) {
                continue;
            }
            if (written <= 0) {
                return false;
            }
            data += written;
            size -= static_cast<std::size_t>(written);
        }
        return true;
    }
    bool renameTo(const std::string& target) {
        // The file is closed before the rename because a delayed write error may only show at
        // close. The descriptor is set to -1 either way, so the destructor does not close it a
        // second time.
        if (::close(mFd) != 0) {
            mFd = -1;
            return false;
        }
        mFd = -1;
        // Once renamed, the file no longer exists under the partial name and must not be removed;
        // if the rename fails, mKept stays false and the destructor unlinks it.
        mKept = ::rename(mPath.c_str(), target.c_str()) == 0;
        return mKept;
    }

private:
    std::string mPath;
    int mFd = -1;
    bool mKept = false;
};

// Reads up to `size` bytes; fewer only at the end. -1 on a read error, with errno.
ssize_t readFully(int fd, unsigned char* data, std::size_t size) {
    // A single read may return less than asked before the end of the file, so short reads are
    // added up. An error gives -1 even when some bytes had already been read.
    std::size_t total = 0;
    while (total < size) {
        const ssize_t got = ::read(fd, data + total, size - total);
        if (got < 0 && errno == EINTR) {
            continue;
        }
        if (got < 0) {
            return -1;
        }
        if (got == 0) {
            break;
        }
        total += static_cast<std::size_t>(got);
    }
    return static_cast<ssize_t>(total);
}

}  // namespace

std::string demangledTypeName(const std::type_info& type) { return demangled(type.name()); }

// Must be called from within a catch handler: it rethrows the exception in flight to find out its
// type, and without one the bare throw would end the program. Handlers are tried in the order
// written, so the specific ones stand before the general ones.
std::string describeCurrentException() {
    const std::type_info* type = abi::__cxa_current_exception_type();
    // The type is read before the rethrow, so even an exception that no named handler knows can be
    // reported by its type.
    const std::string typeName = type != nullptr ? demangled(type->name()) : "<unknown type>";
    try {
        throw;
    } catch (const zel::BootUDException& exception) {
        return "vorn::quorl::zel::BootUDException(errorCode " +
               std::to_string(exception.errorCode()) + ")";
    } catch (const std::exception& exception) {
        return typeName + ": " + exception.what();
    } catch (const ForeignFault& fault) {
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

// Returns an empty text when the owner keeps all permissions. A umask of 0077 passes, as 0077 &
// 0700 is 0; with 0277 the result is 0200, so the owner could not write and the hint is returned.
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
void copyPackageFile(const Scenario& scenario, const std::string& target) {
    const std::string& source = scenario.package.file;
    const std::string named = "the package file '" + source + "' named in " + scenario.source;
    OpenedFile in = openRegularFile(source, kPackageHeaderSize + std::uint64_t{kMaxPayloadBytes});
    if (!in.problem.empty()) {
        throw std::runtime_error("controller-sim: " + named + " " + in.problem +
                                 "; name a package file there");
    }
    // O_EXCL makes the open fail if the target already exists, and mode 0600 keeps the copy to the
    // owner. A copy that fails later is not removed here: the Workspace constructor removes the
    // whole directory.
    const UniqueFd out(::open(target.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600));
    if (out.get() < 0) {
        throw std::runtime_error("controller-sim: cannot make '" + target +
                                 "': " + std::strerror(errno));
    }
    std::vector<unsigned char> chunk(kCopyChunkBytes);
    for (;;) {
        const ssize_t got = ::read(in.fd.get(), chunk.data(), chunk.size());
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
        // Writes what this read returned, which may take several writes; done marks how far into
        // the chunk it has come.
        std::size_t done = 0;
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

// Writes a package of the requested payload size directly to the file; the corrupt kind differs
// only in the flag passed on. As with a copied package, a file left half written goes with the
// run's directory.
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
    // Checked before anything is created, so this exception leaves nothing behind to remove.
    if (!umask.empty()) {
        throw std::runtime_error("controller-sim: cannot prepare the run's files" + umask);
    }
    const char* base = std::getenv("TMPDIR");
    // An empty TMPDIR is treated like one that is not set; otherwise the pattern would begin at
    // the root directory.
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
    // has to remove the directory itself.
    try {
        std::filesystem::create_directory(mSlotDirectory);
        const PackageSource& package = scenario.package;
        if (package.kind == PackageKind::noDirectory) {
            // The path is handed out but never created, so an install from it meets a directory
            // that does not exist and ends in the matching BootUDException.
            mSwdlDirectory = mRoot + "/swdl-missing";
        } else {
            std::filesystem::create_directory(mSwdlDirectory);
        }
        const std::string target = mSwdlDirectory + "/swdl.kpg";
        // Kinds not named in this chain leave the directory without a package, which an install
        // reports as a missing file.
        if (package.kind == PackageKind::valid || package.kind == PackageKind::corrupt) {
            makeGeneratedPackage(package, target);
        } else if (package.kind == PackageKind::file) {
            copyPackageFile(scenario, target);
        }
        if (scenario.controller.eswInstalled) {
            // The content is only filler: whether an ESW counts as installed is decided by the
            // image being a regular file, not by its bytes.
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
        // Errors that already carry a full message, such as those from the package functions, pass
        // on unchanged after the clean-up.
        removeRoot();
        throw;
    }
}

// Called from the destructor and from exception handlers, so a failure is printed and not thrown;
// throwing out of a noexcept function would end the program.
void Workspace::removeRoot() noexcept {
    std::string error;
    if (!removeTemporaryDirectory(mRoot, error)) {
        std::fprintf(stderr, "controller-sim: could not remove '%s': %s\n", mRoot.c_str(),
                     error.c_str());
    }
}

Workspace::~Workspace() { removeRoot(); }

// ---------------------------------------------------------------------------

bool callMatches(const std::string& call, const std::string& expected) {
    // An expectation with a parenthesis must equal the whole call, arguments included; one without
    // matches the operation with any arguments. "cfg.reportBootUDError" matches
    // "cfg.reportBootUDError(5)", whereas "cfg.reportBootUDError(6)" does not. Adding the "("
    // keeps a name from matching a longer operation that begins with it.
    if (expected.find('(') != std::string::npos) {
        return call == expected;
    }
    return call.compare(0, expected.size() + 1, expected + "(") == 0;
}

Simulation::Simulation(EventLog& log, const Scenario& scenario, const Workspace& workspace)
    : mLog(log),
      mWorkspace(workspace),
      mInstallBytesPerSecond(scenario.controller.installBytesPerSecond),
      mFaults(scenario.faults),
      mExpectedCalls(scenario.expect.calls, &callMatches),
      mAbsentCalls(scenario.expect.absentCalls),
      mAbsentCallsMade(scenario.expect.absentCalls.size()) {
    mState.installRequired = scenario.controller.installRequired;
    mState.applicationStarted = scenario.controller.applicationStarted;
    mState.installArgument = scenario.controller.installArgument;
    // A directory named by the scenario replaces the workspace's own, so the plug-in can be sent
    // to a path where no package was placed.
    mState.swdlDirectory = scenario.controller.swdlDirectory.value_or(workspace.swdlDirectory());
}

// Holds one fault at a time; another call replaces it. The number counts calls of all operations
// from 1, so 0 never comes due. Set it before the run starts, because begin uses the stored fault
// after it has let go of the lock.
void Simulation::failNthCall(int call, Fault fault) {
    const std::lock_guard<std::mutex> lock(mMutex);
    fault.call = call;
    mNthCallFault = std::move(fault);
}

int Simulation::callsMade() const {
    const std::lock_guard<std::mutex> lock(mMutex);
    return mCallsMade;
}

std::size_t Simulation::expectedCallsMade() const {
    const std::lock_guard<std::mutex> lock(mMutex);
    return mExpectedCalls.found();
}

// Has one entry for each call that should be absent, in the scenario's order; an entry is empty as
// long as no matching call was made, and then holds the first one.
std::vector<std::optional<std::string>> Simulation::absentCallsMade() const {
    const std::lock_guard<std::mutex> lock(mMutex);
    return mAbsentCallsMade;
}

std::optional<std::string> Simulation::nthCallFaulted() const {
    const std::lock_guard<std::mutex> lock(mMutex);
    return mNthCallFaulted;
}

// Every simulated operation starts here, before it touches any state, so a forced fault leaves the
// state as it was. A normal call writes no event here; that is left to end or raising.
void Simulation::begin(const std::string& operation, const std::string& arguments) {
    const Fault* due = nullptr;
    std::string forcedBy;
    {
        const std::lock_guard<std::mutex> lock(mMutex);
        // Two counts are kept: one for this operation, compared with the scenario's faults, and
        // one over all operations, compared with the fault of failNthCall. If refreshState is
        // called for the second time as the run's fifth call, a scenario fault needs 2 and the
        // other needs 5.
        const int count = ++mCallCounts[operation];
        ++mCallsMade;
        const std::string call = operation + "(" + arguments + ")";
        mExpectedCalls.offer(call);
        for (std::size_t i = 0; i < mAbsentCalls.size(); ++i) {
            if (!mAbsentCallsMade[i] && callMatches(call, mAbsentCalls[i])) {
                mAbsentCallsMade[i] = call;
            }
        }
        // The command line's fault takes the place of the scenario's at the same call.
        if (mNthCallFault && mNthCallFault->call == mCallsMade) {
            due = &*mNthCallFault;
            mNthCallFaulted = call;
            forcedBy = "forced by --fail-nth-call " + std::to_string(due->call);
        }
        for (const Fault& fault : mFaults) {
            // The test for a null pointer makes the first match win, both over later faults in the
            // list and after the command line's fault was chosen above.
            if (due == nullptr && fault.operation == operation && fault.call == count) {
                due = &fault;
                forcedBy = "forced by the scenario, call " + std::to_string(fault.call);
            }
        }
    }
    // The lock is released by now. It has to be, because noteOutcome below takes the same mutex,
    // which a thread cannot lock twice.
    if (due == nullptr) {
        return;
    }
    mLog.emit(
        "call",
        operation + "(" + arguments + ") raises " + faultDescription(*due) + " [" + forcedBy + "]",
        {{"operation", operation},
         {"arguments", arguments},
         {"raises", faultDescription(*due)},
         {"forced", true}});
    // Noted before the throw, as control does not come back here; the first outcome stands, so the
    // forced fault stays the step's outcome even if the plug-in makes more calls while handling
    // it.
    noteOutcome(operation + " raised " + faultKindName(due->kind) + " (forced)");
    raise(*due);
}

// Logs a call that returned. An empty result means there is nothing to show, and the arrow is left
// out.
void Simulation::end(const std::string& operation, const std::string& arguments,
                     const std::string& result) {
    mLog.emit("call", operation + "(" + arguments + ")" + (result.empty() ? "" : " -> " + result),
              {{"operation", operation}, {"arguments", arguments}, {"result", result}});
}

// Only logs the failure; the caller still has to throw. It serves errors that arise from the
// simulated state, while forced ones are logged in begin.
void Simulation::raising(const std::string& operation, const std::string& arguments,
                         const std::string& exception, const std::string& reason) {
    mLog.emit("call", operation + "(" + arguments + ") raises " + exception + ": " + reason,
              {{"operation", operation},
               {"arguments", arguments},
               {"raises", exception},
               {"reason", reason}});
}

// Returns a copy made under the lock, so the caller can read it without holding the mutex; later
// changes do not show in it.
Simulation::State Simulation::state() const {
    const std::lock_guard<std::mutex> lock(mMutex);
    return mState;
}

bool Simulation::eswInstalled() const {
    std::error_code error;
    // Looks at the slot on disk and not at a flag, so a finished install counts at once and a
    // ".partial" file does not. The error code overload makes a failed lookup read as not
    // installed instead of throwing.
    return std::filesystem::is_regular_file(mWorkspace.slotImage(), error);
}

// The report is not owned: it must stay alive until another one, or null, is set. With null, the
// notes below are dropped.
void Simulation::setCurrentStep(StepReport* report) {
    const std::lock_guard<std::mutex> lock(mMutex);
    mCurrentStep = report;
}

void Simulation::noteProcedure(const std::string& procedure) {
    const std::lock_guard<std::mutex> lock(mMutex);
    // A dash means that no procedure has been noted yet, so the first one noted in a step stays.
    if (mCurrentStep != nullptr && mCurrentStep->procedure == "-") {
        mCurrentStep->procedure = procedure;
    }
}

void Simulation::noteOutcome(const std::string& outcome) {
    const std::lock_guard<std::mutex> lock(mMutex);
    // The first outcome wins. This lets the place that finds the cause describe it, and what
    // follows from it in the same step cannot overwrite it.
    if (mCurrentStep != nullptr && mCurrentStep->outcome.empty()) {
        mCurrentStep->outcome = outcome;
    }
}

// ---------------------------------------------------------------------------

bool ConfigServer::isEswApplicationStarted() {
    mSimulation.begin("cfg.isEswApplicationStarted", "");
    const bool started = mSimulation.state().applicationStarted;
    mSimulation.end("cfg.isEswApplicationStarted", "", boolText(started));
    return started;
}

void ConfigServer::reportBootUDError(int code) {
    const std::string arguments = std::to_string(code);
    mSimulation.begin("cfg.reportBootUDError", arguments);
    // Changed only after begin has returned, so a report on which a fault is forced is not
    // recorded.
    mSimulation.change([code](Simulation::State& state) { state.bootUDErrors.push_back(code); });
    mSimulation.end("cfg.reportBootUDError", arguments, "");
}

bool ConfigServer::isEswInstallRequired() {
    mSimulation.begin("cfg.isEswInstallRequired", "");
    const bool required = mSimulation.state().installRequired;
    mSimulation.end("cfg.isEswInstallRequired", "", boolText(required));
    return required;
}

void ConfigServer::setEswInstallRequired(bool required) {
    mSimulation.begin("cfg.setEswInstallRequired", boolText(required));
    mSimulation.change([required](Simulation::State& state) { state.installRequired = required; });
    mSimulation.end("cfg.setEswInstallRequired", boolText(required), "");
}

std::uint32_t ConfigServer::getInstallArgument() {
    mSimulation.begin("cfg.getInstallArgument", "");
    const std::uint32_t argument = mSimulation.state().installArgument;
    mSimulation.end("cfg.getInstallArgument", "", std::to_string(argument));
    return argument;
}

void ConfigServer::notifySwDownloadDone() {
    mSimulation.begin("cfg.notifySwDownloadDone", "");
    mSimulation.change([](Simulation::State& state) { ++state.downloadsDone; });
    mSimulation.end("cfg.notifySwDownloadDone", "", "");
}

// The answer is fixed: no state is read or changed, and the call matters only for its event, its
// count and a fault forced on it.
bool ConfigServer::refreshState() {
    mSimulation.begin("cfg.refreshState", "");
    mSimulation.end("cfg.refreshState", "", "false");
    return false;
}

std::string ConfigServer::getSwdlDirectory() {
    mSimulation.begin("cfg.getSwdlDirectory", "");
    std::string directory = mSimulation.state().swdlDirectory;
    mSimulation.end("cfg.getSwdlDirectory", "", "\"" + directory + "\"");
    return directory;
}

// ---------------------------------------------------------------------------

namespace {
// Progress is drawn for a throttled install and for a package this large.
constexpr std::uint32_t kProgressFromBytes = 4U << 20U;
constexpr auto kProgressInterval = std::chrono::milliseconds(100);
// An install that takes less is reported without its time.
constexpr double kShownInstallSeconds = 0.05;
}  // namespace

void BootAndUDServer::startApplication() {
    // Noted before begin, so the step is still named after this procedure when a fault is forced
    // on the call.
    mSimulation.noteProcedure("start application");
    mSimulation.begin("bud.startApplication", "");
    // An empty slot is an ordinary simulated failure: it is logged with its reason and noted as
    // the outcome, and the application stays not started.
    if (!mSimulation.eswInstalled()) {
        mSimulation.raising("bud.startApplication", "", "NoEswInstalledException",
                            "the ESW slot is empty");
        mSimulation.noteOutcome("no ESW installed");
        throw zel::NoEswInstalledException();
    }
    mSimulation.change([](Simulation::State& state) { state.applicationStarted = true; });
    mSimulation.end("bud.startApplication", "", "");
    mSimulation.noteOutcome("application started");
}

void BootAndUDServer::installFile(const std::string& directory, const std::string& fileName,
                                  std::uint32_t installArgument) {
    const std::string operation = "bud.installFile";
    const std::string arguments =
        "\"" + directory + "\", \"" + fileName + "\", " + std::to_string(installArgument);
    mSimulation.begin(operation, arguments);

    // Both helpers log the failure, note it as the outcome and throw, so they never return and the
    // code after a call to them can rely on the check. The reason is built before the helper runs,
    // so errno is read before the logging could change it.
    const auto bootUDError = [&](int code, const std::string& reason) {
        mSimulation.raising(operation, arguments, "BootUDException(" + std::to_string(code) + ")",
                            reason);
        mSimulation.noteOutcome("BootUDException(" + std::to_string(code) + "): " + reason);
        throw zel::BootUDException(code);
    };
    // For a package that could be read but is not acceptable; trouble with files, directories or
    // the slot goes through the helper above with an error code.
    const auto installationFailed = [&](const std::string& reason) {
        mSimulation.raising(operation, arguments, "EswInstallationFailedException", reason);
        mSimulation.noteOutcome("package rejected: " + reason);
        throw zel::EswInstallationFailedException();
    };

    // The directory is checked on its own first, so that a missing directory and a missing package
    // give different error codes. stat follows symbolic links, so a link to a directory is
    // accepted.
    struct stat info {};
    if (::stat(directory.c_str(), &info) != 0) {
        bootUDError(kSwdlDirectoryMissing, "directory \"" + directory + "\" " + openFailure(errno));
    }
    if (!S_ISDIR(info.st_mode)) {
        bootUDError(kSwdlDirectoryMissing,
                    "\"" + directory + "\" is " + fileKindName(info.st_mode) + ", not a directory");
    }
    const std::string path = directory + "/" + fileName;
    OpenedFile package = openRegularFile(path);
    // A file that does not exist is told apart from one that exists but cannot be used, since the
    // two carry different codes; this test therefore has to come first.
    if (package.error == ENOENT) {
        bootUDError(kPackageMissing, "\"" + path + "\" does not exist");
    }
    if (!package.problem.empty()) {
        bootUDError(kPackageUnreadable, "\"" + path + "\" " + package.problem);
    }

    unsigned char headerBytes[kPackageHeaderSize];
    const ssize_t headerSize = readFully(package.fd.get(), headerBytes, sizeof headerBytes);
    if (headerSize < 0) {
        bootUDError(kPackageUnreadable, "cannot read \"" + path + "\": " + std::strerror(errno));
    }
    // Comes before the header is parsed, because a short read leaves the rest of the buffer
    // uninitialised.
    if (static_cast<std::size_t>(headerSize) < kPackageHeaderSize) {
        installationFailed("the package has " + std::to_string(headerSize) +
                           " bytes, fewer than its " + std::to_string(kPackageHeaderSize) +
                           "-byte header");
    }
    const PackageHeader header = readPackageHeader(headerBytes);
    if (!header.magic) {
        installationFailed(std::string("the package does not start with \"") + kPackageMagic +
                           "\"");
    }
    const std::uint32_t length = header.length;
    // The length is read from the package, so it is held against the slot's size before any
    // payload is copied.
    if (length > kMaxPayloadBytes) {
        installationFailed("the package header announces " + std::to_string(length) +
                           " payload bytes, more than the " + mebibytes(kMaxPayloadBytes) +
                           " the ESW slot holds");
    }

    const std::string image = mSimulation.workspace().slotImage();
    // The image is built beside the slot's image under another name, so until the rename at the
    // end an earlier image remains in place. An exception from here on destroys this object, which
    // removes the partial file.
    PartialFile partial(image + ".partial");
    if (!partial.open()) {
        bootUDError(kSlotWriteFailed,
                    "cannot write the ESW slot: " + std::string(std::strerror(errno)));
    }

    const std::uint64_t rate = mSimulation.installBytesPerSecond();
    // Progress is drawn only if the log shows it, and then for any throttled install or a payload
    // above 4194304 bytes; one of exactly that size is not drawn.
    const bool showProgress =
        mSimulation.log().showsProgress() && (rate > 0 || length > kProgressFromBytes);
    const auto start = std::chrono::steady_clock::now();
    auto lastProgress = start;
    std::vector<unsigned char> chunk(kCopyChunkBytes);
    std::uint64_t copied = 0;
    boost::crc_32_type crc;
    while (copied < length) {
        // The last chunk is cut to what the header still announces. A payload of 150000 bytes is
        // asked for as 65536, 65536 and 18928.
        const std::size_t want =
            static_cast<std::size_t>(std::min<std::uint64_t>(chunk.size(), length - copied));
        const ssize_t got = readFully(package.fd.get(), chunk.data(), want);
        if (got < 0) {
            bootUDError(kPackageUnreadable,
                        "cannot read \"" + path + "\": " + std::strerror(errno));
        }
        // At least one byte was asked for, so 0 means that the file ended before the announced
        // length.
        if (got == 0) {
            installationFailed("the package ends after " + std::to_string(copied) +
                               " payload bytes; its header announces " + std::to_string(length));
        }
        const auto size = static_cast<std::size_t>(got);
        // The checksum grows with each chunk, so the payload is read once and never held in memory
        // as a whole.
        crc.process_bytes(chunk.data(), size);
        if (!partial.write(chunk.data(), size)) {
            bootUDError(kSlotWriteFailed,
                        "cannot write the ESW slot: " + std::string(std::strerror(errno)));
        }
        copied += size;
        // The time is worked out from the start and the total copied, so time spent reading and
        // writing is part of it and delays do not add up. At 1000000 bytes a second, 65536 bytes
        // are due 65536 microseconds after the start.
        if (rate > 0) {
            // The simulated link to the ESW: the copy takes as long as the rate says.
            std::this_thread::sleep_until(start +
                                          std::chrono::microseconds(copied * 1'000'000ULL / rate));
        }
        const auto now = std::chrono::steady_clock::now();
        // Limits drawing to about ten times a second. The division by length below is sound
        // because the loop does not run for a length of 0.
        if (showProgress && now - lastProgress > kProgressInterval) {
            lastProgress = now;
            mSimulation.log().progress("        installing " + fileName + "  " +
                                       std::to_string(copied * 100 / length) + "%  " +
                                       mebibytes(copied) + " of " + mebibytes(length));
        }
    }
    if (showProgress) {
        mSimulation.log().endProgress();
    }
    unsigned char extra = 0;
    // Asks for one byte beyond the payload, and only a 0 shows that the file ends where the header
    // says. This also covers an announced length of 0, for which the loop above read nothing.
    if (readFully(package.fd.get(), &extra, 1) != 0) {
        installationFailed("the package is longer than its header announces (" +
                           std::to_string(length) + " payload bytes)");
    }
    // Compared only after the whole payload has been read, and before the rename, so an image with
    // a wrong checksum never reaches the slot.
    if (crc.checksum() != header.crc) {
        char text[96];
        std::snprintf(text, sizeof text, "payload checksum 0x%08x, header says 0x%08x",
                      crc.checksum(), header.crc);
        installationFailed(text);
    }
    // The last step that can reject the install: rename puts the finished image in place in one
    // step, replacing an earlier one. From then on eswInstalled answers true.
    if (!partial.renameTo(image)) {
        bootUDError(kSlotWriteFailed,
                    "cannot put the image into the ESW slot: " + std::string(std::strerror(errno)));
    }
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    // Stays empty for a short install, so the event has no time in it: 0.03 s adds nothing, 1.5 s
    // adds " in 1.50s".
    char took[48] = "";
    if (seconds >= kShownInstallSeconds) {
        std::snprintf(took, sizeof took, " in %.2fs", seconds);
    }
    mSimulation.end(operation, arguments,
                    "installed " + std::to_string(length) + "-byte image" + took);
    mSimulation.noteOutcome("installed " + std::to_string(length) + "-byte image");
}

void SwdlServer::setSwDownloadActive(bool active) {
    // Only switching the download on names the step's procedure, and it does so before begin,
    // where a fault may be forced. No state is kept of the flag itself.
    if (active) {
        mSimulation.noteProcedure("firmware upgrade");
    }
    mSimulation.begin("swdl.setSwDownloadActive", boolText(active));
    mSimulation.end("swdl.setSwDownloadActive", boolText(active), "");
}

// ---------------------------------------------------------------------------

// Holds completion handlers that keep the active object's worker busy, until
// their time is up or the run lets them go.
struct TransitionActionServer::Gate {
    std::mutex mutex;
    std::condition_variable changed;
    bool released = false;

    void holdFor(int milliseconds) {
        // The condition is tested before and during the wait, so a release that came earlier lets
        // the handler go at once. The gate is never closed again: after release, later holds do
        // not wait either.
        std::unique_lock<std::mutex> lock(mutex);
        changed.wait_for(lock, std::chrono::milliseconds(milliseconds),
                         [this] { return released; });
    }
    void release() {
        {
            // The flag is set under the mutex so that a handler between testing it and going to
            // sleep cannot miss the notification. All are notified, as more than one handler may
            // be waiting.
            const std::lock_guard<std::mutex> lock(mutex);
            released = true;
        }
        changed.notify_all();
    }
};

// One posted completion, shared by the waiting server and the callback.
struct TransitionActionServer::Completion {
    // The mutex guards both flags. Ownership is shared because the callback may come long after
    // the step has timed out and its function has returned.
    std::mutex mutex;
    std::condition_variable called;
    bool reported = false;
    bool timedOut = false;
};

TransitionActionServer::TransitionActionServer(Simulation& simulation, int defaultTimeoutMs)
    : mSimulation(simulation),
      mDefaultTimeoutMs(defaultTimeoutMs),
      mGate(std::make_shared<Gate>()) {}

// Lets stalled completion handlers finish early instead of sitting out their time. They hold their
// own reference to the gate, so it outlives this object if need be.
TransitionActionServer::~TransitionActionServer() { releaseWorkers(); }

void TransitionActionServer::registerClient(std::shared_ptr<zel::ITransitionActionClient> client) {
    mSimulation.begin("tas.registerClient", "client");
    std::size_t count = 0;
    {
        const std::lock_guard<std::mutex> lock(mMutex);
        // A client registered twice is kept twice and has to be unregistered twice; the event
        // mentions the number from the second registration on.
        mClients.push_back(std::move(client));
        count = mClients.size();
    }
    mSimulation.end("tas.registerClient", "client",
                    count == 1 ? "" : std::to_string(count) + " registrations kept");
}

void TransitionActionServer::unregisterClient(
    std::shared_ptr<zel::ITransitionActionClient> client) {
    mSimulation.begin("tas.unregisterClient", "client");
    bool found = false;
    {
        const std::lock_guard<std::mutex> lock(mMutex);
        for (auto it = mClients.begin(); it != mClients.end(); ++it) {
            // Removes one registration, the oldest that is equal, and leaves any others. A client
            // that is not found is noted in the event and is no error.
            if (*it == client) {
                mClients.erase(it);
                found = true;
                break;
            }
        }
    }
    // Gives up this call's own reference before the event is written, so the server no longer
    // keeps the client alive through it.
    client.reset();
    mSimulation.end("tas.unregisterClient", "client", found ? "" : "was not registered");
}

std::shared_ptr<zel::ITransitionActionClient> TransitionActionServer::client() const {
    const std::lock_guard<std::mutex> lock(mMutex);
    // The latest registration is the one that gets the steps; null means that there is none. The
    // caller receives a reference of its own.
    return mClients.empty() ? nullptr : mClients.back();
}

std::size_t TransitionActionServer::dropClients() {
    const std::lock_guard<std::mutex> lock(mMutex);
    const std::size_t count = mClients.size();
    mClients.clear();
    return count;
}

void TransitionActionServer::releaseWorkers() { mGate->release(); }

// Counts the completions that have come in, late ones included. The server's mutex is taken before
// a completion's; code that needs both must keep this order, or two threads could block each
// other.
std::size_t TransitionActionServer::completionsReported() const {
    const std::lock_guard<std::mutex> lock(mMutex);
    std::size_t count = 0;
    for (const auto& completion : mCompletions) {
        const std::lock_guard<std::mutex> completionLock(completion->mutex);
        count += completion->reported ? 1U : 0U;
    }
    return count;
}

// Needs report.step to point to a step. It fills in the report as it goes, so the report is usable
// on each early return.
void TransitionActionServer::run(StepReport& report) {
    const Step& step = *report.step;
    EventLog& log = mSimulation.log();
    // Held for the whole step, so the client stays alive even if it unregisters itself meanwhile.
    const std::shared_ptr<zel::ITransitionActionClient> registered = client();
    const std::string code = std::to_string(step.transition);

    const char* action = stepKindName(step.kind);
    log.emit("step",
             "step " + std::to_string(report.index) + ": " + action +
                 (step.kind == StepKind::transition ? " " + code : ""),
             {{"action", action}, {"transition", step.transition}});
    const EventLog::Nested nested(log);
    if (!registered) {
        log.emit("note", "no client is registered with the transition-action server; step not run");
        report.outcome = "not run: no client registered";
        return;
    }
    if (step.kind == StepKind::transition) {
        runTransition(registered, report);
        return;
    }
    // Kinds other than a transition come down to resetAction; a restart adds its own effect
    // afterwards. An exception from resetAction is not caught here and goes to the caller.
    log.emit("call", "resetAction(" + code + ")", {{"operation", "resetAction"}});
    {
        const EventLog::Nested inside(log);
        registered->resetAction(step.transition);
    }
    report.outcome = "flags cleared";
    if (step.kind == StepKind::restart) {
        // After a restart the ESW boots from its slot; its application is not running.
        mSimulation.change([](Simulation::State& state) { state.applicationStarted = false; });
        log.emit("note", "controller restarted: the ESW application is not started");
        report.outcome = "flags cleared, controller restarted";
    }
}

void TransitionActionServer::runTransition(
    const std::shared_ptr<zel::ITransitionActionClient>& registered, StepReport& report) {
    const Step& step = *report.step;
    EventLog& log = mSimulation.log();
    const std::string code = std::to_string(step.transition);

    int answer = 0;
    log.emit("call", "evaluateState(" + code + ")", {{"operation", "evaluateState"}});
    try {
        const EventLog::Nested inside(log);
        // An exception from the plug-in becomes the step's outcome and the run can go on. A
        // contract violation is let through to the caller, and its handler must stand before the
        // catch-all that would swallow it.
        answer = registered->evaluateState(step.transition);
    } catch (const vorn::standin::lang::ContractViolation&) {
        throw;
    } catch (...) {
        const std::string what = describeCurrentException();
        log.emit("error", "evaluateState raised " + what, {{"raised", what}});
        report.outcome = "evaluateState raised " + what;
        report.raised = what;
        return;
    }
    report.answer = answer;
    log.emit("answer",
             "evaluateState(" + code + ") = " + std::to_string(answer) +
                 (answer == 0 ? " (nothing to do)" : " (something to do)"),
             {{"answer", answer}});
    // With an answer of 0 the action is not executed and no completion is awaited; the report
    // still has the answer.
    if (answer == 0) {
        report.outcome = "nothing to do";
        return;
    }

    auto completion = std::make_shared<Completion>();
    {
        const std::lock_guard<std::mutex> lock(mMutex);
        // Entered before executeAction is called, because the callback may run on another thread
        // before that call has returned.
        mCompletions.push_back(completion);
    }
    // The callback takes copies of these values, since it may run when the step and its report are
    // gone. The log is held by plain pointer and must outlive every callback.
    const int index = report.index;
    const int stallMs = step.stallWorkerMs;
    std::shared_ptr<Gate> gate = mGate;
    EventLog* const events = &log;
    const double posted = log.now();
    const boost::function<void()> onDone = [completion, gate, events, index, stallMs, posted] {
        bool late = false;
        {
            // Whether the completion is late is decided under the mutex that also guards the
            // timeout. Either it is reported before the waiter gives up, or it sees timedOut set;
            // the two cannot both miss each other.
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
        // The waiter is woken before the stall below, so the step can finish while the handler
        // still occupies its worker, and the next step meets a busy worker.
        completion->called.notify_all();
        if (stallMs > 0) {
            events->emit("note", "the completion handler keeps the worker busy for " +
                                     std::to_string(stallMs) + " ms");
            gate->holdFor(stallMs);
        }
    };

    // Set before the call, so a step whose executeAction raises still counts as executed.
    report.executed = true;
    log.emit("call", "executeAction(" + code + ", onDone)", {{"operation", "executeAction"}});
    try {
        const EventLog::Nested inside(log);
        registered->executeAction(step.transition, onDone);
    } catch (const vorn::standin::lang::ContractViolation&) {
        throw;
    } catch (...) {
        const std::string what = describeCurrentException();
        log.emit("error", "executeAction raised " + what + "; no completion was posted",
                 {{"raised", what}});
        // Returns without waiting: an action that raised is taken to have posted no completion,
        // and waiting would only use up the timeout.
        report.raised = what;
        report.outcome = "executeAction raised " + what;
        report.completion = "not posted";
        return;
    }

    // The step's own limit goes before the server's default. It starts when executeAction has
    // returned, whereas the time shown in the completion event counts from before the call.
    const int timeoutMs = step.timeoutMs.value_or(mDefaultTimeoutMs);
    std::unique_lock<std::mutex> lock(completion->mutex);
    // The condition is tested first, so a completion that came in during executeAction ends the
    // wait at once. The outcome is not set here; it is left to what the servers noted during the
    // step.
    if (completion->called.wait_for(lock, std::chrono::milliseconds(timeoutMs),
                                    [&] { return completion->reported; })) {
        report.completionReported = true;
        report.completion = "reported";
        return;
    }
    // The wait returns with the mutex held, so no callback can slip in between the last test and
    // this flag. The mutex is released before logging so that a callback is not held up.
    completion->timedOut = true;
    lock.unlock();
    report.completionTimedOut = true;
    report.completion = "timed out";
    log.emit("error",
             "no completion of step " + std::to_string(index) + " within " +
                 std::to_string(timeoutMs) + " ms after executeAction returned",
             {{"timeout_ms", timeoutMs}});
}

}  // namespace controller_sim
