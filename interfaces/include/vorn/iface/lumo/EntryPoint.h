#pragma once

// What a module's library exports for the framework: one function with C
// linkage, looked up by this name, that returns the module of a given name.
// Hosts and plug-ins both include this header, so the name and the signature
// are written once.

#include <string>

#include "vorn/iface/lumo/Module.h"

namespace vorn::iface::lumo {

/// The exported function's name.
inline constexpr const char* kEntryPointName = "GetLumoModule";

/// Its signature: the module registered under `name`, or null.
using EntryPoint = IModule* (*)(const std::string& name);

}  // namespace vorn::iface::lumo
