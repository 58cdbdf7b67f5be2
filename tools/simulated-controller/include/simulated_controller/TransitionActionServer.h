#pragma once

// The transition-action server's registry: keeps the clients that register,
// newest last, for the controller to run its transitions on.

#include <memory>
#include <mutex>
#include <vector>

#include "simulated_controller/SimulatedController.h"
#include "vorn/quorl/zel/ITransitionActionServer.h"

namespace simulated_controller {

class TransitionActionServer final : public vorn::quorl::zel::ITransitionActionServer {
public:
    using Client = std::shared_ptr<vorn::quorl::zel::ITransitionActionClient>;

    explicit TransitionActionServer(SimulatedController& controller) : mController(controller) {}

    void registerClient(Client client) override;
    /// Forgets every registration of `client`; its last reference goes
    /// outside the lock, as a client's destructor may call back.
    void unregisterClient(Client client) override;

    /// The clients registered and not yet unregistered, oldest first.
    std::vector<Client> clients() const;
    /// The newest client, or null.
    Client newest() const;
    /// Forgets every client (before the plug-in is unloaded, its objects must
    /// not outlive its code); returns how many there were.
    std::size_t dropClients();

private:
    SimulatedController& mController;
    mutable std::mutex mMutex;
    std::vector<Client> mClients;
};

}  // namespace simulated_controller
