#pragma once

// Checks a plug-in file before the module framework's loader is given it:
// dlopen maps whatever it is handed, and a truncated file, one built for
// another machine or one whose entry point is not a function would crash the
// simulator or fail with a message that names the wrong cause.

#include <optional>
#include <string>

namespace controller_sim {

struct ElfInspection {
    std::optional<std::string> problem;  // what the file is not, and what to do; empty: loadable
    std::string buildId;                 // the GNU build id in hex; empty when it has none
};

/// Checks that `path` is a complete ELF shared object for the machine this
/// program runs on (class, byte order, machine, program headers and segments
/// within the file, a dynamic section) and that its dynamic symbol table
/// defines `entryPoint` as a function.
ElfInspection inspectPlugin(const std::string& path, const std::string& entryPoint);

}  // namespace controller_sim
