// A well-behaved module: writes every callback to the probe and leaves the
// confirmations to the base class.

#include <string>

#include "PluginExport.h"
#include "Probe.h"
#include "vorn/iface/lumo/Module.h"

namespace {

using vorn::iface::lumo::Module;

// The overrides write their own name to the probe first and call the Module version second, so the
// log shows a callback even when the base version throws. The base call has to stay: without it,
// whatever Module does for that callback, the confirmation included, would not happen.
class RecordingModule final : public Module {
public:
    // Runs while the library's statics are initialised, before the loader can call the entry
    // point. The event is written after the Module constructor has finished.
    RecordingModule() : Module("Recording Module") {
        lumo_test::record("Recording Module constructed");
    }
    // Runs when the library is unloaded or the process exits, and before the Module destructor, so
    // this event comes last for the module.
    ~RecordingModule() override { lumo_test::record("Recording Module destroyed"); }

    void initModule() override {
        lumo_test::record("initModule");
        Module::initModule();
    }
    void infraRegisterModule() override {
        lumo_test::record("infraRegisterModule");
        Module::infraRegisterModule();
    }
    void registerModule() override {
        lumo_test::record("registerModule");
        Module::registerModule();
    }
    void connectModule() override {
        lumo_test::record("connectModule");
        Module::connectModule();
    }
    void recoverInternalModule() override {
        lumo_test::record("recoverInternalModule");
        Module::recoverInternalModule();
    }
    void recoverSynchronizeModule() override {
        lumo_test::record("recoverSynchronizeModule");
        Module::recoverSynchronizeModule();
    }
    void recoverCleanupModule() override {
        lumo_test::record("recoverCleanupModule");
        Module::recoverCleanupModule();
    }
    void startupExternalModule() override {
        lumo_test::record("startupExternalModule");
        Module::startupExternalModule();
    }
    void prepareModule() override {
        lumo_test::record("prepareModule");
        Module::prepareModule();
    }
    void startModule() override {
        lumo_test::record("startModule");
        Module::startModule();
    }
    void stopModule() override {
        lumo_test::record("stopModule");
        Module::stopModule();
    }
    void infraStopModule() override {
        lumo_test::record("infraStopModule");
        Module::infraStopModule();
    }
    void disconnectModule() override {
        lumo_test::record("disconnectModule");
        Module::disconnectModule();
    }
    void terminateModule() override {
        lumo_test::record("terminateModule");
        Module::terminateModule();
    }
};

// Nothing below refers to this object by name; constructing it with its module name is what lets
// Module::GetModule find it.
RecordingModule theModule;

}  // namespace

// The entry point the framework finds; the static module above is what it hands out.
extern "C" vorn::iface::lumo::IModule* GetLumoModule(const std::string& name) {
    // The name is passed on unchanged, so Module::GetModule decides what an unmatched name gives.
    return Module::GetModule(name);
}
