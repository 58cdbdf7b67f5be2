// A library that passes the plug-in check (its GetLumoModule is a function)
// and takes the process down while dlopen runs its constructors.

#include <cstdlib>

namespace {

__attribute__((constructor)) void crashWhileLoaded() { std::abort(); }

}  // namespace

extern "C" {
__attribute__((visibility("default"))) void* GetLumoModule();
void* GetLumoModule() { return nullptr; }
}
