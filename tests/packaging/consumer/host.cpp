// A host as an integrator builds one against the development kit: it loads
// the plug-in through the module-framework stand-in, lets the controller's
// servers answer from fixed state, runs one state transition and waits for
// its completion.
//   consumer_host PLUGIN [--keep-client]
// Exit 0 when the transition ran and its completion was reported, 1 otherwise.
// --keep-client stops after the transition, as a host that fails there would:
// the module is unloaded while the host's server still holds its client.

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <exception>
#include <iostream>
#include <memory>
#include <mutex>
#include <string>

#include "standin/lumo/Control.h"
#include "standin/morv/Control.h"
#include "standin/zel/Control.h"
#include "vorn/quorl/morv/ISwdlServer.h"
#include "vorn/quorl/zel/IBootAndUDServer.h"
#include "vorn/quorl/zel/IConfigServer.h"
#include "vorn/quorl/zel/ITransitionActionClient.h"
#include "vorn/quorl/zel/ITransitionActionServer.h"
#include "vorn/quorl/zel/SwDownloadModule.h"

namespace {

namespace zel = vorn::quorl::zel;
namespace lumo = vorn::standin::lumo;

constexpr int kTransition = 0;
constexpr auto kCompletionLimit = std::chrono::seconds(5);

// The ESW is installed and waits to be started.
struct ConfigServer final : zel::IConfigServer {
    bool isEswApplicationStarted() override { return false; }
    void reportBootUDError(int /*code*/) override {}
    bool isEswInstallRequired() override { return false; }
    void setEswInstallRequired(bool /*required*/) override {}
    std::uint32_t getInstallArgument() override { return 0; }
    void notifySwDownloadDone() override {}
    bool refreshState() override { return false; }
    std::string getSwdlDirectory() override { return "/nonexistent"; }
};

struct BootAndUDServer final : zel::IBootAndUDServer {
    void startApplication() override { std::cout << "host: startApplication\n"; }
    void installFile(const std::string& /*directory*/, const std::string& /*fileName*/,
                     std::uint32_t /*installArgument*/) override {}
};

struct SwdlServer final : vorn::quorl::morv::ISwdlServer {
    void setSwDownloadActive(bool /*active*/) override {}
};

// Keeps the client that the action registers.
struct TransitionActionServer final : zel::ITransitionActionServer {
    void registerClient(std::shared_ptr<zel::ITransitionActionClient> newClient) override {
        client = std::move(newClient);
    }
    void unregisterClient(std::shared_ptr<zel::ITransitionActionClient> /*old*/) override {
        client.reset();
    }
    std::shared_ptr<zel::ITransitionActionClient> client;
};

struct Completion {
    std::mutex mutex;
    std::condition_variable reported;
    bool done = false;
};

int runOneTransition(const std::string& plugin, bool keepClient) {
    auto tas = std::make_shared<TransitionActionServer>();
    vorn::standin::zel::installTransitionActionServer(tas);
    vorn::standin::zel::installConfigServer(std::make_shared<ConfigServer>());
    vorn::standin::zel::installBootAndUDServer(std::make_shared<BootAndUDServer>());
    vorn::standin::morv::installSwdlServer(std::make_shared<SwdlServer>());

    lumo::PluginLoader loader(plugin, vorn::quorl::zel::kSwDownloadModuleName);
    loader.runThrough(lumo::Callback::startModule);
    if (!tas->client) {
        std::cerr << "host: the plug-in registered no transition-action client\n";
        return 1;
    }

    const int answer = tas->client->evaluateState(kTransition);
    std::cout << "host: evaluateState(" << kTransition << ") = " << answer << "\n";
    if (answer == 0) {
        std::cerr << "host: the action has nothing to do for an installed, stopped ESW\n";
        return 1;
    }
    auto completion = std::make_shared<Completion>();
    tas->client->executeAction(kTransition, [completion] {
        const std::lock_guard<std::mutex> lock(completion->mutex);
        completion->done = true;
        completion->reported.notify_all();
    });
    {
        std::unique_lock<std::mutex> lock(completion->mutex);
        if (!completion->reported.wait_for(lock, kCompletionLimit,
                                           [&completion] { return completion->done; })) {
            std::cerr << "host: no completion within 5 s\n";
            return 1;
        }
    }
    std::cout << "host: completion reported\n";
    if (!keepClient) {
        loader.runToEnd();
    }
    vorn::standin::zel::uninstallAll();
    vorn::standin::morv::installSwdlServer(nullptr);
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    const bool keepClient = argc == 3 && std::string(argv[2]) == "--keep-client";
    if (argc != 2 && !keepClient) {
        std::cerr << "usage: consumer_host PLUGIN [--keep-client]\n";
        return 2;
    }
    try {
        return runOneTransition(argv[1], keepClient);
    } catch (const std::exception& error) {
        std::cerr << "host: " << error.what() << "\n";
        return 1;
    }
}
