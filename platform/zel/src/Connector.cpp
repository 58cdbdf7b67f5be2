// The connector hands out whatever server a host installed, after telling the
// access observer; without an installed server it raises, never returning an
// empty handle.

#include "vorn/quorl/zel/Connector.h"

#include <mutex>
#include <stdexcept>
#include <string>
#include <utility>

#include "standin/lumo/Control.h"
#include "standin/zel/Control.h"

namespace vorn::standin::zel {
namespace {

using quorl::zel::IBootAndUDServer;
using quorl::zel::IConfigServer;
using quorl::zel::ITransitionActionServer;

// What the connector hands out for the host's transition-action server:
// every call passes on, and each client registered is noted with the module
// loader as lent to the host until it is unregistered, so that unloading its
// plug-in while the host holds it is reported instead of crashing later.
class LendingTransitionActionServer final : public ITransitionActionServer {
public:
    explicit LendingTransitionActionServer(std::shared_ptr<ITransitionActionServer> server)
        : mServer(std::move(server)) {}

    void registerClient(std::shared_ptr<quorl::zel::ITransitionActionClient> client) override {
        lumo::noteLent(client, "a client registered with the transition-action server");
        mServer->registerClient(std::move(client));
    }
    void unregisterClient(std::shared_ptr<quorl::zel::ITransitionActionClient> client) override {
        lumo::noteReturned(client);
        mServer->unregisterClient(std::move(client));
    }

private:
    std::shared_ptr<ITransitionActionServer> mServer;
};

struct Registry {
    std::mutex mutex;
    std::shared_ptr<ITransitionActionServer> transitionActionServer;
    std::shared_ptr<IBootAndUDServer> bootAndUDServer;
    std::shared_ptr<IConfigServer> configServer;
    // Held by shared_ptr, so that an accessor copies a pointer, not the
    // function, and calls it outside the lock.
    std::shared_ptr<const AccessObserver> observer;
};

Registry& registry() {
    // Never destroyed: servers installed at exit must not be destroyed after the
    // libraries that define them are gone.
    static Registry* const instance = new Registry;
    return *instance;
}

template <typename Server>
void install(std::shared_ptr<Server> Registry::*slot, std::shared_ptr<Server> server) {
    std::shared_ptr<Server> previous;
    {
        Registry& r = registry();
        std::lock_guard<std::mutex> lock(r.mutex);
        previous = std::exchange(r.*slot, std::move(server));
    }
    // The previous server may be destroyed here, outside the lock.
}

// One lock for the observer and the server together; the observer runs
// after it, so that it may itself use the connector.
template <typename Server>
std::shared_ptr<Server> handOut(Accessor accessor, std::shared_ptr<Server> Registry::*slot,
                                const char* serverName, const char* installerName) {
    Registry& r = registry();
    std::shared_ptr<const AccessObserver> observer;
    std::shared_ptr<Server> server;
    {
        std::lock_guard<std::mutex> lock(r.mutex);
        observer = r.observer;
        server = r.*slot;
    }
    if (observer) {
        (*observer)(accessor);
    }
    if (!server) {
        throw std::runtime_error(std::string("zel connector: no ") + serverName +
                                 " installed (a host installs one with "
                                 "vorn::standin::zel::" +
                                 installerName + ")");
    }
    return server;
}

}  // namespace

void installTransitionActionServer(std::shared_ptr<ITransitionActionServer> server) {
    if (server) {
        server = std::make_shared<LendingTransitionActionServer>(std::move(server));
    }
    install(&Registry::transitionActionServer, std::move(server));
}

void installBootAndUDServer(std::shared_ptr<IBootAndUDServer> server) {
    install(&Registry::bootAndUDServer, std::move(server));
}

void installConfigServer(std::shared_ptr<IConfigServer> server) {
    install(&Registry::configServer, std::move(server));
}

void uninstallAll() {
    installTransitionActionServer(nullptr);
    installBootAndUDServer(nullptr);
    installConfigServer(nullptr);
}

const char* accessorName(Accessor accessor) {
    switch (accessor) {
        case Accessor::transitionActionServer:
            return "getTransitionActionServer";
        case Accessor::bootAndUDServer:
            return "getBootAndUDServer";
        case Accessor::configServer:
            return "getConfigServer";
    }
    return "unknown accessor";
}

AccessObserver setAccessObserver(AccessObserver observer) {
    std::shared_ptr<const AccessObserver> replacement =
        observer ? std::make_shared<const AccessObserver>(std::move(observer)) : nullptr;
    std::shared_ptr<const AccessObserver> previous;
    {
        Registry& r = registry();
        std::lock_guard<std::mutex> lock(r.mutex);
        previous = std::exchange(r.observer, std::move(replacement));
    }
    return previous ? *previous : AccessObserver();
}

}  // namespace vorn::standin::zel

namespace vorn::quorl::zel {

using standin::zel::Accessor;

std::shared_ptr<ITransitionActionServer> Connector::getTransitionActionServer() {
    return standin::zel::handOut(Accessor::transitionActionServer,
                                 &standin::zel::Registry::transitionActionServer,
                                 "transition-action server", "installTransitionActionServer");
}

std::shared_ptr<IBootAndUDServer> Connector::getBootAndUDServer() {
    return standin::zel::handOut(Accessor::bootAndUDServer,
                                 &standin::zel::Registry::bootAndUDServer, "boot-and-update server",
                                 "installBootAndUDServer");
}

std::shared_ptr<IConfigServer> Connector::getConfigServer() {
    return standin::zel::handOut(Accessor::configServer, &standin::zel::Registry::configServer,
                                 "configuration server", "installConfigServer");
}

}  // namespace vorn::quorl::zel
