// The least a module of the same shape as the plug-in does, written from the
// platform's interfaces alone: the module under the plug-in's name, a client
// with an active object of its own made at registerModule, registered with
// the transition-action server at connectModule. Load times are set against
// it; it answers every transition with nothing to do.

#include <memory>
#include <string>

#include "vorn/iface/ao/IActiveObject.h"
#include "vorn/iface/ao/IObjectFactory.h"
#include "vorn/iface/ao/IService.h"
#include "vorn/iface/lumo/EntryPoint.h"
#include "vorn/iface/lumo/Module.h"
#include "vorn/quorl/zel/Connector.h"
#include "vorn/quorl/zel/ITransitionActionClient.h"
#include "vorn/quorl/zel/ITransitionActionServer.h"
#include "vorn/quorl/zel/SwDownloadModule.h"

namespace {

namespace ao = vorn::iface::ao;
namespace zel = vorn::quorl::zel;

struct NoWork final : ao::IService {
    bool isActive() override { return false; }
    void process() override {}
};

class MinimalClient final : public zel::ITransitionActionClient {
public:
    int evaluateState(int /*transition*/) override { return 0; }
    void executeAction(int /*transition*/, const boost::function<void()>& /*onDone*/) override {}
    void resetAction(int /*transition*/) override {}

private:
    std::shared_ptr<ao::IActiveObject> mWorker =
        ao::IObjectFactory::GetObjectFactory()->createActiveObject(std::make_shared<NoWork>());
};

class MinimalModule final : public vorn::iface::lumo::Module {
public:
    MinimalModule() : Module(zel::kSwDownloadModuleName) {}

    void registerModule() override {
        mClient = std::make_shared<MinimalClient>();
        confirmRegisterModule();
    }
    void connectModule() override {
        zel::Connector::getTransitionActionServer()->registerClient(mClient);
        confirmConnectModule();
    }
    void disconnectModule() override {
        zel::Connector::getTransitionActionServer()->unregisterClient(mClient);
        confirmDisconnectModule();
    }
    void terminateModule() override {
        mClient.reset();
        confirmTerminateModule();
    }

private:
    std::shared_ptr<MinimalClient> mClient;
};

MinimalModule gModule;

}  // namespace

extern "C" __attribute__((visibility("default"))) vorn::iface::lumo::IModule* GetLumoModule(
    const std::string& name);

extern "C" vorn::iface::lumo::IModule* GetLumoModule(const std::string& name) {
    return vorn::iface::lumo::Module::GetModule(name);
}
