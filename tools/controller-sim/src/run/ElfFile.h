#pragma once

// Checks a plug-in file before the module framework's loader is given it:
// dlopen maps whatever it is handed, and a truncated file, one built for
// another machine or one whose entry point is not a function would crash the
// simulator or fail with a message that names the wrong cause.

#include <optional>
#include <string>

#include "simulated_controller/Files.h"

namespace controller_sim {

using simulated_controller::UniqueFd;

struct ElfInspection {
    std::optional<std::string> problem;  // what the file is not, and what to do; empty: loadable
    std::string buildId;                 // the GNU build id in hex; empty when it has none
};

/// Checks that `path` is a complete ELF shared object for the machine this
/// program runs on (class, byte order, machine, program headers and segments
/// within the file, a dynamic section) and that its dynamic symbol table
/// defines `entryPoint` as a function.
ElfInspection inspectPlugin(const std::string& path, const std::string& entryPoint);

/// The plug-in file opened once: what its check found, and the descriptor
/// it stays open on, through which the loader is to open it, so that a file
/// put in its place after the check is not what is loaded.
struct OpenedPlugin {
    ElfInspection inspection;
    UniqueFd fd;  // open when the check found nothing wrong
};

OpenedPlugin openPlugin(const std::string& path, const std::string& entryPoint);

/// "/proc/PID/fd/N": a path that opens the file `fd` is open on, also for
/// a debugger that reads this process's libraries.
std::string descriptorPath(int fd);

}  // namespace controller_sim
