// A module that registers a client of its own type with the host's
// transition-action server when it connects, and unregisters it when it
// disconnects: what a host holds of it depends on how far it ran.

#include <memory>
#include <string>

#include <boost/function.hpp>

#include "PluginExport.h"
#include "Probe.h"
#include "vorn/iface/lumo/Module.h"
#include "vorn/quorl/zel/Connector.h"

namespace {

namespace zel = vorn::quorl::zel;

class LendingClient final : public zel::ITransitionActionClient {
public:
    int evaluateState(int /*transition*/) override { return 1; }
    void executeAction(int /*transition*/, const boost::function<void()>& onDone) override {
        onDone();
    }
    void resetAction(int /*transition*/) override {}
};

class LendingModule final : public vorn::iface::lumo::Module {
public:
    LendingModule() : Module("Lending Module") {}
    ~LendingModule() override { lumo_test::record("Lending Module destroyed"); }

    void connectModule() override {
        mClient = std::make_shared<LendingClient>();
        zel::Connector::getTransitionActionServer()->registerClient(mClient);
        Module::connectModule();
    }
    void disconnectModule() override {
        zel::Connector::getTransitionActionServer()->unregisterClient(mClient);
        Module::disconnectModule();
    }
    void terminateModule() override {
        mClient.reset();
        Module::terminateModule();
    }

private:
    std::shared_ptr<LendingClient> mClient;
};

LendingModule theModule;

}  // namespace

extern "C" vorn::iface::lumo::IModule* GetLumoModule(const std::string& name) {
    return name == "Lending Module" ? &theModule : nullptr;
}
