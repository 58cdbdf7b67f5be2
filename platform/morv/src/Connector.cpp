// The software-download server's key function, and a connector that hands out
// whatever server a host installed, after telling the access observer; without
// an installed server it raises, never returning an empty handle.

#include "vorn/quorl/morv/Connector.h"

#include <mutex>
#include <stdexcept>
#include <utility>

#include "standin/morv/Control.h"

namespace vorn::quorl::morv {

ISwdlServer::~ISwdlServer() = default;

}  // namespace vorn::quorl::morv

namespace vorn::standin::morv {
namespace {

struct Registry {
    std::mutex mutex;
    std::shared_ptr<quorl::morv::ISwdlServer> swdlServer;
    // Held by shared_ptr, so that the accessor copies a pointer, not the
    // function, and calls it outside the lock.
    std::shared_ptr<const AccessObserver> observer;
};

Registry& registry() {
    // Never destroyed: a server installed at exit must not be destroyed after
    // the library that defines it is gone.
    static Registry* const instance = new Registry;
    return *instance;
}

}  // namespace

void installSwdlServer(std::shared_ptr<quorl::morv::ISwdlServer> server) {
    std::shared_ptr<quorl::morv::ISwdlServer> previous;
    {
        Registry& r = registry();
        std::lock_guard<std::mutex> lock(r.mutex);
        previous = std::exchange(r.swdlServer, std::move(server));
    }
    // The previous server may be destroyed here, outside the lock.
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

}  // namespace vorn::standin::morv

namespace vorn::quorl::morv {

std::shared_ptr<ISwdlServer> Connector::getSwdlServer() {
    auto& r = standin::morv::registry();
    // One lock for the observer and the server together; the observer runs
    // after it, so that it may itself use the connector.
    std::shared_ptr<const standin::morv::AccessObserver> observer;
    std::shared_ptr<ISwdlServer> server;
    {
        std::lock_guard<std::mutex> lock(r.mutex);
        observer = r.observer;
        server = r.swdlServer;
    }
    if (observer) {
        (*observer)();
    }
    if (!server) {
        throw std::runtime_error(
            "morv connector: no software-download server installed (a host installs one with "
            "vorn::standin::morv::installSwdlServer)");
    }
    return server;
}

}  // namespace vorn::quorl::morv
