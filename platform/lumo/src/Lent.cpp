// The objects a plug-in lent a host through the platform, for the loader's
// check at unload. Entries hold weak pointers: the ledger never keeps an
// object alive, and entries of released objects are dropped as it goes.

#include <algorithm>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "Lent.h"
#include "standin/lumo/Control.h"

namespace vorn::standin::lumo {
namespace {

struct Entry {
    std::weak_ptr<iface::IReference> object;
    const iface::IReference* address = nullptr;
    std::string where;
};

struct Ledger {
    std::mutex mutex;
    std::vector<Entry> entries;
};

Ledger& ledger() {
    // Never destroyed: plug-ins may lend and take back objects at exit.
    static Ledger* const instance = new Ledger;
    return *instance;
}

void dropReleased(std::vector<Entry>& entries) {
    entries.erase(std::remove_if(entries.begin(), entries.end(),
                                 [](const Entry& entry) { return entry.object.expired(); }),
                  entries.end());
}

}  // namespace

void noteLent(const std::shared_ptr<iface::IReference>& object, const char* where) {
    if (!object) {
        return;
    }
    Ledger& l = ledger();
    const std::lock_guard<std::mutex> lock(l.mutex);
    dropReleased(l.entries);
    l.entries.push_back(Entry{object, object.get(), where});
}

void noteReturned(const std::shared_ptr<iface::IReference>& object) {
    Ledger& l = ledger();
    const std::lock_guard<std::mutex> lock(l.mutex);
    const auto found =
        std::find_if(l.entries.begin(), l.entries.end(),
                     [&object](const Entry& entry) { return entry.address == object.get(); });
    if (found != l.entries.end()) {
        l.entries.erase(found);
    }
    dropReleased(l.entries);
}

namespace detail {

std::vector<LentObject> lentObjects() {
    std::vector<LentObject> alive;
    Ledger& l = ledger();
    const std::lock_guard<std::mutex> lock(l.mutex);
    dropReleased(l.entries);
    for (const Entry& entry : l.entries) {
        if (std::shared_ptr<iface::IReference> object = entry.object.lock()) {
            alive.push_back(LentObject{std::move(object), entry.where});
        }
    }
    return alive;
}

}  // namespace detail
}  // namespace vorn::standin::lumo
