// A library that holds a module but forgot the entry point.

#include "vorn/iface/lumo/Module.h"

namespace {

vorn::iface::lumo::Module theModule("Exportless Module");

}  // namespace
