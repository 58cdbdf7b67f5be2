#pragma once

// The one symbol a test plug-in exports: the entry point the loader looks up.
// Each plug-in defines it next to its static module.

#include <string>

#include "vorn/iface/lumo/Module.h"

extern "C" __attribute__((visibility("default"))) vorn::iface::lumo::IModule* GetLumoModule(
    const std::string& name);
