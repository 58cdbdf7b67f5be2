// A library whose entry point raises an exception of a type it defines itself,
// so the type's code goes away with the library.

#include <exception>
#include <string>

#include "PluginExport.h"
#include "vorn/iface/lumo/Module.h"

namespace {

class RefusedError final : public std::exception {
public:
    const char* what() const noexcept override { return "module store is locked"; }
};

vorn::iface::lumo::Module theModule("Refusing Module");

}  // namespace

extern "C" vorn::iface::lumo::IModule* GetLumoModule(const std::string& /*name*/) {
    throw RefusedError();
}
