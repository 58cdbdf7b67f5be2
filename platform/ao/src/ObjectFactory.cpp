#include <cstddef>
#include <memory>
#include <utility>

#include "ActiveObject.h"
#include "Hooks.h"
#include "vorn/iface/ao/IObjectFactory.h"

namespace vorn::standin::ao {

namespace {

/// The process's one source of active objects.
class ObjectFactory final : public iface::ao::IObjectFactory {
public:
    std::size_t getActiveObjectCount() const override { return ActiveObject::count(); }

    std::shared_ptr<iface::ao::IActiveObject> createActiveObject(
        std::shared_ptr<iface::ao::IService> service) override {
        observeCreate();
        return std::make_shared<ActiveObject>(std::move(service));
    }
};

}  // namespace

}  // namespace vorn::standin::ao

namespace vorn::iface::ao {

std::shared_ptr<IObjectFactory> IObjectFactory::GetObjectFactory() {
    // Never destroyed, so that it stays usable from static destructors and
    // from workers that outlive main.
    static const auto* const instance =
        new std::shared_ptr<IObjectFactory>(std::make_shared<standin::ao::ObjectFactory>());
    return *instance;
}

}  // namespace vorn::iface::ao
