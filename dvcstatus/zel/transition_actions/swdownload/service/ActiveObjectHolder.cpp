/*
 * Obtains the active object from the object factory, handing it a service made beforehand.
 */
#include "service/ActiveObjectHolder.h"

#include <utility>

#include "vorn/iface/ao/IObjectFactory.h"

namespace vorn::service {

ActiveObjectHolder::ActiveObjectHolder() : mNullService(std::make_shared<NullService>()) {
    std::shared_ptr<iface::ao::IObjectFactory> factory =
        iface::ao::IObjectFactory::GetObjectFactory();
    // Needs mNullService already set, which the initialiser list ensures.
    mActiveObject = factory->createActiveObject(mNullService);
}

ActiveObjectHolder::~ActiveObjectHolder() = default;

}  // namespace vorn::service
