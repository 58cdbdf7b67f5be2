// Two modules whose callbacks raise: one a std::exception (only on the first
// try, so a retry can succeed), one something that is not a std::exception.

#include <stdexcept>
#include <string>

#include "PluginExport.h"
#include "vorn/iface/lumo/Module.h"

namespace {

using vorn::iface::lumo::Module;

class ThrowingModule final : public Module {
public:
    ThrowingModule() : Module("Throwing Module") {}

    void connectModule() override {
        ++mConnectAttempts;
        if (mConnectAttempts == 1) {
            throw std::runtime_error("connector unreachable");
        }
        Module::connectModule();
    }

private:
    int mConnectAttempts = 0;
};

class OddThrowingModule final : public Module {
public:
    OddThrowingModule() : Module("Odd Throwing Module") {}

    void startModule() override { throw 42; }
};

ThrowingModule theThrowingModule;
OddThrowingModule theOddThrowingModule;

}  // namespace

extern "C" vorn::iface::lumo::IModule* GetLumoModule(const std::string& name) {
    return Module::GetModule(name);
}
