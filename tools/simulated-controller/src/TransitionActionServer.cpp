/*
 * Keeps the registered clients in order of arrival, duplicates included, behind a mutex of its
 * own. Registering and unregistering pass through the controller's enter first, so an armed fault
 * throws before the list changes, and they report their return once the lock is free.
 */
#include "simulated_controller/TransitionActionServer.h"

#include <utility>

namespace simulated_controller {

void TransitionActionServer::registerClient(Client client) {
    mController.enter(Operation::registerClient, {Object{"client"}});
    std::size_t count = 0;
    {
        const std::lock_guard<std::mutex> lock(mMutex);
        mClients.push_back(std::move(client));
        count = mClients.size();
    }
    mController.observer().returned(
        Operation::registerClient, {Object{"client"}},
        {std::nullopt, count == 1 ? "" : std::to_string(count) + " registrations kept"});
}

void TransitionActionServer::unregisterClient(Client client) {
    mController.enter(Operation::unregisterClient, {Object{"client"}});
    // Holds the removed references until the lock is released, so a client's destructor that calls
    // back here cannot deadlock.
    std::vector<Client> dropped;
    {
        const std::lock_guard<std::mutex> lock(mMutex);
        for (auto it = mClients.begin(); it != mClients.end();) {
            if (*it == client) {
                dropped.push_back(std::move(*it));
                it = mClients.erase(it);
            } else {
                ++it;
            }
        }
    }
    const bool found = !dropped.empty();
    // Both releases come before the report, so a client whose last references these were is
    // destroyed before the call is reported as returned.
    client.reset();
    dropped.clear();
    mController.observer().returned(Operation::unregisterClient, {Object{"client"}},
                                    {std::nullopt, found ? "" : "was not registered"});
}

std::vector<TransitionActionServer::Client> TransitionActionServer::clients() const {
    const std::lock_guard<std::mutex> lock(mMutex);
    return mClients;
}

TransitionActionServer::Client TransitionActionServer::newest() const {
    const std::lock_guard<std::mutex> lock(mMutex);
    return mClients.empty() ? nullptr : mClients.back();
}

std::size_t TransitionActionServer::dropClients() {
    std::vector<Client> dropped;
    {
        const std::lock_guard<std::mutex> lock(mMutex);
        // The swap empties the list under the lock; the references go when dropped leaves scope,
        // after it.
        dropped.swap(mClients);
    }
    return dropped.size();
}

}  // namespace simulated_controller
