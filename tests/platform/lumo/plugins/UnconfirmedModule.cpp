// Modules that override registerModule and do not send confirmRegisterModule:
// one sends nothing, one sends a confirmation that belongs to another callback.

#include <string>

#include "PluginExport.h"
#include "vorn/iface/lumo/Module.h"

namespace {

using vorn::iface::lumo::Module;

class UnconfirmedModule final : public Module {
public:
    UnconfirmedModule() : Module("Unconfirmed Module") {}

    void registerModule() override {}
};

class WronglyConfirmingModule final : public Module {
public:
    WronglyConfirmingModule() : Module("Wrongly Confirming Module") {}

    void registerModule() override { confirmConnectModule(); }
};

UnconfirmedModule theUnconfirmedModule;
WronglyConfirmingModule theWronglyConfirmingModule;

}  // namespace

extern "C" vorn::iface::lumo::IModule* GetLumoModule(const std::string& name) {
    return Module::GetModule(name);
}
