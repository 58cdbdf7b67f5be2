#pragma once

// The process-wide table of live modules, shared by Module (which registers,
// confirms and looks up) and the loader's control functions.

#include <string>
#include <vector>

#include "standin/lumo/Control.h"
#include "vorn/iface/lumo/Module.h"

namespace vorn::standin::lumo::detail {

/// Adds `module` under `name`. A name that is already taken is kept too (a
/// static constructor must not throw); look-ups keep finding the older one.
void registerModule(iface::lumo::IModule& module, const std::string& name);
/// Removes `module` and what it confirmed; nothing when it is not registered.
void unregisterModule(const iface::lumo::IModule& module) noexcept;

/// The oldest live module registered under `name`, or null.
iface::lumo::IModule* findModule(const std::string& name);

void recordConfirmation(const iface::lumo::IModule& module, Confirmation confirmation);
std::vector<Confirmation> confirmations(const iface::lumo::IModule& module);
std::vector<std::string> names();

}  // namespace vorn::standin::lumo::detail
