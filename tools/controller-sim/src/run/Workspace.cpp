/*
 * Lays out the directories one run works in and takes them away again. The constructor checks the
 * umask, makes a root directory, then fills in below it what the scenario asks for: the slot
 * directory, the package and an installed image. The root comes from makeTemporaryDirectory, so
 * the termination cleanup can remove it as well. Once it exists, removeRoot gives it up, called by
 * the constructor's handlers on failure and by the destructor otherwise.
 */
#include "run/Workspace.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <new>
#include <stdexcept>
#include <vector>

#include "process/Termination.h"
#include "simulated_controller/Files.h"
#include "simulated_controller/Package.h"

namespace controller_sim {

using simulated_controller::PackageKind;
using simulated_controller::PackageSource;
using simulated_controller::placePackage;
using simulated_controller::UniqueFd;
using simulated_controller::writeAll;

namespace {

// The umask as it stands; reading it means setting it, so it is set back.
mode_t currentUmask() {
    const mode_t mask = ::umask(0);
    ::umask(mask);
    return mask;
}

std::string umaskHint() {
    const mode_t mask = currentUmask();
    // Only the owner's bits count: 0022 & 0700 is 0, so there is no hint, while 0277 & 0700 is
    // 0200 and gives one. An empty result means that the run may go on.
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

// A small image, as an ESW installed before the run.
void writeInstalledImage(const std::string& path) {
    const std::vector<unsigned char> image(4096, 0xE5);
    const UniqueFd out(::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644));
    if (out.get() < 0 || !writeAll(out.get(), image.data(), image.size())) {
        throw std::runtime_error("cannot write '" + path + "': " + std::strerror(errno) +
                                 "; set TMPDIR to a writable directory with room for the package");
    }
}

}  // namespace

Workspace::Workspace(const Scenario& scenario) {
    // Under a umask that takes the owner's permissions the run could not read
    // its own files (and root could, so the run would depend on who runs it).
    const std::string umask = umaskHint();
    if (!umask.empty()) {
        throw std::runtime_error("cannot prepare the run's files" + umask);
    }
    const char* base = std::getenv("TMPDIR");
    // An empty TMPDIR counts as unset; otherwise the pattern would name a directory directly under
    // "/".
    const std::string pattern =
        std::string(base != nullptr && *base != '\0' ? base : P_tmpdir) + "/controller-sim.XXXXXX";
    mRoot = makeTemporaryDirectory(pattern);
    if (mRoot.empty()) {
        throw std::runtime_error("cannot make a temporary directory from '" + pattern + "': " +
                                 std::strerror(errno) + "; set TMPDIR to a writable directory");
    }
    mSwdlDirectory = mRoot + "/swdl";
    mSlotDirectory = mRoot + "/esw-slot";
    // A constructor that throws gets no destructor call, so each handler below has to remove the
    // root itself before it passes the failure on.
    try {
        std::filesystem::create_directory(mSlotDirectory);
        const PackageSource& package = scenario.package;
        if (package.kind == PackageKind::noDirectory) {
            // The path is set but not created, so packageFile() then names a file in a directory
            // that does not exist.
            mSwdlDirectory = mRoot + "/swdl-missing";
        } else {
            std::filesystem::create_directory(mSwdlDirectory);
        }
        if (package.kind != PackageKind::noDirectory) {
            placePackage(package, packageFile(), scenario.source);
        }
        if (scenario.controller.eswInstalled) {
            writeInstalledImage(slotImage());
        }
    } catch (const std::filesystem::filesystem_error& error) {
        removeRoot();
        throw std::runtime_error(std::string("cannot prepare the run's files: ") + error.what() +
                                 "; set TMPDIR to a writable directory");
    } catch (const std::bad_alloc&) {
        removeRoot();
        throw std::runtime_error(
            "not enough memory to prepare the run's files; free some memory or "
            "lower payload_size");
    } catch (...) {
        // Takes the errors that already say what went wrong, such as the one from
        // writeInstalledImage, and passes them on unchanged.
        removeRoot();
        throw;
    }
}

void Workspace::removeRoot() noexcept {
    std::string error;
    // This runs in the destructor and while another error is being handled, so a failure is only
    // reported on stderr and never thrown.
    if (!removeTemporaryDirectory(mRoot, error)) {
        std::fprintf(stderr, "controller-sim: could not remove '%s': %s\n", mRoot.c_str(),
                     error.c_str());
    }
}

Workspace::~Workspace() { removeRoot(); }

}  // namespace controller_sim
