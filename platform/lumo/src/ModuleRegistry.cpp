/*
 * Keeps one table of live modules in registration order, with each module's name and the
 * confirmations it sent. Module's constructor and destructor add and remove entries, confirmations
 * are appended to the sender's entry, and the loader reads them back. The functions that use the
 * table hold its mutex from start to end and hand out copies or a module's bare address, so no
 * iterator outlives the lock.
 */
#include "ModuleRegistry.h"

#include <algorithm>
#include <cstdio>
#include <mutex>

namespace vorn::standin::lumo::detail {
namespace {

struct Entry {
    // Not owned. The address identifies the entry, since names may repeat; Module's destructor
    // removes the entry.
    iface::lumo::IModule* module;
    std::string name;
    std::vector<Confirmation> confirmations;
};

struct Registry {
    std::mutex mutex;
    std::vector<Entry> entries;  // registration order

    // Callers hold the mutex, and are done with the iterator before they release it.
    std::vector<Entry>::iterator find(const iface::lumo::IModule& module) {
        return std::find_if(entries.begin(), entries.end(),
                            [&module](const Entry& entry) { return entry.module == &module; });
    }
};

// Created on first use, by whichever library's static module comes first, and
// never destroyed: modules of libraries unloaded at exit still unregister
// after every ordinary static of this library is gone.
Registry& registry() {
    static Registry* const instance = new Registry();
    return *instance;
}

}  // namespace

void registerModule(iface::lumo::IModule& module, const std::string& name) {
    Registry& table = registry();
    const std::lock_guard<std::mutex> lock(table.mutex);
    const bool taken = std::any_of(table.entries.begin(), table.entries.end(),
                                   [&name](const Entry& entry) { return entry.name == name; });
    if (taken) {
        // C stdio: usable from any static constructor, whatever the order.
        std::fprintf(stderr,
                     "lumo: warning: a second module registers as '%s'; GetModule keeps "
                     "returning the first one while it lives. Give each module its own name.\n",
                     name.c_str());
    }
    // With A and then B registered as "m", findModule("m") returns A, and B once A has
    // unregistered.
    table.entries.push_back(Entry{&module, name, {}});
}

void unregisterModule(const iface::lumo::IModule& module) noexcept {
    Registry& table = registry();
    const std::lock_guard<std::mutex> lock(table.mutex);
    const auto entry = table.find(module);
    if (entry != table.entries.end()) {
        // The confirmations go with the entry, so a later module at the same address starts with
        // none.
        table.entries.erase(entry);
    }
}

iface::lumo::IModule* findModule(const std::string& name) {
    Registry& table = registry();
    const std::lock_guard<std::mutex> lock(table.mutex);
    const auto entry =
        std::find_if(table.entries.begin(), table.entries.end(),
                     [&name](const Entry& candidate) { return candidate.name == name; });
    // The pointer is used after the lock is gone, so the caller has to make sure that the module
    // lives on.
    return entry == table.entries.end() ? nullptr : entry->module;
}

void recordConfirmation(const iface::lumo::IModule& module, Confirmation confirmation) {
    Registry& table = registry();
    const std::lock_guard<std::mutex> lock(table.mutex);
    const auto entry = table.find(module);
    if (entry == table.entries.end()) {
        // Only reachable from a module's own destructor chain or a dangling pointer.
        std::fprintf(stderr, "lumo: %s from a module that is not registered; ignored\n",
                     confirmationName(confirmation));
        return;
    }
    // Repeats are kept: the loader compares counts, so a callback that is run a second time must
    // add an entry of its own.
    entry->confirmations.push_back(confirmation);
}

std::vector<Confirmation> confirmations(const iface::lumo::IModule& module) {
    Registry& table = registry();
    const std::lock_guard<std::mutex> lock(table.mutex);
    const auto entry = table.find(module);
    return entry == table.entries.end() ? std::vector<Confirmation>{} : entry->confirmations;
}

std::vector<std::string> names() {
    Registry& table = registry();
    const std::lock_guard<std::mutex> lock(table.mutex);
    std::vector<std::string> result;
    result.reserve(table.entries.size());
    for (const Entry& entry : table.entries) {
        result.push_back(entry.name);
    }
    return result;
}

}  // namespace vorn::standin::lumo::detail
