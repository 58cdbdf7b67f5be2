// The library's entry point: the framework finds the module through
// GetLumoModule, which looks up the one static module instance below by name.

#include <string>
#include <type_traits>

#include "src/swdownload_action.h"
#include "vorn/iface/lumo/EntryPoint.h"

#define ZEL_PLUGIN_EXPORT __attribute__((visibility("default")))

extern "C" ZEL_PLUGIN_EXPORT vorn::iface::lumo::IModule* GetLumoModule(const std::string& name);
static_assert(std::is_same_v<decltype(&GetLumoModule), vorn::iface::lumo::EntryPoint>,
              "the entry point has the signature the framework calls");

namespace {
// Constructed when the library is loaded, destroyed when it is unloaded.
vorn::quorl::zel::SwDownloadActionModule gModule;
}  // namespace

extern "C" vorn::iface::lumo::IModule* GetLumoModule(const std::string& name) {
    return vorn::iface::lumo::Module::GetModule(name);
}
